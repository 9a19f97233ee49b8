// SAFEARRAY: the descriptor and the data are blocks of the task allocator (a malloc spy sees
// them, as on Windows). As on Windows, the element type is kept in the four bytes before the
// descriptor, which the block reserves for that (FADF_HAVEVARTYPE).
#include <cstring>

#include "platform/com.h"
#include "platform/vartype_size.h"

namespace {

// Room before the descriptor: Windows keeps an IID or the VARTYPE there.
constexpr std::size_t kPrefix = 16;

// Besides the mark that a type is stored, at most one ownership bit is set. ReleaseElements and
// CopyElements choose their branch by that bit, so a type left to the default is copied as plain
// bytes and nothing in it is released.
USHORT FeaturesOf(VARTYPE type) {
  switch (type) {
    case VT_BSTR:
      return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_HAVEVARTYPE | FADF_VARIANT;
    default:
      return FADF_HAVEVARTYPE;
  }
}

// SAFEARRAY already has room for one bound, so three dimensions add the size of two more.
std::size_t DescriptorSize(UINT dimensions) {
  return sizeof(SAFEARRAY) + (dimensions - 1) * sizeof(SAFEARRAYBOUND);
}

// The number of elements, or false when the product does not fit the address space.
bool CountElements(const SAFEARRAY* array, std::size_t* count) {
  std::size_t total = 1;
  for (USHORT i = 0; i < array->cDims; ++i) {
    std::size_t elements = array->rgsabound[i].cElements;
    // The test for 0 guards the division. One empty dimension makes the total 0, and it stays 0
    // through the dimensions after it; bounds of 3 and 4 give 12.
    if (elements != 0 && total > SIZE_MAX / elements) return false;
    total *= elements;
  }
  *count = total;
  return true;
}

// The result points kPrefix bytes into its block, so only FreeDescriptor may free it. Zeroing
// leaves the lock count at 0 and the data pointer null.
SAFEARRAY* AllocateDescriptor(UINT dimensions) {
  auto* block = static_cast<char*>(CoTaskMemAlloc(kPrefix + DescriptorSize(dimensions)));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, kPrefix + DescriptorSize(dimensions));
  return reinterpret_cast<SAFEARRAY*>(block + kPrefix);
}

void FreeDescriptor(SAFEARRAY* array) { CoTaskMemFree(reinterpret_cast<char*>(array) - kPrefix); }

// The type is widened to a DWORD and fills the last four of the 16 prefix bytes, where
// SafeArrayGetVartype reads it back.
void StoreVartype(SAFEARRAY* array, VARTYPE type) {
  DWORD stored = type;
  std::memcpy(reinterpret_cast<char*>(array) - sizeof stored, &stored, sizeof stored);
}

