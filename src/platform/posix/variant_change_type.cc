// VariantChangeType: only the conversions that tagsift asks for, a value into a string (and a
// value into its own type, a copy). The texts are those of variant_text.h; the statuses of the
// cases that fail are those that Windows returns for them.

#include <string>

#include "platform/com.h"
#include "platform/posix/variant_text.h"

namespace {

// The text of the value that `source` holds, read through VT_BYREF when that bit is set.
HRESULT ScalarText(const VARIANT& source, std::string* text) {
  const VARTYPE base = source.vt & ~VT_BYREF;
  const bool byReference = (source.vt & VT_BYREF) != 0;
  if ((source.vt & (VT_ARRAY | VT_VECTOR | VT_RESERVED)) != 0) return DISP_E_TYPEMISMATCH;
  if (byReference && source.byref == nullptr) return E_INVALIDARG;
  const VARIANT& v = source;
  switch (base) {
    case VT_EMPTY:
      if (byReference) return DISP_E_BADVARTYPE;
      text->clear();
      return S_OK;
    case VT_I1:
      *text = SignedText(byReference ? *v.pcVal : v.cVal);
      return S_OK;
    case VT_I2:
      *text = SignedText(byReference ? *v.piVal : v.iVal);
      return S_OK;
    case VT_I4:
      *text = SignedText(byReference ? *v.plVal : v.lVal);
      return S_OK;
    case VT_INT:
      *text = SignedText(byReference ? *v.pintVal : v.intVal);
      return S_OK;
    case VT_I8:
      *text = SignedText(byReference ? *v.pllVal : v.llVal);
      return S_OK;
    case VT_UI1:
      *text = UnsignedText(byReference ? *v.pbVal : v.bVal);
      return S_OK;
    case VT_UI2:
      *text = UnsignedText(byReference ? *v.puiVal : v.uiVal);
      return S_OK;
    case VT_UI4:
      *text = UnsignedText(byReference ? *v.pulVal : v.ulVal);
      return S_OK;
    case VT_UINT:
      *text = UnsignedText(byReference ? *v.puintVal : v.uintVal);
      return S_OK;
    case VT_UI8:
      *text = UnsignedText(byReference ? *v.pullVal : v.ullVal);
      return S_OK;
    case VT_R4:
      *text = SingleText(byReference ? *v.pfltVal : v.fltVal);
      return S_OK;
    case VT_R8:
      *text = DoubleText(byReference ? *v.pdblVal : v.dblVal);
      return S_OK;
    case VT_CY:
      *text = CurrencyText(byReference ? v.pcyVal->int64 : v.cyVal.int64);
      return S_OK;
    case VT_DECIMAL:
      *text = DecimalText(byReference ? *v.pdecVal : v.decVal);
      return S_OK;
    case VT_BOOL:
      *text = BoolText(byReference ? *v.pboolVal : v.boolVal);
      return S_OK;
    case VT_DATE:
      return DateText(byReference ? *v.pdate : v.date, text) ? S_OK : E_INVALIDARG;
    case VT_NULL:
    case VT_ERROR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_VARIANT:
    case VT_RECORD:
      return DISP_E_TYPEMISMATCH;
    default:
      return DISP_E_BADVARTYPE;
  }
}

// A new string for `source`, which VariantChangeType then stores.
HRESULT StringOf(const VARIANT& source, BSTR* result) {
  if (source.vt == VT_BSTR || source.vt == (VT_BSTR | VT_BYREF)) {
    BSTR text = source.vt == VT_BSTR ? source.bstrVal : *source.pbstrVal;
    *result = SysAllocStringLen(text, SysStringLen(text));
    return *result != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  std::string text;
  HRESULT status = ScalarText(source, &text);
  if (FAILED(status)) return status;
  OleString wide(text.begin(), text.end());
  *result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return *result != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT flags,
                          VARTYPE type) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  // The boolean words depend on flags that tagsift never passes; the others change nothing for
  // the types handled here.
  if ((flags & ~(VARIANT_NOVALUEPROP | VARIANT_NOUSEROVERRIDE)) != 0) return E_NOTIMPL;
  if (type == source->vt) {
    return destination == source ? S_OK : VariantCopy(destination, source);
  }
  if (type != VT_BSTR) return DISP_E_TYPEMISMATCH;

  BSTR text = nullptr;
  HRESULT status = StringOf(*source, &text);
  if (FAILED(status)) return status;
  // Only now, with the new value made from it, may the source (which may be the destination)
  // be cleared.
  status = VariantClear(destination);
  if (FAILED(status)) {
    SysFreeString(text);
    return status;
  }
  destination->vt = VT_BSTR;
  destination->bstrVal = text;
  return S_OK;
}
