// VariantChangeType into VT_BSTR: what becomes of the destination, in place and apart, and the
// statuses of the values that have no text (as oleaut32 gives them; see tests/coercion).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com.h"
#include "platform/posix/testdata/counted_dispatch.h"

namespace {

VARIANT Make(VARTYPE type) {
  VARIANT variant;
  std::memset(&variant, 0, sizeof variant);
  variant.vt = type;
  return variant;
}

OleString TextOf(const VARIANT& variant) {
  return OleString(variant.bstrVal, SysStringLen(variant.bstrVal));
}

TEST(VariantChangeTypeTest, InPlaceReplacesTheValueAndFreesTheOldString) {
  VARIANT value = Make(VT_I4);
  value.lVal = -42;
  ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_BSTR), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(TextOf(value), u"-42");

  // A string into a string is a copy; the old one is freed (a leak fails the sanitizer build).
  BSTR old = value.bstrVal;
  ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_BSTR), S_OK);
  EXPECT_NE(value.bstrVal, old);
  EXPECT_EQ(TextOf(value), u"-42");
  VariantClear(&value);
}

TEST(VariantChangeTypeTest, ApartLeavesTheSourceAndClearsTheDestination) {
  VARIANT source = Make(VT_BSTR);
  source.bstrVal = SysAllocStringLen(u"a\0b", 3);
  VARIANT destination = Make(VT_BSTR);
  destination.bstrVal = SysAllocString(u"previous");
  ASSERT_EQ(VariantChangeType(&destination, &source, 0, VT_BSTR), S_OK);
  EXPECT_EQ(TextOf(destination), OleString(u"a\0b", 3));  // inner NUL kept
  EXPECT_NE(destination.bstrVal, source.bstrVal);
  VariantClear(&destination);
  VariantClear(&source);

  // A null string becomes an empty one, not a null one; so does VT_EMPTY.
  for (VARTYPE type : {VT_BSTR, VT_EMPTY}) {
    VARIANT empty = Make(type);
    ASSERT_EQ(VariantChangeType(&empty, &empty, 0, VT_BSTR), S_OK);
    EXPECT_NE(empty.bstrVal, nullptr);
    EXPECT_EQ(SysStringLen(empty.bstrVal), 0u);
    VariantClear(&empty);
  }
}

TEST(VariantChangeTypeTest, FailureLeavesTheDestinationAsItWas) {
  struct Case {
    VARTYPE type;
    HRESULT status;
  };
  const Case cases[] = {
      {VT_NULL, DISP_E_TYPEMISMATCH},
      {VT_ERROR, DISP_E_TYPEMISMATCH},
      {VT_UNKNOWN, DISP_E_TYPEMISMATCH},
      {VT_DISPATCH, DISP_E_BADVARTYPE},  // a null object
      {VT_RECORD, DISP_E_TYPEMISMATCH},
      {VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH},
      {VT_ARRAY | VT_UI1, E_INVALIDARG},  // a byte array would be a string; a null one is not
      {VT_VOID, DISP_E_BADVARTYPE},
      {15, DISP_E_BADVARTYPE},
      {VT_INT_PTR, DISP_E_BADVARTYPE},
      {VT_CLSID, DISP_E_BADVARTYPE},
      {VT_VECTOR | VT_I4, DISP_E_BADVARTYPE},
      {VT_RESERVED | VT_I4, DISP_E_BADVARTYPE},
      {VT_ARRAY | VT_EMPTY, DISP_E_BADVARTYPE},
      {VT_ILLEGAL, DISP_E_BADVARTYPE},
  };
  for (const Case& c : cases) {
    VARIANT value = Make(c.type);
    EXPECT_EQ(VariantChangeType(&value, &value, 0, VT_BSTR), c.status) << c.type;
    EXPECT_EQ(value.vt, c.type);

    VARIANT destination = Make(VT_I4);
    destination.lVal = 7;
    EXPECT_EQ(VariantChangeType(&destination, &value, 0, VT_BSTR), c.status) << c.type;
    EXPECT_EQ(destination.vt, VT_I4);
    EXPECT_EQ(destination.lVal, 7);
  }
}

