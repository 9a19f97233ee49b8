// VariantChangeType: only the conversions that tagsift asks for, a value into a string (and a
// value into its own type, a copy). The texts are those of variant_text.h; the statuses of the
// cases that fail are those that the system's oleaut32 returns for them (tests/coercion compares
// the two, value by value). As there, an object (VT_DISPATCH) is asked for its value property
// and that value is converted.

#include <cstring>
#include <string>
#include <string_view>

#include "platform/com.h"
#include "platform/posix/decimal_digits.h"
#include "platform/posix/variant_text.h"
#include "platform/vartype_size.h"

namespace {

constexpr VARTYPE kModifiers = VT_VECTOR | VT_ARRAY | VT_BYREF | VT_RESERVED;

// The tags that the conversion accepts at all; every other one gives DISP_E_BADVARTYPE before
// any value is looked at. Vectors and the reserved bit never belong in a VARIANT; EMPTY and NULL
// exist only bare. VT_CLSID passes only by reference (and then fails later, as a type that has no
// text).
constexpr bool IsConvertibleType(VARTYPE type) {
  const VARTYPE modifiers = type & kModifiers;
  const VARTYPE base = type & VT_TYPEMASK;
  if ((modifiers & (VT_VECTOR | VT_RESERVED)) != 0) return false;
  if (modifiers != 0 && base <= VT_NULL) return false;
  if (base == VT_CLSID) return modifiers == VT_BYREF;
  return (base <= VT_DECIMAL && base != 15) || (base >= VT_I1 && base <= VT_UINT) ||
         base == VT_RECORD;
}

// A convertible type without modifiers whose text ScalarString makes: all of them but BSTR and
// DISPATCH. These are the values that nearly every conversion meets, so one test of a mask
// sends them there.
constexpr std::uint64_t BareScalarTypes() {
  std::uint64_t types = 0;
  for (VARTYPE type = 0; type < 64; ++type) {
    if (IsConvertibleType(type) && type != VT_BSTR && type != VT_DISPATCH) {
      types |= std::uint64_t{1} << type;
    }
  }
  return types;
}
constexpr std::uint64_t kBareScalarTypes = BareScalarTypes();

bool IsBareScalar(VARTYPE type) { return type < 64 && ((kBareScalarTypes >> type) & 1) != 0; }

HRESULT NewString(const OLECHAR* text, UINT length, BSTR* result) {
  *result = SysAllocStringLen(text, length);
  return *result != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The texts are ASCII: widened unit by unit straight into the new string.
HRESULT NewString(std::string_view text, BSTR* result) {
  *result = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
  if (*result == nullptr) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < text.size(); ++i) {
    (*result)[i] = static_cast<OLECHAR>(static_cast<unsigned char>(text[i]));
  }
  return S_OK;
}

// An integer written straight into its string.
HRESULT NumberString(bool negative, std::uint64_t magnitude, BSTR* result) {
  const std::size_t length = DigitCount(magnitude) + (negative ? 1 : 0);
  *result = SysAllocStringLen(nullptr, static_cast<UINT>(length));
  if (*result == nullptr) return E_OUTOFMEMORY;
  if (negative) (*result)[0] = u'-';
  WriteDigitsBefore(magnitude, *result + length);
  return S_OK;
}

HRESULT SignedString(std::int64_t value, BSTR* result) {
  return NumberString(value < 0, Magnitude(value), result);
}

HRESULT UnsignedString(std::uint64_t value, BSTR* result) {
  return NumberString(false, value, result);
}

// A real with `count` significant digits; a whole one written as an integer.
HRESULT RealString(double value, int count, BSTR* result) {
  std::uint64_t whole = 0;
  if (IsShortWhole(value, count, &whole)) return NumberString(value < 0, whole, result);
  return NewString(RealText(value, count).view(), result);
}

// The text of a scalar of type `base`, which `v` holds or, with `byReference`, points at.
HRESULT ScalarString(VARTYPE base, bool byReference, const VARIANT& v, BSTR* result) {
  switch (base) {
    case VT_EMPTY:
      return NewString(std::string_view(), result);
    case VT_I1:
      return SignedString(byReference ? *v.pcVal : v.cVal, result);
    case VT_I2:
      return SignedString(byReference ? *v.piVal : v.iVal, result);
    case VT_I4:
      return SignedString(byReference ? *v.plVal : v.lVal, result);
    case VT_INT:
      return SignedString(byReference ? *v.pintVal : v.intVal, result);
    case VT_I8:
      return SignedString(byReference ? *v.pllVal : v.llVal, result);
    case VT_UI1:
      return UnsignedString(byReference ? *v.pbVal : v.bVal, result);
    case VT_UI2:
      return UnsignedString(byReference ? *v.puiVal : v.uiVal, result);
    case VT_UI4:
      return UnsignedString(byReference ? *v.pulVal : v.ulVal, result);
    case VT_UINT:
      return UnsignedString(byReference ? *v.puintVal : v.uintVal, result);
    case VT_UI8:
      return UnsignedString(byReference ? *v.pullVal : v.ullVal, result);
    case VT_R4:
      return RealString(byReference ? *v.pfltVal : v.fltVal, kSingleDigits, result);
    case VT_R8:
      return RealString(byReference ? *v.pdblVal : v.dblVal, kDoubleDigits, result);
    case VT_CY:
      return NewString(CurrencyText(byReference ? v.pcyVal->int64 : v.cyVal.int64).view(), result);
    case VT_DECIMAL:
      return NewString(DecimalText(byReference ? *v.pdecVal : v.decVal), result);
    case VT_BOOL:
      return SignedString(byReference ? *v.pboolVal : v.boolVal, result);  // BoolText's rule
    case VT_DATE: {
      ShortText text;
      if (!DateText(byReference ? *v.pdate : v.date, &text)) return E_INVALIDARG;
      return NewString(text.view(), result);
    }
    case VT_RECORD:
      // The platform refuses a record by reference as an argument, a bare one as a type.
      return byReference ? E_INVALIDARG : DISP_E_TYPEMISMATCH;
    case VT_CLSID:  // only reachable by reference
      return E_INVALIDARG;
    default:
      // NULL, ERROR, UNKNOWN and a bare VARIANT have no text.
      return DISP_E_TYPEMISMATCH;
  }
}

// A byte array becomes the string whose bytes it holds (an odd last byte stays beyond the
// string's last whole unit), as the platform's BstrFromVector does.
HRESULT StringOfBytes(const SAFEARRAY* array, BSTR* result) {
  if (array == nullptr || array->cDims != 1) return E_INVALIDARG;
  *result =
      SysAllocStringByteLen(static_cast<LPCSTR>(array->pvData), array->rgsabound[0].cElements);
  return *result != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT StringOf(const VARIANT& source, int depth, BSTR* result);

// The layout of DISPPARAMS (which this platform leaves undeclared), holding no arguments.
struct NoArguments {
  VARIANT* arguments = nullptr;
  DISPID* namedIds = nullptr;
  UINT count = 0;
  UINT namedCount = 0;
};
constexpr DISPID kValueProperty = 0;  // DISPID_VALUE
constexpr WORD kPropertyGet = 2;      // DISPATCH_PROPERTYGET
// An object's value may be another object; a server whose objects name each other in a ring
// must not run the stack out.
constexpr int kMaximumObjectDepth = 16;

// An object's text is the text of its value property, asked for as the platform asks for it.
HRESULT StringOfObject(IDispatch* object, int depth, BSTR* result) {
  if (depth >= kMaximumObjectDepth) return DISP_E_TYPEMISMATCH;
  NoArguments none;
  VARIANT value;
  std::memset(&value, 0, sizeof value);
  VariantInit(&value);
  HRESULT status = object->Invoke(kValueProperty, GUID_NULL, LOCALE_USER_DEFAULT, kPropertyGet,
                                  reinterpret_cast<DISPPARAMS*>(&none), &value, nullptr, nullptr);
  if (SUCCEEDED(status)) {
    status = StringOf(value, depth + 1, result);
  } else {
    status = DISP_E_TYPEMISMATCH;
  }
  VariantClear(&value);
  return status;
}

// A new string for `source`, which VariantChangeType then stores. `depth` counts the objects
// whose value this is.
HRESULT StringOf(const VARIANT& source, int depth, BSTR* result) {
  const VARTYPE type = source.vt;
  if (IsBareScalar(type)) return ScalarString(type, false, source, result);
  if (!IsConvertibleType(type)) return DISP_E_BADVARTYPE;
  const bool byReference = (type & VT_BYREF) != 0;
  const VARTYPE base = type & VT_TYPEMASK;
  // A null reference is a broken value; Windows would read through it.
  if (byReference && source.byref == nullptr) return E_INVALIDARG;

  if ((type & VT_ARRAY) != 0) {
    if (base != VT_UI1) return DISP_E_TYPEMISMATCH;
    return StringOfBytes(byReference ? *source.pparray : source.parray, result);
  }
  if (base == VT_DISPATCH) {
    IDispatch* object = byReference ? *source.ppdispVal : source.pdispVal;
    return object == nullptr ? DISP_E_BADVARTYPE : StringOfObject(object, depth, result);
  }
  if (byReference && base == VT_VARIANT) {
    // One level of reference is followed; a reference inside it is an argument error.
    const VARIANT& inner = *source.pvarVal;
    if ((inner.vt & VT_BYREF) != 0) return E_INVALIDARG;
    return StringOf(inner, depth, result);
  }
  if (base == VT_BSTR) {
    // A copy, even into the same type: a null string comes back as an empty, non-null one.
    BSTR text = byReference ? *source.pbstrVal : source.bstrVal;
    return NewString(text, SysStringLen(text), result);
  }

  return ScalarString(base, byReference, source, result);
}

}  // namespace

HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT flags,
                          VARTYPE type) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  // tagsift passes no flags. Leaving out the user's overrides changes nothing in the one locale
  // known here; the others (boolean words, objects left unasked) are not built.
  if ((flags & ~VARIANT_NOUSEROVERRIDE) != 0) return E_NOTIMPL;
  if (type != VT_BSTR) {
    if (type != source->vt) return DISP_E_TYPEMISMATCH;
    return destination == source ? S_OK : VariantCopy(destination, source);
  }

  BSTR text = nullptr;
  HRESULT status = StringOf(*source, 0, &text);
  if (FAILED(status)) return status;
  // Only now, with the new value made from it, may the source (which may be the destination)
  // be cleared. A number, the commonest of them, holds nothing to clear.
  if (NumberVarTypeSize(destination->vt) == 0) {
    status = VariantClear(destination);
    if (FAILED(status)) {
      SysFreeString(text);
      return status;
    }
  }
  destination->vt = VT_BSTR;
  destination->bstrVal = text;
  return S_OK;
}

namespace {

constexpr LCID kUnitedStates = 0x0409;

// A date, or a reference to one, directly or through a reference to a VARIANT.
bool HoldsDate(const VARIANT& value) {
  if ((value.vt & VT_TYPEMASK) == VT_DATE) return true;
  return value.vt == (VT_VARIANT | VT_BYREF) && value.pvarVal != nullptr &&
         (value.pvarVal->vt & VT_TYPEMASK) == VT_DATE;
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* destination, const VARIANTARG* source, LCID locale,
                            USHORT flags, VARTYPE type) {
  if (locale == LOCALE_INVARIANT) {
    if (source != nullptr && type == VT_BSTR && HoldsDate(*source)) return E_NOTIMPL;
  } else if (locale != LOCALE_USER_DEFAULT && locale != kUnitedStates) {
    return E_INVALIDARG;
  }
  return VariantChangeType(destination, source, flags, type);
}
