#!/usr/bin/env python3
"""Mends and checks the parameter table of a proxy/stub that widl generated in -Oif mode.

    fix_string_out.py GENERATED.c

widl points an out parameter that receives a text (`[out, string] LPWSTR*`: GetItemID's item ID,
GetErrorString's text) at the type entry of the text (`FC_OP [simple_pointer] FC_C_WSTRING`)
instead of the reference pointer that holds it (`FC_RP [allocated_on_stack] [pointer_deref]`),
which stands right before it. The stub then never sends the text: the client receives NULL. This
script moves each such parameter to its reference pointer, rewriting the file in place, and then
checks every out parameter of every method: one that is neither a base type nor a simple
reference must point at an FC_RP entry. Anything else ends the build with an error.
"""

import re
import sys

FC_RP, FC_UP, FC_OP, FC_C_WSTRING = 0x11, 0x12, 0x13, 0x25
IS_OUT, IS_BASETYPE, IS_SIMPLE_REF = 0x10, 0x40, 0x100
POINTER_DEREF_ON_STACK = 0x14  # [allocated_on_stack] [pointer_deref]

TOKEN = re.compile(r"NdrFcShort\((0x[0-9a-fA-F]+|-?\d+)\)|NdrFcLong\((0x[0-9a-fA-F]+|-?\d+)\)"
                   r"|\b(0x[0-9a-fA-F]{1,2})\b")
PARAMETER = re.compile(r"/\* \d+ \(parameter (\w+)\) \*/\n"
                       r"\s*NdrFcShort\((0x[0-9a-f]+)\),[^\n]*\n"
                       r"\s*NdrFcShort\((0x[0-9a-f]+)\),[^\n]*\n"
                       r"(\s*NdrFcShort\()(0x[0-9a-f]+)(\),\s*/\* type offset = )(\d+)( \*/)")
PROCEDURE = re.compile(r"/\* \d+ \(procedure (\w+::\w+)\) \*/")


def section(text, name):
    start = text.index(name + " =")
    return start, text.index("\n};", start)


def type_format_bytes(text):
    """The bytes of __MIDL_TypeFormatString, as the compiler will lay them out."""
    start, end = section(text, "__MIDL_TypeFormatString")
    body = re.sub(r"/\*.*?\*/", "", text[start:end], flags=re.DOTALL)
    body = body[body.index("{", body.index("{") + 1) + 1:]
    data = bytearray()
    for short, long, byte in TOKEN.findall(body):
        if short:
            data += (int(short, 0) & 0xFFFF).to_bytes(2, "little")
        elif long:
            data += (int(long, 0) & 0xFFFFFFFF).to_bytes(4, "little")
        else:
            data.append(int(byte, 16))
    return bytes(data)


def is_text_pointer(types, offset):
    return (offset + 2 < len(types) and types[offset] in (FC_UP, FC_OP)
            and types[offset + 1] & 0x08 and types[offset + 2] == FC_C_WSTRING)


def holding_pointer(types, offset):
    """The offset of the FC_RP entry right before `offset` that points at it, or None."""
    at = offset - 4
    if at < 0 or types[at] != FC_RP or types[at + 1] != POINTER_DEREF_ON_STACK:
        return None
    relative = int.from_bytes(types[at + 2:at + 4], "little", signed=True)
    return at if at + 2 + relative == offset else None


def mend(text):
    types = type_format_bytes(text)
    start, end = section(text, "__MIDL_ProcFormatString")
    procs = text[start:end]
    fixed, wrong = [], []

    def procedure_of(position):
        names = PROCEDURE.findall(procs[:position])
        return names[-1] if names else "?"

    def replace(match):
        name, flags, offset = match.group(1), int(match.group(2), 16), int(match.group(7))
        if not flags & IS_OUT or flags & (IS_BASETYPE | IS_SIMPLE_REF):
            return match.group(0)
        where = f"{procedure_of(match.start())} {name}"
        if is_text_pointer(types, offset) and holding_pointer(types, offset) is not None:
            new = holding_pointer(types, offset)
            fixed.append(f"{where}: type offset {offset} -> {new}")
            return (match.group(0)[:match.start(4) - match.start(0)] + match.group(4) +
                    f"0x{new:x}" + match.group(6) + str(new) + match.group(8))
        if types[offset] != FC_RP:
            wrong.append(f"{where}: out parameter at type offset {offset}, "
                         f"entry 0x{types[offset]:02x} is not FC_RP")
        return match.group(0)

    procs = PARAMETER.sub(replace, procs)
    return text[:start] + procs + text[end:], fixed, wrong


def main():
    path = sys.argv[1]
    with open(path, encoding="utf-8") as file:
        text = file.read()
    text, fixed, wrong = mend(text)
    for line in wrong:
        print(f"{path}: {line}", file=sys.stderr)
    if wrong:
        return 1
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    for line in fixed:
        print(f"{path}: {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
