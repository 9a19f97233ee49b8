/*
 * Turns the JSON text of a scenario into a Scenario: a tree of branches and leaves, or the shape
 * of a generated one, with the faults, values and states that go with it. Control enters through
 * LoadScenario or ParseScenario, passes ParseScenarioIn and comes to ScenarioOf, which hands the
 * parts of the JSON to small functions. These carry the part's path in `where` and throw
 * ParseError on bad input, so the caller gets a whole Scenario or null with a message. Order
 * matters there: descriptions are read before the tree that uses them, and links are resolved
 * after the tree stands.
 */
#include "sim/scenario.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/text.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// Thrown inside the parser only; ParseScenario turns it into its error message.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Doesn't return, so a function with a result can end in a call of it. The message is the path and
// the complaint, such as "scenario.root.leaves[0]: a leaf needs a name"; ParseScenarioIn catches
// the exception and hands on this text.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw ParseError(where + ": " + what);
}

// Refuses a key outside `allowed`, so that a misspelt key is an error instead of a setting quietly
// left out; "comment" passes in every object checked here. It also proves that `object` is an
// object, which is why callers run it before they look up keys. A new key must be added to the
// caller's list as well as to the code that reads it.
void CheckKeys(const Json& object, const std::string& where,
               std::initializer_list<const char*> allowed) {
  if (!object.is_object()) Fail(where, "expected an object");
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = it.key() == "comment";
    for (const char* key : allowed) known = known || it.key() == key;
    if (!known) Fail(where, "unknown key \"" + it.key() + "\"");
  }
}

