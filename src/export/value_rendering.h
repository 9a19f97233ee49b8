// Value rendering: the text of one table field.
#ifndef TAGSIFT_EXPORT_VALUE_RENDERING_H_
#define TAGSIFT_EXPORT_VALUE_RENDERING_H_

#include <cstddef>

#include "platform/com.h"

// Room for the longest VARTYPE name (53 characters) and its NUL.
constexpr std::size_t kVarTypeNameSize = 128;

// Writes the NUL-terminated symbolic name of `vt` into `buffer` (kVarTypeNameSize bytes):
// "VT_ILLEGAL" for 0xFFFF, else the base type's name (or "VT_<number>" for a base type without
// one), followed by " | VT_VECTOR", " | VT_ARRAY" and " | VT_BYREF" for those flags.
void VarTypeName(VARTYPE vt, char* buffer);

// The field text for property `property_id` of one item, given the server's `status` and
// `value` for it:
// - empty when the status is a failure;
// - for property 1 (the canonical data type), the VARTYPE name of the number in the value's
//   first two data bytes, composed in `name_buffer` (kVarTypeNameSize units); empty when the
//   value is not an integer (or VT_EMPTY), since then those bytes are part of a pointer or a
//   floating-point number;
// - otherwise the value as a string: a value that is not already one is converted in place with
//   VariantChangeType (the string it makes then belongs to `value`); empty when that fails.
// The result points into `value` or `name_buffer` and is valid until `value` is cleared or the
// buffer is used again.
const OLECHAR* PropertyValueText(DWORD property_id, HRESULT status, VARIANT* value,
                                 OLECHAR* name_buffer);

#endif  // TAGSIFT_EXPORT_VALUE_RENDERING_H_
