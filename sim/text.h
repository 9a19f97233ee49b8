// Text helpers of the simulation server: UTF-8 from scenario files to the UTF-16 that COM
// carries, and the quoted form in which the call trace shows texts.
#ifndef TAGSIFT_SIM_TEXT_H_
#define TAGSIFT_SIM_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com.h"

namespace sim {

// Converts UTF-8 to UTF-16 units. A malformed sequence becomes U+FFFD; NULs are kept.
OleString Utf8ToOle(std::string_view utf8);

// The units of a NUL-terminated text, or of `length` units when the text holds NULs.
std::size_t OleLength(const OLECHAR* text);

// Appends `text` quoted as the trace writes it: "..." with \t \r \n \\ \" \0 and \uXXXX for
// every other unit outside 0x20..0x7E; `null` for a null pointer.
void AppendQuoted(const OLECHAR* text, std::size_t length, std::string* out);
void AppendQuoted(const OLECHAR* text, std::string* out);

// Appends a status as eight upper-case hexadecimal digits.
void AppendStatus(HRESULT status, std::string* out);

// Appends a decimal number in UTF-16.
void AppendDecimal(std::uint64_t number, OleString* out);

// Reads a name of the form "<prefix><number>" (an ASCII prefix, then at most 19 decimal digits
// without a sign or leading zeros) from the `length` units of `text`; false for any other text.
bool ParseNumberedName(const OLECHAR* text, std::size_t length, const char* prefix,
                       std::uint64_t* number);

// Replaces `name` with "<prefix><number>".
void NumberedName(const char* prefix, std::uint64_t number, OleString* name);

// Compares a NUL-terminated argument with a text that may hold NULs (which never matches).
bool SameText(const OLECHAR* argument, const OleString& text);

}  // namespace sim

#endif  // TAGSIFT_SIM_TEXT_H_
