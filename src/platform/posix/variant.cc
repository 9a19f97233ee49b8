// VARIANT lifetime: VariantInit, VariantClear and VariantCopy. (VariantChangeType lives in
// variant_change_type.cc.)
#include "platform/com.h"

namespace {

constexpr VARTYPE kModifiers = VT_VECTOR | VT_ARRAY | VT_BYREF | VT_RESERVED;

// Whether a VARIANT may carry this tag, as VariantClear judges it on Windows: a base type up to
// VT_UINT (but not the unassigned 15), or VT_CLSID; bare, by reference or as an array, except
// that EMPTY and NULL exist only bare. Vectors and the reserved bit never appear in a VARIANT.
// Records are not supported here: IRecordInfo is not declared on this platform, so a record
// value could not be released (Windows would release it); it is refused as a bad type.
bool IsValidVariantType(VARTYPE type) {
  VARTYPE modifiers = type & kModifiers;
  VARTYPE base = type & VT_TYPEMASK;
  if ((modifiers & (VT_VECTOR | VT_RESERVED)) != 0) return false;
  bool known = (base <= VT_UINT && base != 15) || base == VT_CLSID;
  if (!known) return false;
  if (modifiers != 0 && base <= VT_NULL) return false;
  return true;
}

}  // namespace

void VariantInit(VARIANTARG* variant) { variant->vt = VT_EMPTY; }

HRESULT VariantClear(VARIANTARG* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  VARTYPE type = variant->vt;
  if (!IsValidVariantType(type)) return DISP_E_BADVARTYPE;
  if ((type & VT_BYREF) != 0) {
    // The value belongs to whoever the reference points into.
  } else if ((type & VT_ARRAY) != 0) {
    HRESULT status = SafeArrayDestroy(variant->parray);
    if (FAILED(status)) return status;
  } else if (type == VT_BSTR) {
    SysFreeString(variant->bstrVal);
  } else if (type == VT_UNKNOWN || type == VT_DISPATCH) {
    if (variant->punkVal != nullptr) variant->punkVal->Release();
  }
  variant->vt = VT_EMPTY;
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source) {
  if (destination == nullptr || source == nullptr) return E_INVALIDARG;
  if (destination == source) return S_OK;
  VARTYPE type = source->vt;
  if (!IsValidVariantType(type)) return DISP_E_BADVARTYPE;
  HRESULT status = VariantClear(destination);
  if (FAILED(status)) return status;

  VARIANT copy = *source;  // every plain value and every reference is copied as it is
  if ((type & VT_BYREF) == 0) {
    if ((type & VT_ARRAY) != 0) {
      status = SafeArrayCopy(source->parray, &copy.parray);
      if (FAILED(status)) return status;
    } else if (type == VT_BSTR) {
      if (source->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal),
                                             SysStringByteLen(source->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
      }
    } else if (type == VT_UNKNOWN || type == VT_DISPATCH) {
      if (copy.punkVal != nullptr) copy.punkVal->AddRef();
    }
  }
  *destination = copy;
  return S_OK;
}