// Null means that the key is absent. A key given as JSON null still yields a pointer, so callers
// can tell "id": null (no text) from a missing "id" (the default). The pointer leads into `object`
// and is valid only as long as that is left unchanged.
const Json* Find(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A text in one of two forms: a JSON string, converted from UTF-8, or a list of code units that is
// kept unit for unit. The second form can hold what a proper string can't, such as the lone
// surrogate {"utf16": [55296]}, and it takes no further key beside "utf16", not even "comment".
OleString TextOf(const Json& value, const std::string& where) {
  if (value.is_string()) return Utf8ToOle(value.get_ref<const std::string&>());
  if (value.is_object() && value.size() == 1 && value.contains("utf16")) {
    const Json& units = value["utf16"];
    if (!units.is_array()) Fail(where, "utf16 must be a list of code units");
    OleString text;
    for (const Json& unit : units) {
      if (!unit.is_number_integer() || unit.get<std::int64_t>() < 0 ||
          unit.get<std::int64_t>() > 0xFFFF) {
        Fail(where, "a UTF-16 code unit is an integer from 0 to 65535");
      }
      text.push_back(static_cast<OLECHAR>(unit.get<std::int64_t>()));
    }
    return text;
  }
  Fail(where, "expected a text (a string or {\"utf16\": [...]})");
}

// JSON null becomes nullopt, which is not the same as an empty text: for a BSTR behind a
// reference, KeepValue leaves the pointer null for the one and allocates a string of length 0 for
// the other.
NullableText NullableTextOf(const Json& value, const std::string& where) {
  if (value.is_null()) return std::nullopt;
  return TextOf(value, where);
}

// A hex string ("0x1F") or an integer, as 64 bits.
std::int64_t IntegerOf(const Json& value, const std::string& where) {
  // Numbers above the signed range keep their bits and come out negative: 18446744073709551615
  // returns -1. A caller that wants the unsigned number casts it back, and one that wants a
  // smaller range checks for it after the call.
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    bool negative = !text.empty() && text[0] == '-';
    std::size_t start = negative ? 1 : 0;
    // At least one digit must follow the prefix, so "0x" alone falls through to the error at the
    // end. Setting bit 0x20 lets "0X" pass as "0x".
    if (text.size() > start + 2 && text[start] == '0' && (text[start + 1] | 0x20) == 'x') {
      std::uint64_t bits = 0;
      for (std::size_t i = start + 2; i < text.size(); ++i) {
        const char c = text[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        // At most 16 digits, leading zeros included, since a 17th would push the top bits out of
        // `bits`.
        if (digit < 0 || i - start - 2 >= 16) Fail(where, "bad hex number \"" + text + "\"");
        bits = bits * 16 + static_cast<std::uint64_t>(digit);
      }
      return negative ? -static_cast<std::int64_t>(bits) : static_cast<std::int64_t>(bits);
    }
  }
  Fail(where, "expected an integer or a hex string");
}

std::uint32_t Unsigned32Of(const Json& value, const std::string& where) {
  const std::int64_t number = IntegerOf(value, where);
  if (number < 0 || number > 0xFFFFFFFFll) Fail(where, "expected an unsigned 32-bit number");
  return static_cast<std::uint32_t>(number);
}

// A status may be written signed or unsigned: -2147467259, 2147500037 and "0x80004005" all give
// E_FAIL. The cast through uint32_t brings both forms to the same 32 bits.
HRESULT StatusOf(const Json& value, const std::string& where) {
  const std::int64_t number = IntegerOf(value, where);
  if (number < std::numeric_limits<std::int32_t>::min() || number > 0xFFFFFFFFll) {
    Fail(where, "a status is a 32-bit number");
  }
  return static_cast<HRESULT>(static_cast<std::uint32_t>(number));
}

bool BoolOf(const Json& value, const std::string& where) {
  if (!value.is_boolean()) Fail(where, "expected true or false");
  return value.get<bool>();
}

// Fills the call counts and the delay that the fault kinds share. A key left out leaves the
// field's default in place. Zero is refused for "from_call", as the first call is number 1, and
// for "calls", as the fault would then never strike; a delay of 0 is allowed.
void ParseFromCall(const Json& value, const std::string& where, CallCount* count) {
  if (const Json* from = Find(value, "from_call")) {
    count->from_call = Unsigned32Of(*from, where + ".from_call");
    if (count->from_call == 0) Fail(where + ".from_call", "calls are counted from 1");
  }
  if (const Json* calls = Find(value, "calls")) {
    count->calls = Unsigned32Of(*calls, where + ".calls");
    if (count->calls == 0) Fail(where + ".calls", "a fault strikes at least one call");
  }
  if (const Json* delay = Find(value, "delay_ms")) {
    count->delay_ms = Unsigned32Of(*delay, where + ".delay_ms");
  }
}

// The part common to the object form of each fault kind; the more special faults pass themselves
// as a Fault. "status" is required here. The caller runs CheckKeys first, with its own list of
// keys, so this function doesn't look for unknown ones.
void ParseFaultBody(const Json& value, const std::string& where, Fault* fault) {
  ParseFromCall(value, where, fault);
  const Json* status = Find(value, "status");
  if (status == nullptr) Fail(where, "a fault needs a status");
  fault->status = StatusOf(*status, where + ".status");
  if (const Json* error = Find(value, "error")) {
    CheckKeys(*error, where + ".error", {"description"});
    fault->sets_error = true;
    const Json* description = Find(*error, "description");
    if (description != nullptr) {
      fault->error_description = NullableTextOf(*description, where + ".error.description");
    }
  }
}

// A fault can be written as a bare status, "down": "0x80004005", or as an object with more keys.
// The bare form leaves the other fields at their defaults.
Fault FaultOf(const Json& value, const std::string& where) {
  Fault fault;
  if (value.is_object()) {
    CheckKeys(value, where, {"status", "error", "from_call", "calls", "delay_ms"});
    ParseFaultBody(value, where, &fault);
  } else {
    fault.status = StatusOf(value, where);
  }
  return fault;
}

// A QueryInterface fault may also say that its success comes without the interface.
Fault QueryFaultOf(const Json& value, const std::string& where) {
  Fault fault;
  if (!value.is_object()) {
    fault.status = StatusOf(value, where);
    return fault;
  }
  CheckKeys(value, where, {"status", "error", "from_call", "calls", "delay_ms", "object"});
  ParseFaultBody(value, where, &fault);
  if (const Json* object = Find(value, "object")) {
    fault.hands_out_object = BoolOf(*object, where + ".object");
  }
  return fault;
}

// The status decides the default of `enumerator`, so it has to be read first: S_OK and S_FALSE
// give true, "0x80004005" gives false. An "enumerator" key then overrides this, which allows a
// success without an enumerator or a failure with one.
BrowseFault BrowseFaultOf(const Json& value, const std::string& where) {
  BrowseFault fault;
  if (value.is_object()) {
    CheckKeys(value, where, {"status", "error", "enumerator", "from_call", "calls", "delay_ms"});
    ParseFaultBody(value, where, &fault);
  } else {
    fault.status = StatusOf(value, where);
  }
  // Without a word on it, a success hands out an enumerator and a failure none.
  fault.enumerator = SUCCEEDED(fault.status);
  if (value.is_object()) {
    if (const Json* enumerator = Find(value, "enumerator")) {
      fault.enumerator = BoolOf(*enumerator, where + ".enumerator");
    }
  }
  return fault;
}

// Unlike the other faults, this one has no bare status form: CheckKeys refuses everything but an
// object. A missing "after" leaves the field's default.
NextFault NextFaultOf(const Json& value, const std::string& where) {
  CheckKeys(value, where, {"after", "status", "error", "from_call", "calls", "delay_ms"});
  NextFault fault;
  ParseFaultBody(value, where, &fault);
  if (const Json* after = Find(value, "after"))
    fault.after = Unsigned32Of(*after, where + ".after");
  return fault;
}

// `query` tells which pair of methods the fault is for: true for QueryAvailableProperties and its
// ByName form, false for GetItemProperties and its ByName form. It decides which array names
// "missing" may list and whether "count" is allowed. The bare status form skips both.
PropertiesFault PropertiesFaultOf(const Json& value, const std::string& where, bool query) {
  PropertiesFault fault;
  if (!value.is_object()) {
    fault.status = StatusOf(value, where);
    return fault;
  }
  CheckKeys(value, where,
            {"status", "error", "missing", "from_call", "calls", "delay_ms", "count"});
  ParseFaultBody(value, where, &fault);
  if (const Json* count = Find(value, "count")) {
    if (!query) Fail(where + ".count", "only QueryAvailableProperties reports a count");
    fault.count = Unsigned32Of(*count, where + ".count");
    if (*fault.count > 4096) Fail(where + ".count", "at most 4096");
  }
  if (const Json* missing = Find(value, "missing")) {
    if (!missing->is_array()) Fail(where + ".missing", "expected a list of array names");
    for (const Json& name : *missing) {
      const std::string text = name.is_string() ? name.get<std::string>() : "";
      if (query && text == "ids") {
        fault.missing |= kMissingIds;
      } else if (query && text == "descriptions") {
        fault.missing |= kMissingDescriptions;
      } else if (query && text == "types") {
        fault.missing |= kMissingTypes;
      } else if (!query && text == "values") {
        fault.missing |= kMissingValues;
      } else if (!query && text == "errors") {
        fault.missing |= kMissingErrors;
      } else {
        Fail(where + ".missing", query ? "names are \"ids\", \"descriptions\", \"types\""
                                       : "names are \"values\", \"errors\"");
      }
    }
  }
  return fault;
}

// --- Types and values ----------------------------------------------------------------------

struct TypeName {
  const char* name;
  VARTYPE type;
};
constexpr TypeName kTypeNames[] = {
    {"EMPTY", VT_EMPTY},
    {"NULL", VT_NULL},
    {"I2", VT_I2},
    {"I4", VT_I4},
    {"R4", VT_R4},
    {"R8", VT_R8},
    {"CY", VT_CY},
    {"DATE", VT_DATE},
    {"BSTR", VT_BSTR},
    {"DISPATCH", VT_DISPATCH},
    {"ERROR", VT_ERROR},
    {"BOOL", VT_BOOL},
    {"VARIANT", VT_VARIANT},
    {"UNKNOWN", VT_UNKNOWN},
    {"DECIMAL", VT_DECIMAL},
    {"I1", VT_I1},
    {"UI1", VT_UI1},
    {"UI2", VT_UI2},
    {"UI4", VT_UI4},
    {"I8", VT_I8},
    {"UI8", VT_UI8},
    {"INT", VT_INT},
    {"UINT", VT_UINT},
    {"VOID", VT_VOID},
    {"HRESULT", VT_HRESULT},
    {"PTR", VT_PTR},
    {"SAFEARRAY", VT_SAFEARRAY},
    {"CARRAY", VT_CARRAY},
    {"USERDEFINED", VT_USERDEFINED},
    {"LPSTR", VT_LPSTR},
    {"LPWSTR", VT_LPWSTR},
    {"RECORD", VT_RECORD},
    {"INT_PTR", VT_INT_PTR},
    {"UINT_PTR", VT_UINT_PTR},
    {"FILETIME", VT_FILETIME},
    {"BLOB", VT_BLOB},
    {"STREAM", VT_STREAM},
    {"STORAGE", VT_STORAGE},
    {"STREAMED_OBJECT", VT_STREAMED_OBJECT},
    {"STORED_OBJECT", VT_STORED_OBJECT},
    {"BLOB_OBJECT", VT_BLOB_OBJECT},
    {"CF", VT_CF},
    {"CLSID", VT_CLSID},
    {"VERSIONED_STREAM", VT_VERSIONED_STREAM},
    {"BSTR_BLOB", VT_BSTR_BLOB},
    {"VECTOR", VT_VECTOR},
    {"ARRAY", VT_ARRAY},
    {"BYREF", VT_BYREF},
    {"RESERVED", VT_RESERVED},
    {"ILLEGAL", VT_ILLEGAL},
};

bool IsIntegerType(VARTYPE base) {
  switch (base) {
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
    case VT_ERROR:
      return true;
    default:
      return false;
  }
}

// VT_DATE counts as real because a DATE is a double: days since 30 December 1899, with the time of
// day as the fraction.
bool IsRealType(VARTYPE base) { return base == VT_R4 || base == VT_R8 || base == VT_DATE; }

// The base types whose values a scenario writes as "value" (the others carry raw "data").
bool IsValueType(VARTYPE base) {
  return IsIntegerType(base) || IsRealType(base) || base == VT_CY || base == VT_DECIMAL ||
         base == VT_BOOL || base == VT_BSTR || base == VT_EMPTY || base == VT_NULL ||
         base == VT_UNKNOWN || base == VT_DISPATCH || base == VT_VARIANT;
}

// Tags whose data bytes hold a pointer that VariantClear would follow: raw data is refused.
bool HoldsPointer(VARTYPE type) {
  // The mask strips ARRAY, BYREF and VECTOR, so "UNKNOWN|VECTOR" is caught by its base type.
  // DECIMAL is refused as well: its 96-bit mantissa and its scale would not fit the 64 bits that
  // "data" gives.
  const VARTYPE base = type & VT_TYPEMASK;
  return (type & (VT_ARRAY | VT_BYREF)) != 0 || base == VT_BSTR || base == VT_UNKNOWN ||
         base == VT_DISPATCH || base == VT_RECORD || base == VT_VARIANT || base == VT_DECIMAL;
}

// JSON has no literals for infinity and NaN, so these come as texts. Integers are taken too and
// become doubles.
double RealOf(const Json& value, const std::string& where) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "inf") return std::numeric_limits<double>::infinity();
    if (text == "-inf") return -std::numeric_limits<double>::infinity();
    if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (text == "-0") return -0.0;
  }
  Fail(where, "expected a number, \"inf\", \"-inf\", \"nan\" or \"-0\"");
}

