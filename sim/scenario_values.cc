// Types and values of the scenario format.
#include <cmath>
#include <cstring>
#include <limits>

#include "sim/scenario_parse.h"

namespace sim {
namespace parse {
namespace {

struct TypeName {
  const char* name;
  VARTYPE type;
};
// The flag bits VECTOR, ARRAY and BYREF stand among the base types, so that ParseTypeName can look
// up each part of "ARRAY|I4" in this one table. Names match whole and in this exact case.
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

}  // namespace

// Expects a tag without flags: VT_ARRAY | VT_I4 matches no case and gives false. GenerateOf relies
// on that to refuse such tags. CY and BOOL are left out, so callers that want them test for them
// separately.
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

// A DATE is stored as a double, so it is read and kept the same way as an R8.
bool IsRealType(VARTYPE base) { return base == VT_R4 || base == VT_R8 || base == VT_DATE; }

namespace {

// The base types whose values a scenario writes as "value" (the others carry raw "data").
bool IsValueType(VARTYPE base) {
  // EMPTY, NULL and UNKNOWN belong here although they take no value: ParseBaseValue accepts them
  // when the value is absent or null.
  return IsIntegerType(base) || IsRealType(base) || base == VT_CY || base == VT_DECIMAL ||
         base == VT_BOOL || base == VT_BSTR || base == VT_EMPTY || base == VT_NULL ||
         base == VT_UNKNOWN || base == VT_DISPATCH || base == VT_VARIANT;
}

// Tags whose data bytes hold a pointer that VariantClear would follow: raw data is refused.
bool HoldsPointer(VARTYPE type) {
  const VARTYPE base = type & VT_TYPEMASK;
  // Either flag is enough by itself, whatever the base type. DECIMAL is in the list because its
  // fields need more room than the single integer that raw data supplies.
  return (type & (VT_ARRAY | VT_BYREF)) != 0 || base == VT_BSTR || base == VT_UNKNOWN ||
         base == VT_DISPATCH || base == VT_RECORD || base == VT_VARIANT || base == VT_DECIMAL;
}

// JSON numbers cannot express infinities or NaN, and a bare -0 is read as an integer, which loses
// its sign; hence the four texts.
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
  const auto field = [&](const char* key, std::int64_t max) -> std::int64_t {
    const Json* given = Find(value, key);
    if (given == nullptr) return 0;
    const std::int64_t number = IntegerOf(*given, where + "." + key);
    // A max of 0 means no range check. It is used for lo64, whose 64 bits are taken as they come:
    // -1 sets all of them.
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
    // Multiplies the 96-bit number by ten and adds the digit, word by word from the low end. The
    // product of one word fits 64 bits, and the carry into the next is at most 9. For "-12.345"
    // the low word goes 1, 12, 123, 1234, 12345 while the scale ends at 3.
    std::uint64_t carry = static_cast<std::uint64_t>(text[i] - '0');
    for (std::uint32_t& word : words) {
      const std::uint64_t product = static_cast<std::uint64_t>(word) * 10 + carry;
      word = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    // A carry out of the third word means the number needs more than 96 bits:
    // 79228162514264337593543950335 still fits, and one more does not.
    if (carry != 0) Fail(where, "decimal text out of range \"" + text + "\"");
    ++digits;
    if (point) ++decimal.scale;
  }
  // Without a digit, texts such as "", "-" and "." end here, while ".5" and "5." are accepted.
  // Trailing zeros count, so "1.50" is the mantissa 150 with scale 2.
  if (digits == 0 || decimal.scale > 28) Fail(where, "bad decimal text \"" + text + "\"");
  decimal.Lo32 = words[0];
  decimal.Mid32 = words[1];
  decimal.Hi32 = words[2];
  return decimal;
}

void ParseBaseValue(VARTYPE base, const Json* value, const std::string& where, ValueRecipe* recipe);

// Fills `kept` with the base value that a VT_BYREF value points at.
std::shared_ptr<VARIANT> KeepValue(const ValueRecipe& base) {
  // The deleter runs VariantClear before it frees the memory, which releases the BSTR stored
  // below. The other cases leave the tag VT_EMPTY, so for them there is nothing to release.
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
      v.vt = VT_BSTR;
      if (base.text) {
        // The length is passed explicitly, so a text with embedded zero characters is kept whole.
        v.bstrVal = SysAllocStringLen(base.text->data(), static_cast<UINT>(base.text->size()));
      }
      break;
    case VT_DECIMAL:
      // The order matters: assigning decVal overwrites the tag's bytes, so the tag must be set
      // after it. Setting it leaves the scale, sign and mantissa alone.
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
      // Any nonzero integer becomes VARIANT_TRUE here, so a BYREF BOOL written as 5 points at -1.
      v.boolVal = base.integer != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    default:
      // For example 300 is stored as the bytes 2C 01 followed by zeros, so an I2 or an I4
      // reference both read 300.
      v.llVal = base.integer;  // little-endian: each width finds its bytes at the start
  }
  return kept;
}

ValueRecipe ExplicitValueOf(const Json& object, const std::string& where);

// A reference to a VARIANT (any value, itself a reference too), or to an object (a dispatch
// object with its value property): the scenario keeps the storage it points at, which each
// hand-out fills afresh (MakeVariant).
ValueRecipe ReferenceOf(VARTYPE vt, const Json* value, const std::string& where) {
  ValueRecipe referent;
  if ((vt & VT_TYPEMASK) == VT_VARIANT) {
    // Tested here because ValueOf needs a value to read. The object types go through
    // ParseBaseValue, which accepts a missing value.
    if (value == nullptr) Fail(where, "this type needs a \"value\"");
    referent = ValueOf(*value, where + ".value");
  } else {
    ParseBaseValue(vt & VT_TYPEMASK, value, where, &referent);
  }
  ValueRecipe recipe;
  recipe.vt = vt;
  recipe.referent = std::make_shared<const ValueRecipe>(std::move(referent));
  recipe.kept = std::shared_ptr<VARIANT>(new VARIANT, [](VARIANT* variant) {
    VariantClear(variant);
    delete variant;
  });
  std::memset(recipe.kept.get(), 0, sizeof(VARIANT));
  VariantInit(recipe.kept.get());
  return recipe;
}

}  // namespace

// Picks the type from the JSON form, and the order of the tests matters. An object with "utf16" is
// a text and must be caught before objects in general, and integers before numbers, since
// is_number holds for both. So 5 becomes a VT_I4 and 5.0 a VT_R8.
ValueRecipe ValueOf(const Json& value, const std::string& where) {
  ValueRecipe recipe;
  if (value.is_string() || (value.is_object() && value.contains("utf16"))) {
    recipe.vt = VT_BSTR;
    recipe.text = TextOf(value, where);
  } else if (value.is_boolean()) {
    recipe.vt = VT_BOOL;
    // -1 is VARIANT_TRUE, which has all 16 bits set.
    recipe.integer = value.get<bool>() ? -1 : 0;
  } else if (value.is_number_integer()) {
    const std::int64_t number = IntegerOf(value, where);
    // 2147483647 passes, while 2147483648 needs the explicit form with a wider type.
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
    // JSON null and a bare list end here; an array value has to name its element type through
    // "vt".
    Fail(where, "expected a value (text, number, true/false or {\"vt\": ...})");
  }
  return recipe;
}

namespace {

// Reads a value for a tag without flags. A null `value` pointer means the key was absent; types
// that need a value refuse that through `require`, while DISPATCH, UNKNOWN, EMPTY and NULL accept
// it.
void ParseBaseValue(VARTYPE base, const Json* value, const std::string& where,
                    ValueRecipe* recipe) {
  recipe->vt = base;
  const auto require = [&]() -> const Json& {
    if (value == nullptr) Fail(where, "this type needs a \"value\"");
    return *value;
  };
  // A CY is written as its stored integer, which counts ten-thousandths: 12345 means 1.2345.
  if (IsIntegerType(base) || base == VT_CY) {
    recipe->integer = IntegerOf(require(), where);
  } else if (IsRealType(base)) {
    recipe->real = RealOf(require(), where);
  } else if (base == VT_DECIMAL) {
    recipe->decimal = DecimalOf(require(), where);
  } else if (base == VT_BOOL) {
    const Json& v = require();
    // An integer is kept as written, so a scenario can give a BOOL that is neither 0 nor -1.
    recipe->integer = v.is_boolean() ? (v.get<bool>() ? -1 : 0) : IntegerOf(v, where);
  } else if (base == VT_BSTR) {
    recipe->text = NullableTextOf(require(), where);
  } else if (base == VT_VARIANT) {
    // An element of a VARIANT array: a value of its own.
    ValueRecipe inner = ValueOf(require(), where);
    // The inner recipe replaces *recipe whole, including the tag set above, so the element carries
    // the type of its own value and not VT_VARIANT.
    if (inner.vt & (VT_ARRAY | VT_BYREF)) Fail(where, "a VARIANT element holds a plain value");
    *recipe = std::move(inner);
  } else if (base == VT_DISPATCH && value != nullptr && !value->is_null()) {
    // The object's value property.
    recipe->referent = std::make_shared<const ValueRecipe>(ValueOf(*value, where + ".value"));
  } else if (value != nullptr && !value->is_null()) {
    Fail(where, "this type takes no value");
  }
}

// Reads the {"vt": ...} form. The tag is split into base type and flags, which choose one of four
// ways: raw data, an array, a reference or a plain value. It and ValueOf call each other, so
// values can nest.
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
  // "ARRAY|I4" is 0x2003, which splits into base 3 and flags 0x2000.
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
    // From here on the fields pass as an ordinary value; DecimalOf recognises the object and hands
    // it to RawDecimalOf.
    value = decimal;
  }
  // At most one flag may be set, and it must be ARRAY or BYREF. "ARRAY|BYREF|I4" is therefore not
  // named, and HoldsPointer then refuses it as raw data.
  const bool named = IsValueType(base) && (flags == 0 || flags == VT_ARRAY || flags == VT_BYREF);
  // Giving "data" selects the raw form even for a named type such as I4.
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
    // Elements are parsed with the base type, so the ARRAY flag stays on the outer recipe. An
    // empty list gives an array with no elements.
    for (std::size_t i = 0; i < value->size(); ++i) {
      ValueRecipe element;
      ParseBaseValue(base, &(*value)[i], where + "[" + std::to_string(i) + "]", &element);
      recipe.elements.push_back(std::move(element));
    }
    return recipe;
  }
  if (flags == VT_BYREF) {
    if (base == VT_EMPTY || base == VT_NULL) Fail(where, "BYREF is for values");
    // These bases need a recipe for what they point at, so ReferenceOf keeps one. For the
    // remaining types KeepValue can fill the storage at once.
    if (base == VT_VARIANT || base == VT_DISPATCH || base == VT_UNKNOWN) {
      return ReferenceOf(vt, value, where);
    }
    ValueRecipe target;
    ParseBaseValue(base, value, where, &target);
    recipe.vt = vt;
    recipe.kept = KeepValue(target);
    return recipe;
  }
  // BYREF and ARRAY have returned by now, so a VARIANT that gets here stands alone.
  if (base == VT_VARIANT) Fail(where, "VARIANT only as an array element type");
  ParseBaseValue(base, value, where, &recipe);
  return recipe;
}

}  // namespace

// Joins the parts between '|' with a bitwise or: "ARRAY|I4" gives 0x2000 | 3 = 0x2003. A part may
// also be a number, so "0x2003" gives the same tag. On failure *type is left untouched.
bool ParseTypeName(const std::string& name, VARTYPE* type) {
  VARTYPE result = 0;
  std::size_t start = 0;
  // The test includes start == size, so an empty name or a trailing '|' still yields an empty
  // part, which is refused below. After the last part, start is size + 1 and the loop ends.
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
      // The empty test must come first, because `stop` is still null for an empty part. A
      // character left over after the number, as in "3x", refuses the name.
      if (part.empty() || *stop != 0 || number > 0xFFFF) return false;
      result |= static_cast<VARTYPE>(number);
    }
    start = end + 1;
  }
  *type = result;
  return true;
}

}  // namespace parse
}  // namespace sim