// Releases what the elements own: their strings, interfaces and values.
void ReleaseElements(SAFEARRAY* array, std::size_t count) {
  if (array->pvData == nullptr) return;
  if ((array->fFeatures & FADF_BSTR) != 0) {
    auto* elements = static_cast<BSTR*>(array->pvData);
    for (std::size_t i = 0; i < count; ++i) {
      SysFreeString(elements[i]);
      // Cleared because an array in foreign memory outlives SafeArrayDestroy: a second pass over
      // it then finds nulls rather than freed strings.
      elements[i] = nullptr;
    }
  } else if ((array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    auto* elements = static_cast<IUnknown**>(array->pvData);
    for (std::size_t i = 0; i < count; ++i) {
      if (elements[i] != nullptr) elements[i]->Release();
      elements[i] = nullptr;
    }
  } else if ((array->fFeatures & FADF_VARIANT) != 0) {
    auto* elements = static_cast<VARIANT*>(array->pvData);
    for (std::size_t i = 0; i < count; ++i) VariantClear(&elements[i]);
  }
}

// Whether the array's memory belongs to someone else (a stack, a structure).
bool IsForeignMemory(const SAFEARRAY* array) {
  return (array->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) != 0;
}

// Fills `copy`'s data from `source`'s, owning copies of strings, interfaces and values.
HRESULT CopyElements(const SAFEARRAY* source, SAFEARRAY* copy, std::size_t count) {
  // Tests the feature bits in the same order as ReleaseElements, so that what is copied one way is
  // released the same way. The copy's data must be zeroed beforehand: null strings are skipped,
  // and VariantCopy clears its target before writing to it.
  if ((source->fFeatures & FADF_BSTR) != 0) {
    auto* from = static_cast<BSTR*>(source->pvData);
    auto* to = static_cast<BSTR*>(copy->pvData);
    for (std::size_t i = 0; i < count; ++i) {
      if (from[i] == nullptr) continue;
      // Copied by byte length, which keeps embedded nulls and an odd last byte.
      to[i] = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(from[i]), SysStringByteLen(from[i]));
      if (to[i] == nullptr) return E_OUTOFMEMORY;
    }
  } else if ((source->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) != 0) {
    auto* from = static_cast<IUnknown**>(source->pvData);
    auto* to = static_cast<IUnknown**>(copy->pvData);
    for (std::size_t i = 0; i < count; ++i) {
      // Both arrays point to the same object, each with a reference of its own.
      to[i] = from[i];
      if (to[i] != nullptr) to[i]->AddRef();
    }
  } else if ((source->fFeatures & FADF_VARIANT) != 0) {
    auto* from = static_cast<VARIANT*>(source->pvData);
    auto* to = static_cast<VARIANT*>(copy->pvData);
    for (std::size_t i = 0; i < count; ++i) {
      HRESULT status = VariantCopy(&to[i], &from[i]);
      if (FAILED(status)) return status;
    }
  } else {
    std::memcpy(copy->pvData, source->pvData, count * source->cbElements);
  }
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dimensions, SAFEARRAYBOUND* bounds) {
  ULONG element_size = static_cast<ULONG>(VarTypeSize(type));
  // The upper limit on dimensions is what the USHORT cDims can hold.
  if (element_size == 0 || dimensions == 0 || dimensions > 0xFFFF || bounds == nullptr) {
    return nullptr;
  }
  SAFEARRAY* array = AllocateDescriptor(dimensions);
  if (array == nullptr) return nullptr;
  array->cDims = static_cast<USHORT>(dimensions);
  array->fFeatures = FeaturesOf(type);
  array->cbElements = element_size;
  StoreVartype(array, type);
  // The descriptor lists the bounds from the last dimension to the first, as on Windows.
  for (UINT i = 0; i < dimensions; ++i) array->rgsabound[i] = bounds[dimensions - 1 - i];

  std::size_t count;
  // Two overflow checks: the product of the bounds, then that product times the element size. The
  // allocation and the memset below rely on both.
  if (!CountElements(array, &count) || count > SIZE_MAX / element_size) {
    FreeDescriptor(array);
    return nullptr;
  }
  // Zeroed data: null strings and interfaces, VT_EMPTY variants.
  array->pvData = CoTaskMemAlloc(count * element_size);
  if (array->pvData == nullptr) {
    FreeDescriptor(array);
    return nullptr;
  }
  std::memset(array->pvData, 0, count * element_size);
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG elements) {
  // The bound takes its element count first and its lower bound second, the reverse of the
  // parameters here.
  SAFEARRAYBOUND bound = {elements, lowerBound};
  return SafeArrayCreate(type, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  // Refused before anything is released, so a locked array stays whole and can be destroyed once
  // it is unlocked.
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  std::size_t count = 0;
  if (CountElements(array, &count)) ReleaseElements(array, count);
  // For foreign memory only the elements are released; data and descriptor stay with their owner.
  // FreeDescriptor would also step back over a prefix that such a descriptor need not have.
  if (!IsForeignMemory(array)) {
    CoTaskMemFree(array->pvData);
    array->pvData = nullptr;
    FreeDescriptor(array);
  }
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // Each successful call needs its own SafeArrayUnaccessData; until the count is back at 0,
  // SafeArrayDestroy refuses the array.
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type) {
  if (array == nullptr || type == nullptr) return E_INVALIDARG;
  // The stored type comes first, since the feature bits can name only four types. With neither,
  // the call fails and leaves `*type` untouched.
  if ((array->fFeatures & FADF_HAVEVARTYPE) != 0) {
    DWORD stored;
    std::memcpy(&stored, reinterpret_cast<char*>(array) - sizeof stored, sizeof stored);
    *type = static_cast<VARTYPE>(stored);
  } else if ((array->fFeatures & FADF_BSTR) != 0) {
    *type = VT_BSTR;
  } else if ((array->fFeatures & FADF_UNKNOWN) != 0) {
    *type = VT_UNKNOWN;
  } else if ((array->fFeatures & FADF_DISPATCH) != 0) {
    *type = VT_DISPATCH;
  } else if ((array->fFeatures & FADF_VARIANT) != 0) {
    *type = VT_VARIANT;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  // A null source is no error: the copy is null too.
  if (source == nullptr) return S_OK;
  std::size_t count;
  // An element size of 0 is ruled out before the division by it.
  if (!CountElements(source, &count) || source->cbElements == 0 ||
      count > SIZE_MAX / source->cbElements) {
    return E_INVALIDARG;
  }
  SAFEARRAY* result = AllocateDescriptor(source->cDims);
  if (result == nullptr) return E_OUTOFMEMORY;
  // This also brings over the source's data pointer and lock count, both replaced below before the
  // copy is used.
  std::memcpy(result, source, DescriptorSize(source->cDims));
  if ((source->fFeatures & (FADF_HAVEVARTYPE | FADF_HAVEIID)) != 0) {
    // The whole prefix is copied, since an IID takes all 16 bytes and a VARTYPE only the last
    // four.
    std::memcpy(reinterpret_cast<char*>(result) - kPrefix,
                reinterpret_cast<char*>(source) - kPrefix, kPrefix);
  }
  // The copy is a plain array of its own, whatever memory the source lives in.
  result->fFeatures &= ~(FADF_AUTO | FADF_STATIC | FADF_EMBEDDED);
  // The locks are held on the source; if they were kept, the copy could not be destroyed, not even
  // on the failure path below.
  result->cLocks = 0;
  result->pvData = CoTaskMemAlloc(count * source->cbElements);
  if (result->pvData == nullptr) {
    FreeDescriptor(result);
    return E_OUTOFMEMORY;
  }
  // Zeroed so that a copy that fails midway holds only finished elements and empty ones, which
  // SafeArrayDestroy can release. If the source has no data, the copy's elements simply stay zero.
  std::memset(result->pvData, 0, count * source->cbElements);
  if (source->pvData != nullptr) {
    HRESULT status = CopyElements(source, result, count);
    if (FAILED(status)) {
      SafeArrayDestroy(result);
      return status;
    }
  }
  *copy = result;
  return S_OK;
}
