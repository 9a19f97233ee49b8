#include "sim/values.h"

#include <cstring>

#include "platform/vartype_size.h"
#include "sim/com_object.h"
#include "sim/counts.h"
#include "sim/trace.h"

namespace sim {
namespace {

constexpr DISPID kValueProperty = 0;                                   // DISPID_VALUE
constexpr WORD kPropertyGet = 2;                                       // DISPATCH_PROPERTYGET
constexpr HRESULT kMemberNotFound = static_cast<HRESULT>(0x80020003);  // DISP_E_MEMBERNOTFOUND

// Stands in a VT_UNKNOWN or VT_DISPATCH value: it can be counted and released, and a dispatch
// object answers its value property when the scenario gives it one.
class ValueObject final : public ComObject<IDispatch> {
 public:
  ValueObject(bool dispatch, std::shared_ptr<const ValueRecipe> value)
      : ComObject("IUnknown", IID_IUnknown, dispatch ? &IID_IDispatch : nullptr),
        value_(std::move(value)) {}

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count != nullptr) *count = 0;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS*,
                                   VARIANT* result, EXCEPINFO*, UINT*) override {
    HRESULT status = kMemberNotFound;
    if (member == kValueProperty && (flags & kPropertyGet) != 0 && value_ && result != nullptr) {
      VariantInit(result);
      status = MakeVariant(*value_, result);
    }
    TraceLine("Invoke").Number(static_cast<std::uint32_t>(member)).Status(status).Emit();
    return status;
  }

 private:
  const std::shared_ptr<const ValueRecipe> value_;
};

// A reference to a VARIANT or an object points at a value made for this hand-out in the storage
// the scenario keeps, once the one made for the hand-out before is cleared.
HRESULT MakeReferent(const ValueRecipe& recipe) {
  VARIANT* kept = recipe.kept.get();
  VariantClear(kept);
  return MakeVariant(*recipe.referent, kept);
}

// Writes a scalar of type `base` from `recipe` into `data`, as an array element or a VARIANT's
// data bytes.
HRESULT WriteScalar(VARTYPE base, const ValueRecipe& recipe, void* data) {
  switch (base) {
    case VT_R4: {
      const FLOAT real = static_cast<FLOAT>(recipe.real);
      std::memcpy(data, &real, sizeof real);
      return S_OK;
    }
    case VT_R8:
    case VT_DATE:
      std::memcpy(data, &recipe.real, sizeof recipe.real);
      return S_OK;
    case VT_BOOL: {
      const VARIANT_BOOL flag = recipe.integer != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      std::memcpy(data, &flag, sizeof flag);
      return S_OK;
    }
    case VT_DECIMAL:
      std::memcpy(data, &recipe.decimal, sizeof recipe.decimal);
      return S_OK;
    case VT_BSTR: {
      BSTR text = nullptr;
      if (recipe.text) {
        text = HandOutBstr(recipe.text->data(), recipe.text->size());
        if (text == nullptr) return E_OUTOFMEMORY;
      }
      std::memcpy(data, &text, sizeof text);
      return S_OK;
    }
    case VT_UNKNOWN: {
      IUnknown* object = NewValueObject();
      std::memcpy(data, &object, sizeof object);
      return S_OK;
    }
    case VT_DISPATCH: {
      IDispatch* object = NewDispatchObject(recipe.referent);
      std::memcpy(data, &object, sizeof object);
      return S_OK;
    }
    case VT_VARIANT: {
      auto* element = static_cast<VARIANT*>(data);
      VariantInit(element);
      return MakeVariant(recipe, element);
    }
    default: {
      // Integers of every width: the low bytes of the 64-bit number (little-endian).
      const std::int64_t number = recipe.integer;
      std::memcpy(data, &number, VarTypeSize(base));
      return S_OK;
    }
  }
}

HRESULT MakeArray(const ValueRecipe& recipe, VARIANT* value) {
  const VARTYPE base = recipe.vt & VT_TYPEMASK;
  SAFEARRAY* array = nullptr;
  {
    // The marker's scope covers the array's allocation alone; texts made later for the elements
    // get their own marker in HandOutBstr.
    HandOut marking(BlockKind::kValueArray);
    array = SafeArrayCreateVector(base, 0, static_cast<ULONG>(recipe.elements.size()));
  }
  if (array == nullptr) return E_OUTOFMEMORY;
  void* data = nullptr;
  HRESULT status = SafeArrayAccessData(array, &data);
  if (FAILED(status)) {
    SafeArrayDestroy(array);
    return status;
  }
  const std::size_t size = array->cbElements;
  // Stops at the first failure. Elements not reached are still zero from the array's creation, so
  // destroying the array frees just what was written.
  for (std::size_t i = 0; i < recipe.elements.size() && SUCCEEDED(status); ++i) {
    status = WriteScalar(base, recipe.elements[i], static_cast<char*>(data) + i * size);
  }
  // Must come before the destroy below, because SafeArrayDestroy refuses an array that is still
  // locked.
  SafeArrayUnaccessData(array);
  if (FAILED(status)) {
    SafeArrayDestroy(array);
    return status;
  }
  value->vt = recipe.vt;
  value->parray = array;
  return S_OK;
}

}  // namespace

BSTR HandOutBstr(const OLECHAR* text, std::size_t length) {
  if (text == nullptr) return nullptr;
  HandOut marking(BlockKind::kValueText);
  // Takes the length explicitly, so text with embedded NULs is copied whole.
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

IUnknown* NewValueObject() { return static_cast<IDispatch*>(new ValueObject(false, nullptr)); }
IDispatch* NewDispatchObject(std::shared_ptr<const ValueRecipe> value) {
  return new ValueObject(true, std::move(value));
}

HRESULT MakeVariant(const ValueRecipe& recipe, VARIANT* value) {
  if (recipe.vt & VT_ARRAY) return MakeArray(recipe, value);
  if (recipe.vt & VT_BYREF) {
    VARIANT* kept = recipe.kept.get();
    if (recipe.referent) {
      const HRESULT status = MakeReferent(recipe);
      if (FAILED(status)) return status;
    }
    value->vt = recipe.vt;
    if ((recipe.vt & VT_TYPEMASK) == VT_VARIANT) {
      value->pvarVal = kept;
    } else if ((recipe.vt & VT_TYPEMASK) == VT_DECIMAL) {
      value->pdecVal = &kept->decVal;
    } else {
      value->byref = &kept->llVal;  // every member of the union starts there
    }
    return S_OK;
  }
  if (recipe.raw) {
    value->llVal = recipe.integer;
    value->vt = recipe.vt;
    return S_OK;
  }
  const VARTYPE base = recipe.vt & VT_TYPEMASK;
  if (base == VT_DECIMAL) {
    value->decVal = recipe.decimal;
    value->vt = VT_DECIMAL;  // the DECIMAL overlays the tag; set it last
    return S_OK;
  }
  if (base == VT_EMPTY || base == VT_NULL) {
    value->vt = recipe.vt;
    return S_OK;
  }
  HRESULT status = S_OK;
  switch (base) {
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BOOL:
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      status = WriteScalar(base, recipe, &value->llVal);
      break;
    default:
      value->llVal = recipe.integer;  // integers and CY: all eight data bytes
  }
  if (SUCCEEDED(status)) value->vt = recipe.vt;
  return status;
}

}  // namespace sim