// {"scale": 29, "sign": 0, "hi32": 0, "lo64": 12345}: a DECIMAL's fields as they are, whether or
// not they make a number (a scale above 28, a sign byte other than 0 and 0x80).
DECIMAL RawDecimalOf(const Json& value, const std::string& where) {
  CheckKeys(value, where, {"scale", "sign", "hi32", "lo64"});
  DECIMAL decimal{};
  // Gives 0 for a key left out. A `max` of 0 switches the range check off, which "lo64" needs:
  // IntegerOf gives 0xFFFFFFFFFFFFFFFF back as -1, and the cast to ULONGLONG restores the full 64
  // bits.
  const auto field = [&](const char* key, std::int64_t max) -> std::int64_t {
    const Json* given = Find(value, key);
    if (given == nullptr) return 0;
    const std::int64_t number = IntegerOf(*given, where + "." + key);
    if (max != 0 && (number < 0 || number > max)) Fail(where + "." + key, "out of range");
    return number;
  };
  decimal.scale = static_cast<BYTE>(field("scale", 0xFF));
  decimal.sign = static_cast<BYTE>(field("sign", 0xFF));
  decimal.Hi32 = static_cast<ULONG>(field("hi32", 0xFFFFFFFFll));
  decimal.Lo64 = static_cast<ULONGLONG>(field("lo64", 0));
  return decimal;
}

// "-12.345" as a DECIMAL: a 96-bit mantissa and a scale of up to 28 digits; or its raw fields.
DECIMAL DecimalOf(const Json& value, const std::string& where) {
  if (value.is_object()) return RawDecimalOf(value, where);
  if (!value.is_string()) Fail(where, "a DECIMAL is a decimal text, \"-12.345\"");
  const std::string& text = value.get_ref<const std::string&>();
  DECIMAL decimal{};
  std::uint32_t words[3] = {0, 0, 0};  // low to high
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    if (text[i] == '-') decimal.sign = DECIMAL_NEG;
    ++i;
  }
  bool point = false;
  int digits = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '.' && !point) {
      point = true;
      continue;
    }
    if (text[i] < '0' || text[i] > '9') Fail(where, "bad decimal text \"" + text + "\"");
    // Multiplies the 96-bit mantissa by ten and adds the digit, word by word from the low end;
    // `carry` starts as the digit and takes the upper 32 bits of each product on to the next word.
    // For "12.3" the low word goes 1, 12, 123.
    std::uint64_t carry = static_cast<std::uint64_t>(text[i] - '0');
    for (std::uint32_t& word : words) {
      const std::uint64_t product = static_cast<std::uint64_t>(word) * 10 + carry;
      word = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    // A carry out of the third word means that the mantissa needs more than 96 bits; the largest
    // that fits is 79228162514264337593543950335.
    if (carry != 0) Fail(where, "decimal text out of range \"" + text + "\"");
    ++digits;
    // "-12.345" ends with mantissa 12345, scale 3 and the sign byte DECIMAL_NEG. Trailing zeros
    // count, so "1.50" keeps 150 and scale 2.
    if (point) ++decimal.scale;
  }
  if (digits == 0 || decimal.scale > 28) Fail(where, "bad decimal text \"" + text + "\"");
  decimal.Lo32 = words[0];
  decimal.Mid32 = words[1];
  decimal.Hi32 = words[2];
  return decimal;
}

// Declared ahead because the functions call one another in a circle: ValueOf, ExplicitValueOf,
// ParseBaseValue and, for an element of a VARIANT array, ValueOf again.
void ParseBaseValue(VARTYPE base, const Json* value, const std::string& where, ValueRecipe* recipe);

// Fills `kept` with the base value that a VT_BYREF value points at.
std::shared_ptr<VARIANT> KeepValue(const ValueRecipe& base) {
  // The deleter clears before it frees, so a BSTR goes with its VARIANT. Copies of a recipe share
  // this one VARIANT, and its address stays valid until the last of them is gone.
  std::shared_ptr<VARIANT> kept(new VARIANT, [](VARIANT* variant) {
    VariantClear(variant);
    delete variant;
  });
  VARIANT& v = *kept;
  // Zeroed, so that every member the reference may be read as holds its own value: a null BSTR
  // stays a null pointer, not whatever the heap held.
  std::memset(&v, 0, sizeof v);
  VariantInit(&v);
  switch (base.vt) {
    case VT_BSTR:
      // The tag set here makes VariantClear free the string. The numeric cases leave it at
      // VT_EMPTY, as they own nothing; the real type is in the `vt` of the recipe that keeps this
      // VARIANT.
      v.vt = VT_BSTR;
      if (base.text) {
        v.bstrVal = SysAllocStringLen(base.text->data(), static_cast<UINT>(base.text->size()));
      }
      break;
    case VT_DECIMAL:
      v.decVal = base.decimal;  // overlays the tag, which stays VT_EMPTY below
      v.vt = VT_EMPTY;
      break;
    case VT_R4:
      v.fltVal = static_cast<FLOAT>(base.real);
      break;
    case VT_R8:
    case VT_DATE:
      v.dblVal = base.real;
      break;
    case VT_BOOL:
      // Any number but 0 becomes VARIANT_TRUE, so a BOOL given as 1 reads as -1 through the
      // reference.
      v.boolVal = base.integer != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    default:
      v.llVal = base.integer;  // little-endian: each width finds its bytes at the start
  }
  return kept;
}

