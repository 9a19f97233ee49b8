/*
 * Turns single JSON values of a scenario into the types the parser works with, and refuses
 * whatever has the wrong shape. A reader either returns a converted value or leaves through Fail,
 * which throws a ParseError with the place in front, so callers have no result to check.
 * Unsigned32Of and StatusOf both take IntegerOf's 64 bits and narrow them after a range test of
 * their own.
 */
#include <limits>

#include "sim/scenario_parse.h"
#include "sim/text.h"

namespace sim {
namespace parse {

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw ParseError(where + ": " + what);
}

void CheckKeys(const Json& object, const std::string& where,
               std::initializer_list<const char*> allowed) {
  if (!object.is_object()) Fail(where, "expected an object");
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = it.key() == "comment";
    for (const char* key : allowed) known = known || it.key() == key;
    if (!known) Fail(where, "unknown key \"" + it.key() + "\"");
  }
}

// The pointer leads into `object` and holds only as long as that does. A key whose value is null
// gives a pointer to a JSON null, so a caller can tell it from an absent key.
const Json* Find(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

OleString TextOf(const Json& value, const std::string& where) {
  if (value.is_string()) return Utf8ToOle(value.get_ref<const std::string&>());
  if (value.is_object() && value.size() == 1 && value.contains("utf16")) {
    const Json& units = value["utf16"];
    if (!units.is_array()) Fail(where, "utf16 must be a list of code units");
    OleString text;
    for (const Json& unit : units) {
      // A number beyond the signed 64-bit range turns negative in the conversion and fails here
      // too.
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

NullableText NullableTextOf(const Json& value, const std::string& where) {
  if (value.is_null()) return std::nullopt;
  return TextOf(value, where);
}

// A hex string ("0x1F") or an integer, as 64 bits.
std::int64_t IntegerOf(const Json& value, const std::string& where) {
  // Must come before the next test, which is also true for unsigned numbers: 18446744073709551615
  // keeps its bits and becomes -1.
  if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    bool negative = !text.empty() && text[0] == '-';
    std::size_t start = negative ? 1 : 0;
    // At least one digit must follow the prefix, so "0x" alone ends in the last Fail; setting bit
    // 0x20 lets "0X" pass as well.
    if (text.size() > start + 2 && text[start] == '0' && (text[start + 1] | 0x20) == 'x') {
      std::uint64_t bits = 0;
      for (std::size_t i = start + 2; i < text.size(); ++i) {
        const char c = text[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        // The difference counts the digits already read, so a 17th is refused, leading zeros
        // included: sixteen fill `bits`.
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

HRESULT StatusOf(const Json& value, const std::string& where) {
  const std::int64_t number = IntegerOf(value, where);
  // The range spans the signed and the unsigned spelling: -2147467259 and 0x80004005 end as the
  // same HRESULT.
  if (number < std::numeric_limits<std::int32_t>::min() || number > 0xFFFFFFFFll) {
    Fail(where, "a status is a 32-bit number");
  }
  return static_cast<HRESULT>(static_cast<std::uint32_t>(number));
}

bool BoolOf(const Json& value, const std::string& where) {
  if (!value.is_boolean()) Fail(where, "expected true or false");
  return value.get<bool>();
}

}  // namespace parse
}  // namespace sim
