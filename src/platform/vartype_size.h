// The bytes that one value of a base VARTYPE takes as a SAFEARRAY element, which is also what
// it takes of a VARIANT's data: the one table of them, for the COM substitute's SAFEARRAYs and
// the simulation server's values.
#ifndef TAGSIFT_PLATFORM_VARTYPE_SIZE_H_
#define TAGSIFT_PLATFORM_VARTYPE_SIZE_H_

#include <cstddef>

#include "platform/com.h"

// The bytes of a type whose value is a number held in the data itself, the same on every
// platform: the integers of fixed size, INT and UINT, R4, R8, CY, DATE, BOOL, ERROR and DECIMAL.
// 0 for any other type: one that holds a pointer, one whose size is the platform's pointer size
// (VT_INT_PTR, VT_UINT_PTR), a VARIANT, and any tag with VT_ARRAY or VT_BYREF.
constexpr std::size_t NumberVarTypeSize(VARTYPE type) {
  switch (type) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    default:
      return 0;
  }
}

// 0 for a type that no SAFEARRAY holds (EMPTY, NULL, records, which need an IRecordInfo, and
// any tag with VT_ARRAY or VT_BYREF).
constexpr std::size_t VarTypeSize(VARTYPE type) {
  switch (type) {
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_INT_PTR:
    case VT_UINT_PTR:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return NumberVarTypeSize(type);
  }
}

#endif  // TAGSIFT_PLATFORM_VARTYPE_SIZE_H_