ValueRecipe ExplicitValueOf(const Json& object, const std::string& where);

// Picks the type from the form of the JSON when none is named: "abc" is a BSTR, true a BOOL, 5 an
// I4 and 5.0 an R8. An integer such as 3000000000, outside 32 bits, is refused and needs {"vt":
// "I8", "value": 3000000000}. A plain null is refused too, as it names no type.
ValueRecipe ValueOf(const Json& value, const std::string& where) {
  ValueRecipe recipe;
  // The "utf16" form is an object as well, so it has to be caught before the branch that expects
  // "vt".
  if (value.is_string() || (value.is_object() && value.contains("utf16"))) {
    recipe.vt = VT_BSTR;
    recipe.text = TextOf(value, where);
  } else if (value.is_boolean()) {
    recipe.vt = VT_BOOL;
    recipe.integer = value.get<bool>() ? -1 : 0;
  } else if (value.is_number_integer()) {
    const std::int64_t number = IntegerOf(value, where);
    if (number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max()) {
      Fail(where, "a plain integer is a VT_I4; give {\"vt\": \"I8\", ...} for more");
    }
    recipe.vt = VT_I4;
    recipe.integer = number;
  } else if (value.is_number()) {
    recipe.vt = VT_R8;
    recipe.real = value.get<double>();
  } else if (value.is_object()) {
    return ExplicitValueOf(value, where);
  } else {
    Fail(where, "expected a value (text, number, true/false or {\"vt\": ...})");
  }
  return recipe;
}

// Reads one value of type `base`, without modifiers, into the field of `recipe` that holds it.
// `value` is null when the scenario gives none: EMPTY, NULL, UNKNOWN and DISPATCH want it so, or
// as JSON null, and the other types fail through `require`. A null BSTR is therefore written as
// "value": null and not by leaving the key out.
void ParseBaseValue(VARTYPE base, const Json* value, const std::string& where,
                    ValueRecipe* recipe) {
  recipe->vt = base;
  const auto require = [&]() -> const Json& {
    if (value == nullptr) Fail(where, "this type needs a \"value\"");
    return *value;
  };
  if (IsIntegerType(base) || base == VT_CY) {
    recipe->integer = IntegerOf(require(), where);
  } else if (IsRealType(base)) {
    recipe->real = RealOf(require(), where);
  } else if (base == VT_DECIMAL) {
    recipe->decimal = DecimalOf(require(), where);
  } else if (base == VT_BOOL) {
    const Json& v = require();
    recipe->integer = v.is_boolean() ? (v.get<bool>() ? -1 : 0) : IntegerOf(v, where);
  } else if (base == VT_BSTR) {
    recipe->text = NullableTextOf(require(), where);
  } else if (base == VT_VARIANT) {
    // An element of a VARIANT array: a value of its own.
    ValueRecipe inner = ValueOf(require(), where);
    // The inner recipe replaces the outer one, so the element carries the inner type and not
    // VT_VARIANT. Arrays and references are refused, which keeps a VARIANT array one level deep.
    if (inner.vt & (VT_ARRAY | VT_BYREF)) Fail(where, "a VARIANT element holds a plain value");
    *recipe = std::move(inner);
  } else if (value != nullptr && !value->is_null()) {
    Fail(where, "this type takes no value");
  }
}

// Handles {"vt": ...} in three ways. A tag with a base type that IsValueType knows and at most one
// of ARRAY and BYREF takes a "value"; a "data" key, or a tag outside that set, leads to a raw
// recipe with 64 bits of data; "decimal" gives the raw fields of a DECIMAL.
ValueRecipe ExplicitValueOf(const Json& object, const std::string& where) {
  CheckKeys(object, where, {"vt", "value", "data", "decimal"});
  const Json* tag = Find(object, "vt");
  if (tag == nullptr) Fail(where, "expected \"vt\"");
  VARTYPE vt = 0;
  if (tag->is_string()) {
    if (!ParseTypeName(tag->get<std::string>(), &vt)) {
      Fail(where, "unknown type \"" + tag->get<std::string>() + "\"");
    }
  } else {
    const std::int64_t number = IntegerOf(*tag, where + ".vt");
    if (number < 0 || number > 0xFFFF) Fail(where, "a VARTYPE is a 16-bit number");
    vt = static_cast<VARTYPE>(number);
  }
  // "I4|ARRAY" is 0x2003: base 3 (VT_I4) and flags 0x2000 (VT_ARRAY). ARRAY and BYREF together
  // match none of the flag values accepted below and so lead to the raw path, where HoldsPointer
  // refuses them.
  const VARTYPE base = vt & VT_TYPEMASK;
  const VARTYPE flags = vt & ~VT_TYPEMASK;
  const Json* value = Find(object, "value");
  if (const Json* decimal = Find(object, "decimal")) {
    // The raw fields stand for the value.
    if (base != VT_DECIMAL || (flags != 0 && flags != VT_BYREF)) {
      Fail(where + ".decimal", "for DECIMAL and DECIMAL|BYREF values");
    }
    if (value != nullptr || Find(object, "data") != nullptr) {
      Fail(where, "\"decimal\" stands instead of \"value\"");
    }
    value = decimal;
  }
  const bool named = IsValueType(base) && (flags == 0 || flags == VT_ARRAY || flags == VT_BYREF);
  // "data" forces the raw path even for a type that could take a value, so {"vt": "I4", "data": 7}
  // is raw. Tags with a pointer must not get a recipe here, since VariantClear would take the
  // number for an address.
  if (!named || Find(object, "data") != nullptr) {
    if (HoldsPointer(vt)) Fail(where, "raw data only for tags that hold no pointer");
    if (value != nullptr) Fail(where, "a raw tag carries \"data\", not \"value\"");
    ValueRecipe recipe;
    recipe.vt = vt;
    recipe.raw = true;
    if (const Json* data = Find(object, "data")) recipe.integer = IntegerOf(*data, where + ".data");
    return recipe;
  }
  ValueRecipe recipe;
  if (flags == VT_ARRAY) {
    if (base == VT_EMPTY || base == VT_NULL) Fail(where, "no arrays of EMPTY or NULL");
    if (value == nullptr || !value->is_array()) Fail(where, "an array value is a list");
    recipe.vt = vt;
    // Each element is a recipe of its own, and an error names its index, as in "value[2]". An
    // empty list gives an array without elements.
    for (std::size_t i = 0; i < value->size(); ++i) {
      ValueRecipe element;
      ParseBaseValue(base, &(*value)[i], where + "[" + std::to_string(i) + "]", &element);
      recipe.elements.push_back(std::move(element));
    }
    return recipe;
  }
  if (flags == VT_BYREF) {
    if (base == VT_EMPTY || base == VT_NULL || base == VT_UNKNOWN || base == VT_DISPATCH ||
        base == VT_VARIANT) {
      Fail(where, "BYREF is for plain base types");
    }
    // The value goes into a VARIANT of its own, and the returned recipe holds just that VARIANT
    // and the full tag, BYREF included; its own value fields stay at their defaults.
    ValueRecipe target;
    ParseBaseValue(base, value, where, &target);
    recipe.vt = vt;
    recipe.kept = KeepValue(target);
    return recipe;
  }
  if (base == VT_VARIANT) Fail(where, "VARIANT only as an array element type");
  ParseBaseValue(base, value, where, &recipe);
  return recipe;
}

