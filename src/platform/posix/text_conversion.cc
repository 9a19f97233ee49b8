// MultiByteToWideChar for the code pages this substitute has: the ANSI code page is UTF-8.
#include <cstring>

#include "platform/com.h"

namespace {

constexpr DWORD kErrorOnInvalid = 0x08;  // MB_ERR_INVALID_CHARS
constexpr char16_t kReplacement = 0xFFFD;

bool IsUtf8CodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// Decodes one code point at `text[*at]` and moves past it. An ill-formed sequence yields -1 and
// moves past its maximal valid prefix (at least one byte): one U+FFFD for each, as Unicode
// recommends and Windows does.
long DecodeOne(const unsigned char* text, std::size_t length, std::size_t* at) {
  unsigned char lead = text[*at];
  ++*at;
  if (lead < 0x80) return lead;
  int trail;
  long code;
  unsigned char low = 0x80, high = 0xBF;  // the range of the first trail byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2, code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3, code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 0; i < trail; ++i) {
    if (*at >= length) return -1;
    unsigned char byte = text[*at];
    if (byte < (i == 0 ? low : 0x80) || byte > (i == 0 ? high : 0xBF)) return -1;
    code = (code << 6) | (byte & 0x3F);
    ++*at;
  }
  return code;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength,
                        LPWSTR destination, int destinationLength) {
  if (!IsUtf8CodePage(codePage) || (flags & ~kErrorOnInvalid) != 0) return 0;
  if (source == nullptr || sourceLength == 0 || sourceLength < -1 || destinationLength < 0 ||
      (destination == nullptr && destinationLength > 0)) {
    return 0;
  }
  // -1: the text up to and including its terminator.
  std::size_t length =
      sourceLength == -1 ? std::strlen(source) + 1 : static_cast<std::size_t>(sourceLength);
  const auto* text = reinterpret_cast<const unsigned char*>(source);

  std::size_t written = 0;
  auto put = [&](char16_t unit) {
    if (destinationLength > 0 && written < static_cast<std::size_t>(destinationLength)) {
      destination[written] = unit;
    }
    ++written;
  };
  for (std::size_t at = 0; at < length;) {
    long code = DecodeOne(text, length, &at);
    if (code < 0) {
      if ((flags & kErrorOnInvalid) != 0) return 0;
      put(kReplacement);
    } else if (code > 0xFFFF) {
      code -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (code >> 10)));
      put(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      put(static_cast<char16_t>(code));
    }
    if (written > static_cast<std::size_t>(INT32_MAX)) return 0;
  }
  // Too small a buffer is a failure, not a truncation.
  if (destinationLength > 0 && written > static_cast<std::size_t>(destinationLength)) return 0;
  return static_cast<int>(written);
}
