// Value rendering: the text of one table field.
#ifndef TAGSIFT_EXPORT_VALUE_RENDERING_H_
#define TAGSIFT_EXPORT_VALUE_RENDERING_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "opc/opc_properties.h"
#include "platform/com.h"
#include "platform/task_mem.h"

// Room for the longest VARTYPE name (53 characters) and its NUL.
constexpr std::size_t kVarTypeNameSize = 128;

// Writes the NUL-terminated symbolic name of `vt` into `buffer` (kVarTypeNameSize bytes):
// "VT_ILLEGAL" for 0xFFFF, else the base type's name (or "VT_<number>" for a base type without
// one), followed by " | VT_VECTOR", " | VT_ARRAY" and " | VT_BYREF" for those flags.
void VarTypeName(VARTYPE vt, char* buffer);

// The one buffer in which an export makes its field texts, so that a field costs no allocation
// of its own: a task-allocator block, grown (CoTaskMemRealloc) only when a longer text comes and
// freed with CoTaskMemFree when the holder goes, on the way out of a failure too.
class FieldText {
 public:
  FieldText() = default;
  FieldText(const FieldText&) = delete;
  FieldText& operator=(const FieldText&) = delete;
  ~FieldText() = default;

  // Copies `text` (not null) up to its first NUL and returns the copy, which stays valid until
  // the next call or the holder's end. When the buffer cannot grow to hold it, raises
  // E_OUTOFMEMORY through RaiseFailure; the holder then keeps its block, usable for the next copy.
  //
  // A text that fits is read once, each unit copied as it is read: counting it first would read
  // every field twice. Every string field of an export passes here, inline in its caller, so the
  // loop takes four units a turn while the block has room for them: a quarter of its own tests
  // and jumps.
  const OLECHAR* Copy(const OLECHAR* text) {
    OLECHAR* const copy = block_.get();
    std::size_t index = 0;
    for (; index + 4 <= capacity_; index += 4) {
      if ((copy[index] = text[index]) == 0) return copy;
      if ((copy[index + 1] = text[index + 1]) == 0) return copy;
      if ((copy[index + 2] = text[index + 2]) == 0) return copy;
      if ((copy[index + 3] = text[index + 3]) == 0) return copy;
    }
    for (; index < capacity_; ++index) {
      if ((copy[index] = text[index]) == 0) return copy;
    }
    return CopyRest(text, index);
  }
  // The same for ASCII text, each character widened to the unit of the same value.
  const OLECHAR* CopyAscii(const char* text);

  // How many units (a text and its NUL) the block has room for; 0 before the first copy.
  std::size_t capacity() const { return capacity_; }

 private:
  OLECHAR* Reserve(std::size_t units);
  // Copy's way for a text longer than the block, of which the first `index` units are copied:
  // grows the block and copies the rest.
  const OLECHAR* CopyRest(const OLECHAR* text, std::size_t index);

  TaskMem<OLECHAR> block_;
  std::size_t capacity_ = 0;
};

// Remembers, for the rest of an export, the text that VariantChangeType gave for a value that
// holds no pointer (the integer types, R4, R8, CY, DATE, BOOL, ERROR, DECIMAL), so that the
// descriptive values that repeat from item to item (ranges, limits, scan rates, access rights)
// are converted once. A text depends only on the value's type tag and data bytes: the thread, the
// locale and the flags are the same for the whole run. So the memo is exact, and never holds a
// string, array, BYREF or object value, whose text depends on more than those bytes. It holds
// the VARTYPE names of property 1 too, each under its number (TypeNameKey).
//
// The table is bounded (kEntries slots, made once, however many items the export has): a value
// whose slot is taken replaces what it holds. A text longer than kLongestText units is not kept.
// When the table cannot be allocated, or `enabled` is false, nothing is remembered and every
// value goes to the coercion.
class CoercionMemo {
 public:
  static constexpr std::size_t kEntries = 4096;
  static constexpr std::size_t kLongestText = 31;

  // What identifies a value: its type tag and the data bytes that the tag uses (for VT_DECIMAL
  // the 14 bytes that follow the tag), zero beyond those.
  struct Key {
    std::uint64_t data[2];
    VARTYPE vt;
  };

  explicit CoercionMemo(bool enabled);
  CoercionMemo(const CoercionMemo&) = delete;
  CoercionMemo& operator=(const CoercionMemo&) = delete;
  ~CoercionMemo();

  // The key of `value`; false for a type the memo does not keep.
  static bool KeyOf(const VARIANT& value, Key* key);
  // The key of the VARTYPE name that property 1's field shows for `number`: a tag that no kept
  // value has (VT_ILLEGAL), so that a name and a value never share a key.
  static Key TypeNameKey(VARTYPE number);