// --- The tree --------------------------------------------------------------------------------

Property PropertyOf(const Json& object, const std::string& where, const Scenario& scenario) {
  CheckKeys(object, where, {"id", "description", "type", "value", "status"});
  Property property;
  const Json* id = Find(object, "id");
  if (id == nullptr) Fail(where, "a property needs an id");
  property.id = Unsigned32Of(*id, where + ".id");
  if (const Json* description = Find(object, "description")) {
    property.description = NullableTextOf(*description, where + ".description");
  } else {
    // Without a "description" key the scenario's own table is asked, so ScenarioOf must have
    // filled it before it reads the tree. A "description" of null sets nullopt and doesn't fall
    // back to the table.
    auto it = scenario.descriptions.find(property.id);
    if (it != scenario.descriptions.end()) property.description = it->second;
  }
  if (const Json* value = Find(object, "value")) property.value = ValueOf(*value, where + ".value");
  // The type follows the value unless "type" is given, and the two may then disagree: "type": "I4"
  // beside a value of 1.5 declares I4 and holds an R8.
  property.type = property.value.vt;
  if (const Json* type = Find(object, "type")) {
    if (type->is_string()) {
      if (!ParseTypeName(type->get<std::string>(), &property.type)) {
        Fail(where + ".type", "unknown type \"" + type->get<std::string>() + "\"");
      }
    } else {
      const std::int64_t number = IntegerOf(*type, where + ".type");
      if (number < 0 || number > 0xFFFF) Fail(where + ".type", "a VARTYPE is a 16-bit number");
      property.type = static_cast<VARTYPE>(number);
    }
  }
  if (const Json* status = Find(object, "status")) property.status = StatusOf(*status, where);
  return property;
}

std::unique_ptr<LeafFaults> LeafFaultsOf(const Json& object, const std::string& where) {
  CheckKeys(object, where,
            {"GetItemID", "QueryAvailableProperties", "QueryAvailablePropertiesByName",
             "GetItemProperties", "GetItemPropertiesByName"});
  auto faults = std::make_unique<LeafFaults>();
  if (const Json* f = Find(object, "GetItemID"))
    faults->get_item_id = FaultOf(*f, where + ".GetItemID");
  if (const Json* f = Find(object, "QueryAvailableProperties")) {
    faults->query_by_id = PropertiesFaultOf(*f, where + ".QueryAvailableProperties", true);
  }
  if (const Json* f = Find(object, "QueryAvailablePropertiesByName")) {
    faults->query_by_name = PropertiesFaultOf(*f, where + ".QueryAvailablePropertiesByName", true);
  }
  if (const Json* f = Find(object, "GetItemProperties")) {
    faults->get_by_id = PropertiesFaultOf(*f, where + ".GetItemProperties", false);
  }
  if (const Json* f = Find(object, "GetItemPropertiesByName")) {
    faults->get_by_name = PropertiesFaultOf(*f, where + ".GetItemPropertiesByName", false);
  }
  return faults;
}

std::unique_ptr<PositionFaults> PositionFaultsOf(const Json& object, const std::string& where) {
  CheckKeys(object, where,
            {"QueryInterface.IOPCItemProperties", "BrowseOPCItemIDs", "Next", "down", "up"});
  auto faults = std::make_unique<PositionFaults>();
  if (const Json* f = Find(object, "QueryInterface.IOPCItemProperties")) {
    faults->query_item_properties = QueryFaultOf(*f, where + ".QueryInterface.IOPCItemProperties");
  }
  // The place in this list is the index into `browse` and `next`: leaf 0, branch 1, flat 2.
  // Another order here would put each fault at another index.
  static const char* const kKinds[3] = {"leaf", "branch", "flat"};
  if (const Json* f = Find(object, "BrowseOPCItemIDs")) {
    CheckKeys(*f, where + ".BrowseOPCItemIDs", {"leaf", "branch", "flat"});
    for (int kind = 0; kind < 3; ++kind) {
      if (const Json* b = Find(*f, kKinds[kind])) {
        faults->browse[kind] = BrowseFaultOf(*b, where + ".BrowseOPCItemIDs." + kKinds[kind]);
      }
    }
  }
  if (const Json* f = Find(object, "Next")) {
    CheckKeys(*f, where + ".Next", {"leaf", "branch", "flat"});
    for (int kind = 0; kind < 3; ++kind) {
      if (const Json* n = Find(*f, kKinds[kind])) {
        faults->next[kind] = NextFaultOf(*n, where + ".Next." + kKinds[kind]);
      }
    }
  }
  if (const Json* f = Find(object, "down")) faults->down = FaultOf(*f, where + ".down");
  if (const Json* f = Find(object, "up")) faults->up = FaultOf(*f, where + ".up");
  return faults;
}

Appearance AppearanceOf(const Json& object, const std::string& where) {
  CheckKeys(object, where, {"browse_call", "ms"});
  const Json* call = Find(object, "browse_call");
  const Json* ms = Find(object, "ms");
  // True when both are given or neither is; exactly one must stand.
  if ((call == nullptr) == (ms == nullptr)) Fail(where, "give one of \"browse_call\" and \"ms\"");
  Appearance appears;
  if (call != nullptr) {
    appears.browse_call = Unsigned32Of(*call, where + ".browse_call");
    if (appears.browse_call == 0) Fail(where + ".browse_call", "calls are counted from 1");
  } else {
    appears.ms = Unsigned32Of(*ms, where + ".ms");
  }
  return appears;
}