TEST(VariantChangeTypeTest, ByReferenceReadsThroughOneLevel) {
  double real = 0.5;
  VARIANT inner = Make(VT_DATE);
  inner.date = 45000.5;
  VARIANT innerReference = Make(VT_BYREF | VT_VARIANT);
  innerReference.pvarVal = &inner;
  LONG integer = 0;
  struct Case {
    VARTYPE type;
    void* target;
    HRESULT status;
    const char16_t* text;
  };
  const Case cases[] = {
      {VT_BYREF | VT_R8, &real, S_OK, u"0.5"},
      {VT_BYREF | VT_VARIANT, &inner, S_OK, u"3/15/2023 12:00:00 PM"},
      {VT_BYREF | VT_VARIANT, &innerReference, E_INVALIDARG, nullptr},  // only one level
      {VT_BYREF | VT_EMPTY, &integer, DISP_E_BADVARTYPE, nullptr},
      {VT_BYREF | VT_NULL, &integer, DISP_E_BADVARTYPE, nullptr},
      {VT_BYREF | VT_ERROR, &integer, DISP_E_TYPEMISMATCH, nullptr},
      {VT_BYREF | VT_CLSID, &integer, E_INVALIDARG, nullptr},
      {VT_BYREF | VT_I4, nullptr, E_INVALIDARG, nullptr},  // broken, not followed
  };
  for (const Case& c : cases) {
    VARIANT value = Make(c.type);
    value.byref = c.target;
    EXPECT_EQ(VariantChangeType(&value, &value, 0, VT_BSTR), c.status) << c.type;
    if (c.text != nullptr) {
      ASSERT_EQ(value.vt, VT_BSTR);
      EXPECT_EQ(TextOf(value), c.text);
      VariantClear(&value);
    } else {
      EXPECT_EQ(value.vt, c.type);  // the reference is untouched
    }
  }
}

TEST(VariantChangeTypeTest, ByteArrayBecomesTheStringOfItsBytes) {
  VARIANT value = Make(VT_ARRAY | VT_UI1);
  value.parray = SafeArrayCreateVector(VT_UI1, 1, 5);
  ASSERT_NE(value.parray, nullptr);
  std::memcpy(value.parray->pvData, "a\0b\0c", 5);
  ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_BSTR), S_OK);  // the array is freed
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(TextOf(value), u"ab");  // the odd byte is no whole unit
  EXPECT_EQ(SysStringByteLen(value.bstrVal), 5u);
  VariantClear(&value);

  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  VARIANT square = Make(VT_ARRAY | VT_UI1);
  square.parray = SafeArrayCreate(VT_UI1, 2, bounds);
  EXPECT_EQ(VariantChangeType(&square, &square, 0, VT_BSTR), E_INVALIDARG);
  VariantClear(&square);
}

// An object whose value property is `value`, or which has none.
class ValueObject final : public CountedDispatch {
 public:
  VARIANT value = {};
  bool answers = true;
  int calls = 0;

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    ++calls;
    if (!answers || id != 0 || flags != 2) return E_NOTIMPL;
    return VariantCopy(result, &value);
  }
};

TEST(VariantChangeTypeTest, ObjectGivesTheTextOfItsValueProperty) {
  ValueObject object;
  object.value.vt = VT_BSTR;
  object.value.bstrVal = SysAllocString(u"value text");
  VARIANT held = Make(VT_DISPATCH);
  held.pdispVal = &object;
  object.references = 2;
  ASSERT_EQ(VariantChangeType(&held, &held, 0, VT_BSTR), S_OK);
  EXPECT_EQ(TextOf(held), u"value text");
  EXPECT_EQ(object.references, 1u);  // the in-place conversion released the object
  VariantClear(&held);
  VariantClear(&object.value);

  // An object without a value is a type mismatch, whatever it answered.
  object.answers = false;
  VARIANT silent = Make(VT_DISPATCH);
  silent.pdispVal = &object;
  EXPECT_EQ(VariantChangeType(&silent, &silent, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(silent.vt, VT_DISPATCH);

  // An object whose value is itself is followed a bounded number of times, not for ever.
  ValueObject ring;
  ring.value.vt = VT_DISPATCH;
  ring.value.pdispVal = &ring;
  VARIANT looped = Make(VT_DISPATCH);
  looped.pdispVal = &ring;
  EXPECT_EQ(VariantChangeType(&looped, &looped, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  EXPECT_GT(ring.calls, 1);
  EXPECT_EQ(ring.references, 1u);  // every value handed out was released again
}

TEST(VariantChangeTypeTest, OtherTargetsOnlyCopy) {
  VARIANT source = Make(VT_I2);
  source.iVal = 8;
  VARIANT destination = Make(VT_EMPTY);
  EXPECT_EQ(VariantChangeType(&destination, &source, 0, VT_I2), S_OK);
  EXPECT_EQ(destination.vt, VT_I2);
  EXPECT_EQ(destination.iVal, 8);
  EXPECT_EQ(VariantChangeType(&destination, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&destination, &source, VARIANT_ALPHABOOL, VT_BSTR), E_NOTIMPL);
}

}  // namespace