  // The text remembered for `key` (NUL-terminated, valid until the next Store), or null.
  const OLECHAR* Find(const Key& key) const;
  // Remembers `text` up to its first NUL for `key`.
  void Store(const Key& key, const OLECHAR* text);

  // Find for `value`, counted: `key` receives its key, or one of type VT_EMPTY for a value of a
  // type the memo does not keep (which it never knows). Defined in the source file, inline in
  // PropertyValueText's way with a memo, which asks it for every field.
  inline const OLECHAR* Recall(const VARIANT& value, Key* key);
  // How many values Recall was asked for, and how many of them it knew.
  std::uint64_t questions() const { return questions_; }
  std::uint64_t answers() const { return answers_; }

 private:
  static constexpr VARTYPE kTypeNameTag = 0xFFFF;

  struct Entry;
  // Find's work, inline in Recall, which asks it for every value: defined in the source file.
  inline const OLECHAR* Lookup(const Key& key) const;

  std::unique_ptr<Entry[]> entries_;  // null: nothing is remembered
  std::uint64_t questions_ = 0;
  std::uint64_t answers_ = 0;
};

// True for a DECIMAL, or a reference to one, that no valid conversion can read: a scale above 28,
// or a sign byte other than 0 and DECIMAL_NEG. Windows' conversion answers an error for it,
// Wine's reads past its table of powers of ten and may crash the process; such a value is an
// empty field and never reaches the conversion.
bool IsMalformedDecimal(const VARIANT& value);

// How numbers, currency and dates are written. kUserLocale is the platform's conversion as it
// stands, in the user's regional settings; kInvariant (--invariant) the same whatever they are:
// the conversion in the invariant locale ('.' for the decimal point, no grouping) and dates as
// InvariantDateText writes them (export/invariant_date.h).
enum class NumberForm { kUserLocale, kInvariant };

// PropertyValueText's three ways, which it chooses inline: every field of an export asks it, and
// a call more for each of them costs a large table some 10 instructions a field.
namespace value_rendering_internal {

inline constexpr OLECHAR kEmptyText[] = OLESTR("");

const OLECHAR* DataTypeText(const VARIANT* value, FieldText* field, CoercionMemo* memo);
const OLECHAR* RememberedText(VARIANT* value, FieldText* field, CoercionMemo* memo,
                              NumberForm form);
const OLECHAR* StringText(VARIANT* value, FieldText* field, NumberForm form);

}  // namespace value_rendering_internal

// The field text for property `property_id` of one item, given the server's `status` and
// `value` for it:
// - empty when the status is a failure;
// - for property 1 (the canonical data type), the VARTYPE name of the number in the value's
//   first two data bytes; empty unless the value's tag is an integer type or VT_EMPTY, since for
//   any other tag those bytes are part of a pointer or a floating-point number;
// - otherwise the value as a string, up to its first NUL: a value that is not already one is
//   converted in place with VariantChangeType (the string it makes then belongs to `value` and
//   goes when the caller clears it); empty when that fails, unless it fails with E_OUTOFMEMORY.
//   A reference to a VARIANT is followed (through up to 16 such references, a null one being
//   empty) and the value at its end converted into a VARIANT of the tool's own, leaving the
//   server's as it is. An object (VT_DISPATCH, VT_UNKNOWN, or a reference to one) and a
//   malformed DECIMAL (IsMalformedDecimal), reached either way, are empty without a conversion:
//   no call goes into the object.
//   In the invariant form a date (VT_DATE, or a reference to one, reached either way) is never
//   converted: its text is InvariantDateText's, empty outside its range.
// A text made from `value` is always a copy made in `field`, never a pointer into `value`: it
// stays valid until `field` is used again, whatever happens to `value`. A text that `memo` knew
// is its own, valid until its next Store. An empty field is a constant empty text.
// When the conversion runs out of memory or the copy cannot be allocated, raises E_OUTOFMEMORY
// through RaiseFailure.
//
// With a `memo`, a value that it knows is not converted (it stays as it is) and the text is the
// one it remembers; one that it does not know is converted as above and its text remembered.
// Property 1's VARTYPE names are remembered too. The text is the same either way.
inline const OLECHAR* PropertyValueText(DWORD property_id, HRESULT status, VARIANT* value,
                                        FieldText* field, CoercionMemo* memo = nullptr,
                                        NumberForm form = NumberForm::kUserLocale) {
  namespace internal = value_rendering_internal;
  if (FAILED(status)) return internal::kEmptyText;
  if (property_id == kPropertyCanonicalDataType) return internal::DataTypeText(value, field, memo);
  if (memo != nullptr) return internal::RememberedText(value, field, memo, form);
  return internal::StringText(value, field, form);
}

#endif  // TAGSIFT_EXPORT_VALUE_RENDERING_H_