// `prefix` is the default item ID of the branch: its path from the root joined with ".".
Leaf LeafOf(const Json& object, const std::string& where, const OleString& prefix,
            const Scenario& scenario) {
  CheckKeys(object, where, {"name", "id", "properties", "faults", "appears"});
  Leaf leaf;
  const Json* name = Find(object, "name");
  if (name == nullptr) Fail(where, "a leaf needs a name");
  leaf.name = TextOf(*name, where + ".name");
  if (const Json* id = Find(object, "id")) {
    leaf.id = NullableTextOf(*id, where + ".id");
  } else {
    // With prefix "Plant.Line1" and name "Speed" the ID is "Plant.Line1.Speed"; directly under the
    // root it is just "Speed". An "id" key replaces the whole ID, and null leaves the leaf without
    // one.
    leaf.id = prefix.empty() ? leaf.name : prefix + OLECHAR('.') + leaf.name;
  }
  if (const Json* properties = Find(object, "properties")) {
    if (!properties->is_array()) Fail(where + ".properties", "expected a list");
    for (std::size_t i = 0; i < properties->size(); ++i) {
      leaf.properties.push_back(
          PropertyOf((*properties)[i], where + ".properties[" + std::to_string(i) + "]", scenario));
    }
  }
  if (const Json* faults = Find(object, "faults"))
    leaf.faults = LeafFaultsOf(*faults, where + ".faults");
  if (const Json* appears = Find(object, "appears"))
    leaf.appears = AppearanceOf(*appears, where + ".appears");
  return leaf;
}

// Fills `branch` in place and calls itself for the children. The root has an empty prefix even if
// it has a name, so that name doesn't enter the default item IDs. A link is left with its path
// only; ResolveLinks finds the target later, when the branches it may name exist.
void BranchOf(const Json& object, const std::string& where, const OleString& prefix, bool root,
              const Scenario& scenario, Branch* branch) {
  CheckKeys(object, where, {"name", "leaves", "branches", "faults", "link", "appears"});
  if (const Json* name = Find(object, "name")) {
    branch->name = TextOf(*name, where + ".name");
  } else if (!root) {
    Fail(where, "a branch needs a name");
  }
  if (const Json* appears = Find(object, "appears")) {
    if (root) Fail(where + ".appears", "the root is always there");
    branch->appears = AppearanceOf(*appears, where + ".appears");
  }
  if (const Json* faults = Find(object, "faults")) {
    branch->faults = PositionFaultsOf(*faults, where + ".faults");
  }
  if (const Json* link = Find(object, "link")) {
    if (root) Fail(where, "the root cannot be a link");
    if (Find(object, "leaves") || Find(object, "branches")) {
      Fail(where, "a link has no leaves or branches of its own");
    }
    if (!link->is_array()) Fail(where + ".link", "expected a list of branch names");
    branch->is_link = true;
    for (std::size_t i = 0; i < link->size(); ++i) {
      branch->link_path.push_back(TextOf((*link)[i], where + ".link[" + std::to_string(i) + "]"));
    }
    // A link keeps its own name, faults and appearance but has no children, so walks down
    // `branches` end at it.
    return;
  }
  if (const Json* leaves = Find(object, "leaves")) {
    if (!leaves->is_array()) Fail(where + ".leaves", "expected a list");
    for (std::size_t i = 0; i < leaves->size(); ++i) {
      branch->leaves.push_back(
          LeafOf((*leaves)[i], where + ".leaves[" + std::to_string(i) + "]", prefix, scenario));
    }
  }
  if (const Json* branches = Find(object, "branches")) {
    if (!branches->is_array()) Fail(where + ".branches", "expected a list");
    branch->branches.resize(branches->size());
    for (std::size_t i = 0; i < branches->size(); ++i) {
      const std::string at = where + ".branches[" + std::to_string(i) + "]";
      const Json& child = (*branches)[i];
      // The child's name is needed for its prefix before the rest of it is read.
      OleString child_prefix;
      // A child without a name gets an empty prefix here, which is never used: BranchOf fails on
      // the missing name before it reads a leaf.
      if (child.is_object() && child.contains("name")) {
        const OleString name = TextOf(child["name"], at + ".name");
        child_prefix = prefix.empty() ? name : prefix + OLECHAR('.') + name;
      }
      BranchOf(child, at, child_prefix, false, scenario, &branch->branches[i]);
    }
  }
}

// Where a move down into `branch` lands: the branch itself, or what its link names.
const Branch* Resolve(const Branch& root, const Branch* branch, int hops) {
  if (!branch->is_link) return branch;
  if (branch->link_target != nullptr) return branch->link_target;
  // `hops` counts links within links. Two links that name each other would recurse without end;
  // past 64 the search gives up. A chain of unresolved links that is as long, but no circle, is
  // refused too.
  if (hops > 64) throw ParseError("link: the links lead round in a circle of links");
  const Branch* at = &root;
  // The path starts at the root, whatever the link's own place, and each step may pass through
  // another link. The first child with a matching name wins. An empty path gives the root itself,
  // so a link can lead back up to a branch that contains it.
  for (const OleString& name : branch->link_path) {
    const Branch* next = nullptr;
    for (const Branch& child : at->branches) {
      if (child.name == name) {
        next = &child;
        break;
      }
    }
    if (next == nullptr) throw ParseError("link: no branch on the path of a link");
    at = Resolve(root, next, hops + 1);
  }
  return at;
}

// Walks the children that each branch owns and doesn't follow targets, so it ends even when a link
// leads back to a branch above it.
void ResolveLinks(const Branch& root, Branch* branch) {
  if (branch->is_link) branch->link_target = Resolve(root, branch, 0);
  for (Branch& child : branch->branches) ResolveLinks(root, &child);
}

// Reads the shape only; no branch or leaf is made here. With depth 3, branches 10 and items 100
// the check below computes 100 * 10 * 10 * 10 = 100000 items.
GenerateShape GenerateOf(const Json& object, const std::string& where) {
  CheckKeys(object, where, {"depth", "branches", "items", "properties", "types"});
  GenerateShape recipe;
  const auto number = [&](const char* key, std::uint32_t fallback) {
    const Json* value = Find(object, key);
    return value == nullptr ? fallback : Unsigned32Of(*value, where + "." + key);
  };
  recipe.depth = number("depth", 1);
  recipe.branches = number("branches", 1);
  recipe.items = number("items", 1);
  recipe.properties = number("properties", 0);
  if (const Json* types = Find(object, "types")) {
    if (!types->is_array()) Fail(where + ".types", "expected a list of type names");
    for (const Json& name : *types) {
      VARTYPE type = 0;
      if (!name.is_string() || !ParseTypeName(name.get<std::string>(), &type) ||
          !(IsIntegerType(type) || IsRealType(type) || type == VT_CY || type == VT_BOOL ||
            type == VT_BSTR)) {
        Fail(where + ".types", "types are plain integer, real, CY, BOOL or BSTR names");
      }
      recipe.types.push_back(type);
    }
  }
  if (recipe.types.empty()) recipe.types.push_back(VT_R8);
  // The item count must stay an exact double and fit the path numbers.
  double items = recipe.items;
  // The limit 9e15 lies just under 2^53 (about 9.007e15), up to which a double holds every
  // integer. The loop stops once the product passes it, so the product can't run up to infinity.
  for (std::uint32_t level = 0; level < recipe.depth && items <= 9e15; ++level)
    items *= recipe.branches;
  if (items > 9e15) Fail(where, "too many items");
  if (recipe.depth > 100000) Fail(where, "too deep");
  if (recipe.properties > 100000) Fail(where, "too many properties");
  return recipe;
}

