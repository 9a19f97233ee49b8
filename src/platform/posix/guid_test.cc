/*
 * Tests the text conversions of GUIDs and the values of the predefined identifiers. One sample
 * GUID serves for parsing, formatting and the round trip between them. The identifiers are checked
 * by formatting each one and comparing the text, so that test also depends on StringFromGUID2
 * being right.
 */
#include <gtest/gtest.h>

#include "platform/com.h"

namespace {

// Mixes digits and letters, and its last byte, 0x01, would reveal a lost leading zero.
const GUID kSample = {0x6C1D3A58, 0x2B7E, 0x4F0A, {0x9E, 0x43, 0x7A, 0x5B, 0x2C, 0x9D, 0x1E, 0x01}};

TEST(CLSIDFromStringTest, ReadsOnlyTheStrictBracedForm) {
  // The first three differ in letter case alone. Among the refused, some have the wrong length,
  // while others keep all 38 characters and fail on one of them: a dash moved by a place, an
  // underscore for a dash, a plus sign or a G for a digit.
  struct Case {
    const char16_t* text;
    HRESULT expected;
  } cases[] = {
      {u"{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}", S_OK},
      {u"{6c1d3a58-2b7e-4f0a-9e43-7a5b2c9d1e01}", S_OK},
      {u"{6c1D3a58-2B7e-4F0a-9e43-7A5b2C9d1E01}", S_OK},
      {u"6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01", CO_E_CLASSSTRING},
      {u"{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01", CO_E_CLASSSTRING},
      {u"{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}x", CO_E_CLASSSTRING},
      {u"{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01} ", CO_E_CLASSSTRING},
      {u" {6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}", CO_E_CLASSSTRING},
      {u"{6C1D3A58-2B7E-4F0A-9E437A5B2C9D1E01}", CO_E_CLASSSTRING},
      {u"{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E0}", CO_E_CLASSSTRING},
      {u"{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E0G}", CO_E_CLASSSTRING},
      {u"{6C1D3A58_2B7E-4F0A-9E43-7A5B2C9D1E01}", CO_E_CLASSSTRING},
      {u"{6C1D3A5-82B7E-4F0A-9E43-7A5B2C9D1E01}", CO_E_CLASSSTRING},
      {u"{+C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}", CO_E_CLASSSTRING},
      {u"{６C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}", CO_E_CLASSSTRING},  // fullwidth digit
      {u"{}", CO_E_CLASSSTRING},
      {u"{", CO_E_CLASSSTRING},
      {u"", CO_E_CLASSSTRING},
  };
  for (const Case& c : cases) {
    // Adds the text to a failure message, since the cases share the same assertions.
    SCOPED_TRACE(testing::PrintToString(OleString(c.text)));
    // Starts as the null identifier, so a match with kSample proves that the call filled it in.
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromString(c.text, &clsid), c.expected);
    if (c.expected == S_OK) {
      EXPECT_EQ(clsid, kSample);
    }
  }
}

TEST(CLSIDFromStringTest, NullTextIsTheNullIdentifier) {
  // Starts as another identifier, so GUID_NULL has to be written by the call.
  CLSID clsid = kSample;
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
  EXPECT_EQ(clsid, GUID_NULL);
}

TEST(StringFromGUID2Test, WritesTheBracedUpperCaseForm) {
  // 38 characters and the terminator: the smallest buffer that is accepted.
  OLECHAR buffer[39];
  ASSERT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
  EXPECT_EQ(OleString(buffer), u"{6C1D3A58-2B7E-4F0A-9E43-7A5B2C9D1E01}");
  CLSID back;
  EXPECT_EQ(CLSIDFromString(buffer, &back), S_OK);
  EXPECT_EQ(back, kSample);

  // Room for the characters but not for the terminator. The 'x' shows that nothing was written,
  // not even a shortened text.
  OLECHAR small[38] = {u'x'};
  EXPECT_EQ(StringFromGUID2(kSample, small, 38), 0);
  EXPECT_EQ(small[0], u'x');
}

TEST(InterfaceIdentifierTest, AreTheDocumentedOnes) {
  struct Case {
    const IID* iid;
    const char16_t* text;
  } cases[] = {
      {&IID_IUnknown, u"{00000000-0000-0000-C000-000000000046}"},
      {&IID_IClassFactory, u"{00000001-0000-0000-C000-000000000046}"},
      {&IID_IMalloc, u"{00000002-0000-0000-C000-000000000046}"},
      {&IID_IMallocSpy, u"{0000001D-0000-0000-C000-000000000046}"},
      {&IID_IEnumString, u"{00000101-0000-0000-C000-000000000046}"},
      {&IID_IRunnableObject, u"{00000126-0000-0000-C000-000000000046}"},
      {&IID_IDispatch, u"{00020400-0000-0000-C000-000000000046}"},
      {&IID_ISupportErrorInfo, u"{DF0B3D60-548F-101B-8E65-08002B2BD119}"},
      {&IID_IErrorInfo, u"{1CF2B120-547D-101B-8E65-08002B2BD119}"},
      {&IID_ICreateErrorInfo, u"{22F03340-547D-101B-8E65-08002B2BD119}"},
      {&GUID_NULL, u"{00000000-0000-0000-0000-000000000000}"},
  };
  for (const Case& c : cases) {
    OLECHAR buffer[39];
    // Asserted because `buffer` is uninitialised and would hold no text after a failure.
    ASSERT_EQ(StringFromGUID2(*c.iid, buffer, 39), 39);
    EXPECT_EQ(OleString(buffer), c.text);
  }
}

}  // namespace
