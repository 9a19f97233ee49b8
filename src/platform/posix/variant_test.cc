/*
 * Checks VariantClear and VariantCopy through the status they return, the tag left behind and the
 * ownership of what a variant points to. Ownership of objects shows in the reference count of a
 * CountedDispatch on the stack, which starts at 1 for the test itself; ownership of strings and
 * arrays shows in pointers that must differ after a copy. Each test builds its variants by hand,
 * so it must also supply the references they are supposed to own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "platform/com.h"
#include "platform/posix/testdata/counted_dispatch.h"

namespace {

// Zeroing the whole union first means that a test which sets only the tag has a null pointer as
// its data.
VARIANT Make(VARTYPE type) {
  VARIANT variant;
  std::memset(&variant, 0, sizeof variant);
  variant.vt = type;
  return variant;
}

TEST(VariantClearTest, ReleasesWhatTheValueOwns) {
  VARIANT text = Make(VT_BSTR);
  text.bstrVal = SysAllocString(u"owned");  // a leak here fails the sanitizer build
  EXPECT_EQ(VariantClear(&text), S_OK);
  EXPECT_EQ(text.vt, VT_EMPTY);

  CountedDispatch object;
  for (VARTYPE type : std::initializer_list<VARTYPE>{VT_UNKNOWN, VT_DISPATCH}) {
    VARIANT held = Make(type);
    // The interface pointers share storage in the union, so this one assignment serves both tags.
    held.punkVal = &object;
    // One reference for the test and one for the variant: the clear must give back exactly one, 2
    // to 1.
    object.references = 2;
    EXPECT_EQ(VariantClear(&held), S_OK);
    EXPECT_EQ(object.references, 1u);
    EXPECT_EQ(held.vt, VT_EMPTY);
  }

  VARIANT array = Make(VT_ARRAY | VT_BSTR);
  array.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(array.parray, nullptr);
  // Only the second element is set, so clearing the array meets a null string as well as an owned
  // one.
  static_cast<BSTR*>(array.parray->pvData)[1] = SysAllocString(u"element");
  EXPECT_EQ(VariantClear(&array), S_OK);
  EXPECT_EQ(array.vt, VT_EMPTY);
}

TEST(VariantClearTest, NullPointersAndPlainValuesAreFine) {
  const VARTYPE kTypes[] = {
      VT_EMPTY,         VT_NULL, VT_I2,       VT_I4,    VT_R4,   VT_R8,      VT_CY,
      VT_DATE,          VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL, VT_UNKNOWN, VT_I1,
      VT_UI1,           VT_UI2,  VT_UI4,      VT_I8,    VT_UI8,  VT_INT,     VT_UINT,
      VT_ARRAY | VT_I4,
  };
  for (VARTYPE type : kTypes) {
    SCOPED_TRACE(type);
    VARIANT variant = Make(type);  // all data zero: null BSTR, interface, array
    EXPECT_EQ(VariantClear(&variant), S_OK);
    EXPECT_EQ(variant.vt, VT_EMPTY);
  }
  VARIANT decimal = Make(VT_EMPTY);
  decimal.decVal.Lo64 = 12345;
  // A DECIMAL overlays the whole variant, with the tag in its reserved first word, so the tag is
  // written last.
  decimal.vt = VT_DECIMAL;
  EXPECT_EQ(VariantClear(&decimal), S_OK);
  EXPECT_EQ(decimal.vt, VT_EMPTY);
}

TEST(VariantClearTest, LeavesReferencedDataAlone) {
  BSTR text = SysAllocString(u"not the variant's");
  CountedDispatch object;
  IUnknown* unknown = &object;
  for (VARTYPE type : std::initializer_list<VARTYPE>{
           VARTYPE(VT_BYREF | VT_BSTR), VARTYPE(VT_BYREF | VT_UNKNOWN),
           VARTYPE(VT_BYREF | VT_VARIANT), VARTYPE(VT_BYREF | VT_ARRAY | VT_I4)}) {
    VARIANT variant = Make(type);
    // Three of the four tags get the address of an interface pointer, whatever type they name;
    // that works only because a clear never follows a reference.
    variant.byref = type == (VT_BYREF | VT_BSTR) ? static_cast<void*>(&text) : &unknown;
    EXPECT_EQ(VariantClear(&variant), S_OK);
    EXPECT_EQ(variant.vt, VT_EMPTY);
  }
  EXPECT_EQ(object.references, 1u);
  EXPECT_EQ(SysStringLen(text), 17u);
  SysFreeString(text);
}

TEST(VariantClearTest, RefusesTagsThatAVariantCannotCarry) {
  const VARTYPE kTypes[] = {
      0xFFFF,
      15,
      VT_VOID,
      VT_HRESULT,
      VT_PTR,
      VT_SAFEARRAY,
      VT_LPSTR,
      VT_LPWSTR,
      VT_FILETIME,
      VT_BLOB,
      VT_INT_PTR,
      VT_BSTR_BLOB,
      VT_VECTOR | VT_I4,
      VT_RESERVED | VT_I4,
      VT_BYREF | VT_EMPTY,
      VT_BYREF | VT_NULL,
      VT_ARRAY | VT_EMPTY,
      VT_ARRAY | VT_NULL,
      VT_RECORD,
      200,
  };
  for (VARTYPE type : kTypes) {
    SCOPED_TRACE(type);
    VARIANT variant = Make(type);
    variant.llVal = 0x1122334455667788;  // no pointer: nothing may be freed or released
    EXPECT_EQ(VariantClear(&variant), DISP_E_BADVARTYPE);
    // A refused clear must change neither tag nor data.
    EXPECT_EQ(variant.vt, type);
    EXPECT_EQ(variant.llVal, 0x1122334455667788);
  }
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantClearTest, ALockedArrayStays) {
  VARIANT array = Make(VT_ARRAY | VT_I4);
  array.parray = SafeArrayCreateVector(VT_I4, 0, 3);
  void* data;
  // Accessing the data locks the array. The refused clear keeps tag and pointer, so the array can
  // still be unlocked and then freed by the second clear.
  ASSERT_EQ(SafeArrayAccessData(array.parray, &data), S_OK);
  EXPECT_EQ(VariantClear(&array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(array.vt, VT_ARRAY | VT_I4);
  ASSERT_EQ(SafeArrayUnaccessData(array.parray), S_OK);
  EXPECT_EQ(VariantClear(&array), S_OK);
}

TEST(VariantCopyTest, CopiesDeeply) {
  VARIANT source = Make(VT_BSTR);
  // The explicit length carries the inner NUL; a copy that stopped at it would hold one unit
  // instead of three.
  source.bstrVal = SysAllocStringLen(u"a\0b", 3);
  VARIANT copy = Make(VT_I4);
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  EXPECT_NE(copy.bstrVal, source.bstrVal);
  EXPECT_EQ(OleString(copy.bstrVal, SysStringLen(copy.bstrVal)), OleString(u"a\0b", 3));
  EXPECT_EQ(VariantClear(&source), S_OK);

  // Copying into a variant clears what it held first.
  CountedDispatch object;
  VARIANT held = Make(VT_UNKNOWN);
  // The variant borrows the object without AddRef and is never cleared, so only the copy moves the
  // count: 1 to 2, then back to 1.
  held.punkVal = &object;
  ASSERT_EQ(VariantCopy(&copy, &held), S_OK);  // frees the BSTR copy
  EXPECT_EQ(object.references, 2u);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(object.references, 1u);

  VARIANT array = Make(VT_ARRAY | VT_VARIANT);
  array.parray = SafeArrayCreateVector(VT_VARIANT, 1, 2);
  auto* elements = static_cast<VARIANT*>(array.parray->pvData);
  elements[0].vt = VT_BSTR;
  elements[0].bstrVal = SysAllocString(u"inner");
  // A plain struct assignment adds no reference, so the AddRef below supplies the one that the
  // array will release. The count goes to 2, to 3 with the deep copy, then to 2 and 1 as copy and
  // array are cleared.
  elements[1] = held;
  object.AddRef();
  ASSERT_EQ(VariantCopy(&copy, &array), S_OK);
  EXPECT_NE(copy.parray, array.parray);
  auto* copied = static_cast<VARIANT*>(copy.parray->pvData);
  EXPECT_NE(copied[0].bstrVal, elements[0].bstrVal);
  EXPECT_EQ(OleString(copied[0].bstrVal), u"inner");
  EXPECT_EQ(object.references, 3u);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(VariantClear(&array), S_OK);
  EXPECT_EQ(object.references, 1u);
}

TEST(VariantCopyTest, References) {
  LONG value = 7;
  VARIANT reference = Make(VT_BYREF | VT_I4);
  reference.plVal = &value;
  VARIANT copy = Make(VT_EMPTY);
  ASSERT_EQ(VariantCopy(&copy, &reference), S_OK);  // the reference, not the value
  EXPECT_EQ(copy.plVal, &value);

  VARIANT bad = Make(VT_VECTOR | VT_I4);
  // Retagged as a plain integer, so that the check after the failed copy can tell an untouched
  // destination from a cleared or overwritten one.
  copy.vt = VT_I4;
  EXPECT_EQ(VariantCopy(&copy, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(copy.vt, VT_I4);
  EXPECT_EQ(VariantCopy(&bad, &copy), DISP_E_BADVARTYPE);  // the destination cannot be cleared
  EXPECT_EQ(VariantCopy(&copy, &copy), S_OK);
}

}  // namespace