// A link is asked for its own appearance and not for its target's, which is met where the target
// itself stands in the tree.
bool AnyAppearance(const Branch& branch) {
  if (branch.appears) return true;
  for (const Leaf& leaf : branch.leaves) {
    if (leaf.appears) return true;
  }
  for (const Branch& child : branch.branches) {
    if (AnyAppearance(child)) return true;
  }
  return false;
}

struct StateName {
  const char* name;
  DWORD state;
};
// The numbers are those of the OPC server states. Another state can be given as a number or a hex
// text, say "0x7", to play a server that reports one outside the list.
constexpr StateName kStateNames[] = {
    {"RUNNING", 1},   {"FAILED", 2}, {"NOCONFIG", 3},
    {"SUSPENDED", 4}, {"TEST", 5},   {"COMM_FAULT", 6},
};

ServerState ServerStateOf(const Json& object, const std::string& where) {
  CheckKeys(object, where, {"state", "calls", "ms"});
  ServerState state;
  const Json* given = Find(object, "state");
  if (given == nullptr) Fail(where, "needs \"state\"");
  if (given->is_string() && given->get_ref<const std::string&>().rfind("0x", 0) != 0) {
    bool known = false;
    for (const StateName& entry : kStateNames) {
      if (given->get_ref<const std::string&>() == entry.name) {
        state.state = entry.state;
        known = true;
      }
    }
    if (!known) Fail(where + ".state", "unknown state \"" + given->get<std::string>() + "\"");
  } else {
    state.state = Unsigned32Of(*given, where + ".state");
  }
  const Json* calls = Find(object, "calls");
  const Json* ms = Find(object, "ms");
  // Both may be missing, unlike in AppearanceOf; the defaults of ServerState then hold.
  if (calls != nullptr && ms != nullptr) Fail(where, "give \"calls\" or \"ms\", not both");
  if (calls != nullptr) state.calls = Unsigned32Of(*calls, where + ".calls");
  if (ms != nullptr) state.ms = Unsigned32Of(*ms, where + ".ms");
  return state;
}

