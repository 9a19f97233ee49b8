// The texts that VariantChangeType writes when it turns a scalar value into a string with flags
// 0 in the en-US locale, the one locale this substitute knows. All of them are ASCII.
//
// These are the Windows forms, not the C library's: reals keep 7 (float) or 15 (double)
// significant digits, rounded half away from zero, and switch to an exponent ("1E+20") as
// Windows does; negative zero is "0", NaN "NAN" or "-NAN(IND)", currency drops its
// trailing zeros, dates are "M/D/YYYY h:mm:ss AM" with the date left out on day zero and the
// time left out at midnight, booleans are numbers (-1 and 0; any other value as the number it
// is, since the platform writes a VARIANT_BOOL as a 16-bit integer).
#ifndef TAGSIFT_PLATFORM_POSIX_VARIANT_TEXT_H_
#define TAGSIFT_PLATFORM_POSIX_VARIANT_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com.h"

// The text of a number or a date, held in place: VariantChangeType makes one for nearly every
// value of an export, and a heap block for each would cost more than the digits do.
struct ShortText {
  // The longest are a real's "-1.23456789012345E-308" and a date's "12/31/9999 11:59:59 PM".
  static constexpr std::size_t kCapacity = 32;
  char data[kCapacity];
  std::size_t size = 0;

  std::string_view view() const { return {data, size}; }
};

ShortText SignedText(std::int64_t value);
ShortText UnsignedText(std::uint64_t value);
// The significant digits of a float's and a double's text.
constexpr int kSingleDigits = 7;
constexpr int kDoubleDigits = 15;
ShortText SingleText(float value);
ShortText DoubleText(double value);
// A real with `count` significant digits: SingleText is RealText(value, kSingleDigits).
ShortText RealText(double value, int count);
// `units` counts ten-thousandths, as a CY holds them.
ShortText CurrencyText(std::int64_t units);
// A scale beyond 28 is written out too (a scale of 29 is "0.00000000000000000000000000001"), so
// the text may be far longer than any other.
std::string DecimalText(const DECIMAL& value);
// Fails for a date outside the range that the platform accepts (the days of the years 100 to
// 9999; a time late on 9999-12-31 may still round into 1/1/10000), and leaves `text` alone then.
bool DateText(DATE date, ShortText* text);
ShortText BoolText(VARIANT_BOOL value);

// VariantChangeType writes the commonest values of all, integers and whole reals, straight into
// its string (decimal_digits.h), with no text in between to widen unit by unit.
//
// Whether the real text of `value` with `count` significant digits is its digits alone, after a
// '-' for a negative value: a whole number below 10^count, zero of either sign among them
// ("0"). Then `*whole` is its magnitude.
bool IsShortWhole(double value, int count, std::uint64_t* whole);

#endif  // TAGSIFT_PLATFORM_POSIX_VARIANT_TEXT_H_
