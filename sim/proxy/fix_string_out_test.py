#!/usr/bin/env python3
"""fix_string_out.py on small parameter tables in the form widl writes them."""

import unittest

from fix_string_out import mend

# Offsets 2..9: a reference pointer (FC_RP [allocated_on_stack] [pointer_deref]) to a text
# pointer (FC_OP [simple_pointer] FC_C_WSTRING); 10..13: an FC_UP to a long.
TYPES = """static const MIDL_TYPE_FORMAT_STRING __MIDL_TypeFormatString =
{
    0,
    {
        NdrFcShort(0x0),
/* 2 (LPWSTR *) */
        0x11, 0x14,\t\t/* FC_RP [allocated_on_stack] [pointer_deref] */
        NdrFcShort(0x2),\t/* Offset= 2 (6) */
/* 6 (LPWSTR) */
        0x13, 0x8,\t/* FC_OP [simple_pointer] */
/* 8 */
        0x25,\t/* FC_C_WSTRING */
        0x5c,\t/* FC_PAD */
/* 10 (LONG *) */
        0x12, 0x8,\t/* FC_UP [simple_pointer] */
        0x08,\t/* FC_LONG */
        0x5c,\t/* FC_PAD */
        0x0
    }
};
"""


def procs(flags, offset):
    return f"""static const MIDL_PROC_FORMAT_STRING __MIDL_ProcFormatString =
{{
    0,
    {{
/* 0 (procedure IOPCBrowseServerAddressSpace::GetItemID) */
/* 24 (parameter szItemID) */
        NdrFcShort({flags}),\t/* flags */
        NdrFcShort(0x10),\t/* stack offset = 16 */
        NdrFcShort({offset:#x}),\t/* type offset = {offset} */
        0x0
    }}
}};
"""


class MendTest(unittest.TestCase):
    def test_moves_a_text_out_parameter_to_its_reference_pointer(self):
        text, fixed, wrong = mend(procs("0x2013", 6) + TYPES)
        self.assertEqual(wrong, [])
        self.assertEqual(fixed, ["IOPCBrowseServerAddressSpace::GetItemID szItemID: "
                                 "type offset 6 -> 2"])
        self.assertIn("NdrFcShort(0x2),\t/* type offset = 2 */", text)
        # Mended once, nothing is left to mend.
        self.assertEqual(mend(text)[1:], ([], []))

    def test_leaves_right_parameters_and_in_parameters_alone(self):
        for flags, offset in [("0x2013", 2), ("0x10b", 6), ("0x48", 10)]:
            with self.subTest(flags=flags, offset=offset):
                source = procs(flags, offset) + TYPES
                self.assertEqual(mend(source), (source, [], []))

    def test_refuses_an_out_parameter_that_is_no_reference_pointer(self):
        _, fixed, wrong = mend(procs("0x2013", 10) + TYPES)
        self.assertEqual(fixed, [])
        self.assertEqual(len(wrong), 1)
        self.assertIn("GetItemID szItemID", wrong[0])


if __name__ == "__main__":
    unittest.main()