void ScenarioOf(const Json& object, Scenario* scenario) {
  const std::string where = "scenario";
  CheckKeys(object, where,
            {"organization", "descriptions", "root", "generate", "chain", "faults", "replicate",
             "server_state"});
  if (const Json* organization = Find(object, "organization")) {
    scenario->organization = Unsigned32Of(*organization, where + ".organization");
  }
  if (const Json* state = Find(object, "server_state")) {
    scenario->server_state = ServerStateOf(*state, where + ".server_state");
  }
  if (const Json* descriptions = Find(object, "descriptions")) {
    if (!descriptions->is_object()) Fail(where + ".descriptions", "expected an object");
    for (auto it = descriptions->begin(); it != descriptions->end(); ++it) {
      const std::string at = where + ".descriptions." + it.key();
      char* end = nullptr;
      const unsigned long long id = std::strtoull(it.key().c_str(), &end, 10);
      // `*end` is 0 only if the number reaches to the end of the key, so "12a" is refused; the
      // upper limit is what fits a DWORD.
      if (it.key().empty() || *end != 0 || id > 0xFFFFFFFFull) Fail(at, "keys are decimal IDs");
      scenario->descriptions[static_cast<DWORD>(id)] = TextOf(it.value(), at);
    }
  }
  if (const Json* faults = Find(object, "faults")) {
    const std::string at = where + ".faults";
    CheckKeys(*faults, at,
              {"CreateInstance", "OleRun", "runnable", "QueryInterface", "QueryOrganization",
               "InterfaceSupportsErrorInfo", "ClientAllocation", "GetStatus", "busy"});
    ServerFaults& f = scenario->faults;
    if (const Json* v = Find(*faults, "CreateInstance"))
      f.create_instance = FaultOf(*v, at + ".CreateInstance");
    if (const Json* v = Find(*faults, "OleRun")) f.ole_run = FaultOf(*v, at + ".OleRun");
    if (const Json* v = Find(*faults, "runnable")) f.runnable = BoolOf(*v, at + ".runnable");
    if (const Json* v = Find(*faults, "QueryInterface")) {
      CheckKeys(*v, at + ".QueryInterface",
                {"IOPCServer", "IOPCBrowseServerAddressSpace", "IOPCItemProperties",
                 "ISupportErrorInfo", "IRunnableObject"});
      for (auto it = v->begin(); it != v->end(); ++it) {
        // CheckKeys lets "comment" pass, but its text is no fault, and QueryFaultOf would refuse
        // it.
        if (it.key() == "comment") continue;
        f.query_interface[it.key()] = QueryFaultOf(it.value(), at + ".QueryInterface." + it.key());
      }
    }
    if (const Json* v = Find(*faults, "QueryOrganization")) {
      f.query_organization = FaultOf(*v, at + ".QueryOrganization");
    }
    if (const Json* v = Find(*faults, "GetStatus")) f.get_status = FaultOf(*v, at + ".GetStatus");
    if (const Json* v = Find(*faults, "busy")) {
      CheckKeys(*v, at + ".busy", {"calls"});
      const Json* calls = Find(*v, "calls");
      if (calls == nullptr) Fail(at + ".busy", "needs \"calls\"");
      f.busy_calls = Unsigned32Of(*calls, at + ".busy.calls");
    }
    if (const Json* v = Find(*faults, "InterfaceSupportsErrorInfo")) {
      const std::string here = at + ".InterfaceSupportsErrorInfo";
      // Either a single status or an object with a status for each interface name. The names
      // aren't compared with a list, so each key is stored as it stands.
      if (v->is_object()) {
        for (auto it = v->begin(); it != v->end(); ++it) {
          f.supports_error_info_by_interface[it.key()] =
              StatusOf(it.value(), here + "." + it.key());
        }
      } else {
        f.supports_error_info = StatusOf(*v, here);
      }
    }
    if (const Json* v = Find(*faults, "ClientAllocation")) {
      const std::string here = at + ".ClientAllocation";
      CheckKeys(*v, here, {"min_bytes", "after"});
      const Json* min_bytes = Find(*v, "min_bytes");
      if (min_bytes == nullptr) Fail(here, "needs \"min_bytes\"");
      f.client_allocation_min_bytes = Unsigned32Of(*min_bytes, here + ".min_bytes");
      if (f.client_allocation_min_bytes == 0) Fail(here + ".min_bytes", "must be at least 1");
      if (const Json* after = Find(*v, "after")) {
        f.client_allocation_after = Unsigned32Of(*after, here + ".after");
      }
    }
  }
  // Each comparison counts as 1 or 0. The sum may be 0, and the scenario then keeps its default
  // root.
  const int spaces = (Find(object, "root") != nullptr) + (Find(object, "generate") != nullptr) +
                     (Find(object, "chain") != nullptr);
  if (spaces > 1) Fail(where, "give one of \"root\", \"generate\" and \"chain\"");
  if (const Json* replicate = Find(object, "replicate")) {
    if (Find(object, "generate") != nullptr || Find(object, "chain") != nullptr) {
      Fail(where + ".replicate", "replicates the \"root\" tree only");
    }
    scenario->replicate = Unsigned32Of(*replicate, where + ".replicate");
    if (scenario->replicate == 0) Fail(where + ".replicate", "must be at least 1");
  }
  if (const Json* root = Find(object, "root")) {
    BranchOf(*root, where + ".root", OleString(), true, *scenario, &scenario->root);
    // The targets are raw pointers into this tree. From now on no vector of branches may grow or
    // be rebuilt, and a copied Scenario would still point into the old one. The Scenario is on the
    // heap already, so passing on its unique_ptr moves nothing.
    ResolveLinks(scenario->root, &scenario->root);
    scenario->has_appearances = AnyAppearance(scenario->root);
  } else if (const Json* generate = Find(object, "generate")) {
    scenario->generate = GenerateOf(*generate, where + ".generate");
  } else if (const Json* chain = Find(object, "chain")) {
    // A chain is a generated tree with one branch on each level: "chain": 500 gives depth 500.
    // GenerateOf isn't called, so the depth limit is repeated here; the item count needs no check,
    // as 1 * 1 * ... stays 1.
    GenerateShape recipe;
    recipe.depth = Unsigned32Of(*chain, where + ".chain");
    if (recipe.depth > 100000) Fail(where + ".chain", "too deep");
    recipe.branches = 1;
    recipe.items = 1;
    recipe.types.push_back(VT_R8);
    scenario->generate = recipe;
  }
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Through the C run time rather than a stream: a stream would take exhausted memory for a read
// error and hand back part of the file.
bool ReadFile(const std::string& path, std::string* text) {
  const std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  char buffer[16 * 1024];
  std::size_t length;
  // A count of 0 can mean the end of the file or an error, which ferror tells apart below. On an
  // error `text` may already hold part of the file; the callers drop it.
  while ((length = std::fread(buffer, 1, sizeof buffer, file.get())) != 0) {
    text->append(buffer, length);
  }
  return std::ferror(file.get()) == 0;
}

// "base" names another scenario file, relative to the folder of `path`: its keys stand wherever
// this object does not give them (top level only), so that one address space can be served in
// another way, flat say, without a second copy of it.
Json WithBase(Json object, const std::string& path) {
  auto base = object.find("base");
  if (base == object.end()) return object;
  const std::string where = "scenario.base";
  if (!base->is_string()) Fail(where, "expected a file name");
  const std::string name = base->get<std::string>();
  // With `path` "scenarios/flat.json" and base "demo.json" the file read is "scenarios/demo.json";
  // both kinds of slash count. Without a slash in `path` the name is used alone.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string base_path =
      (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + name;
  std::string text;
  if (!ReadFile(base_path, &text)) Fail(where, "cannot read " + name);
  Json merged = Json::parse(text);
  if (!merged.is_object()) Fail(where, name + " is not a scenario object");
  if (merged.contains("base")) Fail(where, name + " has a base of its own");
  object.erase(base);
  // Whole keys are replaced and not merged: a "faults" here drops all faults of the base. A base
  // with "root" under an object with "generate" ends up with both and is refused by ScenarioOf.
  for (auto it = object.begin(); it != object.end(); ++it) merged[it.key()] = it.value();
  return merged;
}

// Parses a scenario; a "base" key is allowed only when the text was read from `path`.
std::unique_ptr<Scenario> ParseScenarioIn(const std::string& json_text, const std::string* path,
                                          std::string* error) {
  auto scenario = std::make_unique<Scenario>();
  // Exceptions other than the two kinds caught below, std::bad_alloc for one, pass through to the
  // caller. On a failure the half-filled Scenario goes with its unique_ptr.
  try {
    Json object = Json::parse(json_text);
    if (path != nullptr && object.is_object()) object = WithBase(std::move(object), *path);
    ScenarioOf(object, scenario.get());
  } catch (const ParseError& failure) {
    *error = failure.what();
    return nullptr;
  } catch (const nlohmann::json::exception& failure) {
    *error = std::string("not JSON: ") + failure.what();
    return nullptr;
  }
  return scenario;
}

}  // namespace

// Takes parts joined by "|", each a name from kTypeNames or a number as C writes it, and ORs them:
// "R8|ARRAY" is 0x0005 | 0x2000 = 0x2005. Returns false, with `type` untouched, for an unknown
// name, an empty part or a number above 0xFFFF.
bool ParseTypeName(const std::string& name, VARTYPE* type) {
  VARTYPE result = 0;
  std::size_t start = 0;
  // `<=` lets an empty last part be seen, so "I4|" fails instead of passing as "I4".
  while (start <= name.size()) {
    std::size_t end = name.find('|', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    bool found = false;
    for (const TypeName& entry : kTypeNames) {
      if (part == entry.name) {
        result |= entry.type;
        found = true;
        break;
      }
    }
    if (!found) {
      char* stop = nullptr;
      const unsigned long number = part.empty() ? 0x10000 : std::strtoul(part.c_str(), &stop, 0);
      if (part.empty() || *stop != 0 || number > 0xFFFF) return false;
      result |= static_cast<VARTYPE>(number);
    }
    start = end + 1;
  }
  *type = result;
  return true;
}

// For text that comes with no path, and so has no folder in which a "base" could be looked up: the
// key then stays in the object, and ScenarioOf reports it as unknown.
std::unique_ptr<Scenario> ParseScenario(const std::string& json_text, std::string* error) {
  return ParseScenarioIn(json_text, nullptr, error);
}

// Returns null with a message in `error` when the file can't be read or parsed. The path goes on
// to the parser so that "base" is looked up beside this file.
std::unique_ptr<Scenario> LoadScenario(const std::string& path, std::string* error) {
  std::string text;
  if (!ReadFile(path, &text)) {
    *error = "cannot read the scenario file";
    return nullptr;
  }
  return ParseScenarioIn(text, &path, error);
}

}  // namespace sim
