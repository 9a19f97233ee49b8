#include "export/value_rendering.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/failure.h"
#include "export/invariant_date.h"
#include "opc/opc_properties.h"
#include "platform/vartype_size.h"

using value_rendering_internal::kEmptyText;

namespace {

struct BaseTypeEntry {
  unsigned number;
  const char* name;
};

// The base types that have a name. 37 and 38 (VT_INT_PTR, VT_UINT_PTR) have none here although
// the platform defines them; they are written as numbers like every other unnamed type.
constexpr BaseTypeEntry kBaseTypeNames[] = {
    {0, "VT_EMPTY"},
    {1, "VT_NULL"},
    {2, "VT_I2"},
    {3, "VT_I4"},
    {4, "VT_R4"},
    {5, "VT_R8"},
    {6, "VT_CY"},
    {7, "VT_DATE"},
    {8, "VT_BSTR"},
    {9, "VT_DISPATCH"},
    {10, "VT_ERROR"},
    {11, "VT_BOOL"},
    {12, "VT_VARIANT"},
    {13, "VT_UNKNOWN"},
    {14, "VT_DECIMAL"},
    {16, "VT_I1"},
    {17, "VT_UI1"},
    {18, "VT_UI2"},
    {19, "VT_UI4"},
    {20, "VT_I8"},
    {21, "VT_UI8"},
    {22, "VT_INT"},
    {23, "VT_UINT"},
    {24, "VT_VOID"},
    {25, "VT_HRESULT"},
    {26, "VT_PTR"},
    {27, "VT_SAFEARRAY"},
    {28, "VT_CARRAY"},
    {29, "VT_USERDEFINED"},
    {30, "VT_LPSTR"},
    {31, "VT_LPWSTR"},
    {36, "VT_RECORD"},
    {64, "VT_FILETIME"},
    {65, "VT_BLOB"},
    {66, "VT_STREAM"},
    {67, "VT_STORAGE"},
    {68, "VT_STREAMED_OBJECT"},
    {69, "VT_STORED_OBJECT"},
    {70, "VT_BLOB_OBJECT"},
    {71, "VT_CF"},
    {72, "VT_CLSID"},
    {73, "VT_VERSIONED_STREAM"},
    {0x0FFF, "VT_BSTR_BLOB"},
};

// Only property 1 of each item comes here, so a plain search over the 43 names is cheap enough.
const char* BaseTypeName(unsigned base) {
  for (const BaseTypeEntry& entry : kBaseTypeNames) {
    if (entry.number == base) return entry.name;
  }
  return nullptr;
}

// The tags whose first two data bytes are (part of) an integer. For every other tag they are
// the start of a pointer or a floating-point number and mean nothing as a VARTYPE.
bool HoldsIntegerData(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace value_rendering_internal {

// A name is made once per VARTYPE number while the memo has room for it: property 1 is a column
// of every table, and its values are a handful of numbers.
const OLECHAR* DataTypeText(const VARIANT* value, FieldText* field, CoercionMemo* memo) {
  if (!HoldsIntegerData(value->vt)) return kEmptyText;
  const CoercionMemo::Key key = CoercionMemo::TypeNameKey(value->uiVal);
  if (memo != nullptr) {
    if (const OLECHAR* known = memo->Find(key)) return known;
  }
  char name[kVarTypeNameSize];
  VarTypeName(value->uiVal, name);
  const OLECHAR* text = field->CopyAscii(name);
  if (memo != nullptr) memo->Store(key, text);
  return text;
}

}  // namespace value_rendering_internal

namespace {

// A server may point a reference to a VARIANT at another such reference; a ring of them must not
// keep the export going for ever.
constexpr int kMaxReferenceDepth = 16;

// The value that a conversion of `value` would read: the one at the end of its references to
// VARIANTs, each followed by the tool itself. Null for a null reference, or one more than
// kMaxReferenceDepth deep. The platform's conversion follows one such reference only, and
// Windows' then converts what it finds unchecked.
const VARIANT* ReferencedValue(const VARIANT* value) {
  for (int depth = 0; value->vt == (VT_VARIANT | VT_BYREF); ++depth) {
    if (depth == kMaxReferenceDepth || value->pvarVal == nullptr) return nullptr;
    value = value->pvarVal;
  }
  return value;
}

// An object, or a reference to one: the conversion would ask the object for its value property,
// which runs the server's code inside the conversion and gives it the value to convert, a
// reference to a VARIANT or a malformed DECIMAL among them (Windows' conversion reads through
// them unchecked). Such a value is an empty field; the object is never called.
bool IsObject(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  return base == VT_DISPATCH || base == VT_UNKNOWN;
}

// IsMalformedDecimal, called only for a DECIMAL: every string field passes here, nearly none of
// them a DECIMAL.
bool HoldsMalformedDecimal(const VARIANT& value) {
  return (value.vt & VT_TYPEMASK) == VT_DECIMAL && IsMalformedDecimal(value);
}

// Clears the VARIANT of the tool's own into which a referenced value is converted, on the way
// out of a failure too.
class ConvertedText {
 public:
  ConvertedText() { VariantInit(&value_); }
  ConvertedText(const ConvertedText&) = delete;
  ConvertedText& operator=(const ConvertedText&) = delete;
  ~ConvertedText() { VariantClear(&value_); }
  VARIANT* get() { return &value_; }

 private:
  VARIANT value_;
};

// The date that `value` holds or points at; null for any other value.
const DATE* DateOf(const VARIANT& value) {
  if (value.vt == VT_DATE) return &value.date;
  if (value.vt == (VT_DATE | VT_BYREF)) return value.pdate;
  return nullptr;
}

const OLECHAR* InvariantDate(DATE date, FieldText* field) {
  char text[kInvariantDateSize];
  if (!InvariantDateText(date, text)) return kEmptyText;
  return field->CopyAscii(text);
}

// The locale whose texts the invariant form takes from the platform (LOCALE_INVARIANT).
constexpr LCID kInvariantLocale = 0x007F;

// A value that the coercion cannot turn into a string is an empty field; a value that it could
// not convert for want of memory is not that, it would be lost: the run ends as when the field's
// copy cannot be made. A refusal is absorbed like any other failure: the platform may have left
// an error object behind.
bool Converted(VARIANT* destination, const VARIANT* source, NumberForm form) {
  // mingw-w64 declares the source without const; a conversion into another VARIANT leaves it.
  VARIANT* const from = const_cast<VARIANT*>(source);
  const HRESULT converted =
      form == NumberForm::kInvariant
          ? VariantChangeTypeEx(destination, from, kInvariantLocale, 0, VT_BSTR)
          : VariantChangeType(destination, from, 0, VT_BSTR);
  if (converted == E_OUTOFMEMORY) RaiseFailure(E_OUTOFMEMORY);
  if (FAILED(converted)) DropErrorObject();
  return SUCCEEDED(converted) && destination->vt == VT_BSTR;
}

const OLECHAR* TextOf(BSTR text, FieldText* field) {
  return text == nullptr ? kEmptyText : field->Copy(text);
}

// A referenced value is converted into a VARIANT of the tool's own, never in the server's place.
const OLECHAR* ReferencedText(const VARIANT& referent, FieldText* field, NumberForm form) {
  if (referent.vt == VT_BSTR) return TextOf(referent.bstrVal, field);
  ConvertedText text;
  return Converted(text.get(), &referent, form) ? TextOf(text.get()->bstrVal, field) : kEmptyText;
}

}  // namespace

namespace value_rendering_internal {

// In the invariant form a date is never converted: the platform's invariant dates are not ISO's.
const OLECHAR* StringText(VARIANT* value, FieldText* field, NumberForm form) {
  const VARIANT* referent = ReferencedValue(value);
  if (referent == nullptr || IsObject(referent->vt) || HoldsMalformedDecimal(*referent)) {
    return kEmptyText;
  }
  if (form == NumberForm::kInvariant) {
    if (const DATE* date = DateOf(*referent)) return InvariantDate(*date, field);
  }
  if (referent != value) return ReferencedText(*referent, field, form);
  if (value->vt != VT_BSTR) Converted(value, value, form);
  if (value->vt != VT_BSTR) return kEmptyText;
  return TextOf(value->bstrVal, field);
}

// A value that holds no pointer is converted only while the memo does not hold its text (see
// CoercionMemo); only a conversion that made a string is remembered, so that a failed one is
// asked again, as without the memo.
// A remembered text is the memo's own, so it is written from where it is: it is at most
// kLongestText units, and its copy could never have made the field's block grow.
const OLECHAR* RememberedText(VARIANT* value, FieldText* field, CoercionMemo* memo,
                              NumberForm form) {
  CoercionMemo::Key key;
  if (const OLECHAR* known = memo->Recall(*value, &key)) return known;
  const OLECHAR* text = StringText(value, field, form);
  if (key.vt != VT_EMPTY && value->vt == VT_BSTR && value->bstrVal != nullptr) {
    memo->Store(key, value->bstrVal);
  }
  return text;
}

}  // namespace value_rendering_internal

namespace {

// The slot of a key: every bit of the data moves the result, since real values differ in their
// high bits (doubles) as often as in their low ones (integers).
constexpr int kSlotBits = 12;
static_assert(CoercionMemo::kEntries == std::size_t{1} << kSlotBits, "one slot per index");

std::size_t SlotOf(const CoercionMemo::Key& key) {
  std::uint64_t mixed = key.data[0] * 0x9E3779B97F4A7C15ull;
  mixed ^= (key.data[1] + key.vt) * 0xC2B2AE3D27D4EB4Full;
  mixed ^= mixed >> 29;
  return static_cast<std::size_t>((mixed * 0x165667B19E3779F9ull) >> (64 - kSlotBits));
}

bool SameKey(const CoercionMemo::Key& a, const CoercionMemo::Key& b) {
  return a.vt == b.vt && a.data[0] == b.data[0] && a.data[1] == b.data[1];
}

// KeyOf's work, inline in Recall, which asks it for every value.
inline bool ValueKey(const VARIANT& value, CoercionMemo::Key* key) {
  const std::size_t bytes = NumberVarTypeSize(value.vt);
  if (bytes == 0) return false;
  key->data[0] = 0;
  key->data[1] = 0;
  key->vt = value.vt;
  if (value.vt == VT_DECIMAL) {
    // A DECIMAL fills the VARIANT, its first two bytes being the tag: all the rest is the number.
    static_assert(sizeof(DECIMAL) - sizeof(VARTYPE) <= sizeof key->data, "room for a DECIMAL");
    std::memcpy(key->data, reinterpret_cast<const unsigned char*>(&value.decVal) + sizeof(VARTYPE),
                sizeof(DECIMAL) - sizeof(VARTYPE));
  } else {
    // Every member of the value union starts at its first byte. A copy of a constant size is
    // a move or two of a register; one of `bytes` bytes would be a call of memcpy per value.
    const void* data = &value.llVal;
    switch (bytes) {
      case 1:
        std::memcpy(key->data, data, 1);
        break;
      case 2:
        std::memcpy(key->data, data, 2);
        break;
      case 4:
        std::memcpy(key->data, data, 4);
        break;
      default:
        std::memcpy(key->data, data, 8);
        break;
    }
  }
  return true;
}

// The first block holds every VARTYPE name and most values, so that a table of short texts
// allocates once.
constexpr std::size_t kFirstCapacity = 256;

}  // namespace

void VarTypeName(VARTYPE vt, char* buffer) {
  if (vt == 0xFFFF) {
    std::strcpy(buffer, "VT_ILLEGAL");
    return;
  }
  const unsigned base = vt & 0x0FFFu;
  if (const char* name = BaseTypeName(base)) {
    std::strcpy(buffer, name);
  } else {
    std::snprintf(buffer, kVarTypeNameSize, "VT_%u", base);
  }
  if (vt & 0x1000) std::strcat(buffer, " | VT_VECTOR");
  if (vt & 0x2000) std::strcat(buffer, " | VT_ARRAY");
  if (vt & 0x4000) std::strcat(buffer, " | VT_BYREF");
}

OLECHAR* FieldText::Reserve(std::size_t units) {
  if (units <= capacity_) return block_.get();
  // Doubling keeps a run of ever longer texts from growing the block at each of them.
  std::size_t grown = capacity_ < kFirstCapacity ? kFirstCapacity : capacity_ * 2;
  if (grown < units) grown = units;
  // A failed CoTaskMemRealloc leaves the old block as it was: the holder still owns it. The
  // headroom is only a speed-up; the run fails only when the text's own size cannot be had.
  void* moved = CoTaskMemRealloc(block_.get(), grown * sizeof(OLECHAR));
  if (moved == nullptr && grown > units) {
    grown = units;
    moved = CoTaskMemRealloc(block_.get(), grown * sizeof(OLECHAR));
  }
  if (moved == nullptr) RaiseFailure(E_OUTOFMEMORY);
  block_.Release();
  block_ = TaskMem<OLECHAR>(static_cast<OLECHAR*>(moved));
  capacity_ = grown;
  return block_.get();
}

// Only a text longer than the block is counted, so that the block grows once for it.
const OLECHAR* FieldText::CopyRest(const OLECHAR* text, std::size_t index) {
  const std::size_t length = index + std::char_traits<OLECHAR>::length(text + index);
  OLECHAR* const copy = Reserve(length + 1);
  std::memcpy(copy + index, text + index, (length + 1 - index) * sizeof(OLECHAR));
  return copy;
}

const OLECHAR* FieldText::CopyAscii(const char* text) {
  const std::size_t length = std::strlen(text);
  OLECHAR* copy = Reserve(length + 1);
  for (std::size_t index = 0; index <= length; ++index) {
    copy[index] = static_cast<unsigned char>(text[index]);
  }
  return copy;
}

// A slot whose key has the type VT_EMPTY is free: no value of that type is kept.
struct CoercionMemo::Entry {
  Key key;
  OLECHAR text[kLongestText + 1];
};

CoercionMemo::CoercionMemo(bool enabled)
    : entries_(enabled ? new (std::nothrow) Entry[kEntries]() : nullptr) {}

CoercionMemo::~CoercionMemo() = default;

bool CoercionMemo::KeyOf(const VARIANT& value, Key* key) { return ValueKey(value, key); }

inline const OLECHAR* CoercionMemo::Lookup(const Key& key) const {
  if (!entries_) return nullptr;
  const Entry& entry = entries_[SlotOf(key)];
  return SameKey(entry.key, key) ? entry.text : nullptr;
}

const OLECHAR* CoercionMemo::Find(const Key& key) const { return Lookup(key); }

CoercionMemo::Key CoercionMemo::TypeNameKey(VARTYPE number) {
  Key key;
  key.data[0] = number;
  key.data[1] = 0;
  key.vt = kTypeNameTag;
  return key;
}

inline const OLECHAR* CoercionMemo::Recall(const VARIANT& value, Key* key) {
  ++questions_;
  if (!ValueKey(value, key)) {
    key->vt = VT_EMPTY;
    return nullptr;
  }
  const OLECHAR* known = Lookup(*key);
  if (known != nullptr) ++answers_;
  return known;
}

void CoercionMemo::Store(const Key& key, const OLECHAR* text) {
  if (!entries_) return;
  std::size_t length = 0;
  while (text[length] != 0) {
    if (++length > kLongestText) return;
  }
  Entry& entry = entries_[SlotOf(key)];
  entry.key = key;
  std::memcpy(entry.text, text, (length + 1) * sizeof(OLECHAR));
}

bool IsMalformedDecimal(const VARIANT& value) {
  constexpr BYTE kLargestScale = 28;
  const DECIMAL* decimal = nullptr;
  if (value.vt == VT_DECIMAL) decimal = &value.decVal;
  if (value.vt == (VT_DECIMAL | VT_BYREF)) decimal = value.pdecVal;
  if (decimal == nullptr) return false;
  return decimal->scale > kLargestScale || (decimal->sign != 0 && decimal->sign != DECIMAL_NEG);
}
