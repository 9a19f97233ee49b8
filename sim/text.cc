/*
 * Decodes UTF-8 into UTF-16, renders UTF-16 as printable ASCII, and writes and reads numbered
 * names. The functions share no state, so they can be called in any order; results are returned or
 * go to a string the caller owns. The quoting, status and decimal functions append and leave
 * earlier content alone, while NumberedName clears its target first.
 */
#include "sim/text.h"

namespace sim {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendCodePoint(char32_t point, OleString* out) {
  if (point < 0x10000) {
    out->push_back(static_cast<OLECHAR>(point));
  } else {
    // Splits the 20 bits left into a surrogate pair: U+1F600 leaves 0xF600, giving 0xD800 + 0x3D =
    // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    point -= 0x10000;
    out->push_back(static_cast<OLECHAR>(0xD800 + (point >> 10)));
    out->push_back(static_cast<OLECHAR>(0xDC00 + (point & 0x3FF)));
  }
}

}  // namespace

OleString Utf8ToOle(std::string_view utf8) {
  OleString out;
  // The byte count is an upper bound: no sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    int extra = 0;
    char32_t point = 0;
    // Smallest code point that needs this many bytes; C0 AF decodes to 0x2F, below 0x80, and is
    // refused as overlong.
    char32_t minimum = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, point = lead & 0x07, minimum = 0x10000;
    } else {
      out.push_back(static_cast<OLECHAR>(kReplacement));
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // Stops at the first byte that is not a continuation, so that byte is decoded afresh: E2 82 41
    // gives U+FFFD, then "A".
    for (; j <= i + extra && j < utf8.size(); ++j) {
      const unsigned char next = static_cast<unsigned char>(utf8[j]);
      if ((next & 0xC0) != 0x80) break;
      point = (point << 6) | (next & 0x3F);
    }
    if (j != i + 1 + extra || point < minimum || point > 0x10FFFF ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      out.push_back(static_cast<OLECHAR>(kReplacement));
      i = j;
      continue;
    }
    AppendCodePoint(point, &out);
    i = j;
  }
  return out;
}

std::size_t OleLength(const OLECHAR* text) {
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

void AppendQuoted(const OLECHAR* text, std::size_t length, std::string* out) {
  if (text == nullptr) {
    out->append("null");
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('"');
  for (std::size_t i = 0; i < length; ++i) {
    // Going through 16 bits keeps the value within four hexadecimal digits.
    const unsigned unit = static_cast<std::uint16_t>(text[i]);
    switch (unit) {
      case '\t':
        out->append("\\t");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '"':
        out->append("\\\"");
        break;
      case 0:
        out->append("\\0");
        break;
      default:
        if (unit >= 0x20 && unit <= 0x7E) {
          out->push_back(static_cast<char>(unit));
        } else {
          out->append("\\u");
          for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(unit >> shift) & 0xF]);
        }
    }
  }
  out->push_back('"');
}

void AppendQuoted(const OLECHAR* text, std::string* out) {
  // OleLength reads through its pointer, so null has to be caught before it.
  AppendQuoted(text, text == nullptr ? 0 : OleLength(text), out);
}

void AppendStatus(HRESULT status, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::uint32_t bits = static_cast<std::uint32_t>(status);
  for (int shift = 28; shift >= 0; shift -= 4) out->push_back(kHex[(bits >> shift) & 0xF]);
}

void AppendDecimal(std::uint64_t number, OleString* out) {
  // Room for the largest 64-bit value, 18446744073709551615, which has 20 digits.
  OLECHAR digits[20];
  int count = 0;
  // Digits come out lowest first and are copied back in reverse; testing at the end lets 0 produce
  // one digit.
  do {
    digits[count++] = static_cast<OLECHAR>(u'0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) out->push_back(digits[--count]);
}

// Writes `number` only on success.
bool ParseNumberedName(const OLECHAR* text, std::size_t length, const char* prefix,
                       std::uint64_t* number) {
  std::size_t start = 0;
  for (; prefix[start] != 0; ++start) {
    if (start >= length || text[start] != static_cast<OLECHAR>(prefix[start])) return false;
  }
  const std::size_t digits = length - start;
  // Nineteen nines still fit in 64 bits, so the loop below cannot overflow. "0" passes but "01"
  // does not, giving each number one spelling.
  if (digits == 0 || digits > 19 || (text[start] == u'0' && digits > 1)) return false;
  std::uint64_t value = 0;
  for (std::size_t i = start; i < length; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - u'0');
  }
  *number = value;
  return true;
}

void NumberedName(const char* prefix, std::uint64_t number, OleString* name) {
  name->clear();
  for (; *prefix != 0; ++prefix) name->push_back(static_cast<OLECHAR>(*prefix));
  AppendDecimal(number, name);
}

bool SameText(const OLECHAR* argument, const OleString& text) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    // A shorter argument differs at its terminator, so nothing past it is read.
    if (argument[i] != text[i] || text[i] == 0) return false;
  }
  return argument[i] == 0;
}

}  // namespace sim
