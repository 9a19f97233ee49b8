#include "platform/posix/variant_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/calendar.h"
#include "platform/posix/decimal_digits.h"

namespace {

void Append(ShortText* text, char c) { text->data[text->size++] = c; }

void Append(ShortText* text, const char* chars, std::size_t count) {
  std::memcpy(text->data + text->size, chars, count);
  text->size += count;
}

void AppendZeros(ShortText* text, std::size_t count) {
  std::memset(text->data + text->size, '0', count);
  text->size += count;
}

// The digits are written from the last one back, straight into place.
void AppendNumber(ShortText* text, std::uint64_t value) {
  text->size += DigitCount(value);
  WriteDigitsBefore(value, text->data + text->size);
}

}  // namespace

ShortText SignedText(std::int64_t value) {
  ShortText text;
  if (value < 0) Append(&text, '-');
  AppendNumber(&text, Magnitude(value));
  return text;
}

ShortText UnsignedText(std::uint64_t value) {
  ShortText text;
  AppendNumber(&text, value);
  return text;
}

namespace {

// A real rounded to at most 15 significant digits: the digits without trailing zeros, and the
// decimal exponent of the first.
struct RoundedReal {
  char digits[16];
  std::size_t size;
  int exponent;
};

// The decimal exponent that std::to_chars writes after the 'e' at `mark`: a sign, then at least
// two digits, up to `end`.
int ExponentAt(const char* mark, const char* end) {
  int exponent = 0;
  for (const char* p = mark + 2; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  return mark[1] == '-' ? -exponent : exponent;
}

// `magnitude` (finite, above zero) rounded to `count` significant digits. The platform rounds a
// tie away from zero, where the C library and std::to_chars round it to even (251835913.2578125
// is "251835913.257813" on Windows, "...257812" from %.15G), so the digits are rounded here:
// from two more correctly rounded digits, or, when those two are exactly "50", from the exact
// expansion, which only then tells a tie from a near one. (Two more digits that read "50" can
// come from "49" and a carry too; no other pair misleads.)
RoundedReal Round(double magnitude, int count) {
  // Every double has a finite expansion of at most 767 significant digits. The text is
  // "d.ddd...e+xx": its digits text[0] and text[2...], its exponent after the 'e'.
  constexpr int kExactPrecision = 800;
  char text[kExactPrecision + 16];
  const char* end =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, count + 1)
          .ptr;
  if (text[count + 1] == '5' && text[count + 2] == '0') {
    end = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific,
                        kExactPrecision)
              .ptr;
  }
  const char* mark = end - 4;  // the exponent has two or three digits
  if (*mark != 'e') --mark;
  RoundedReal real;
  real.exponent = ExponentAt(mark, end);
  real.digits[0] = text[0];
  std::memcpy(real.digits + 1, text + 2, count - 1);
  real.size = static_cast<std::size_t>(count);
  if (text[count + 1] >= '5') {
    int i = count - 1;
    while (i >= 0 && real.digits[i] == '9') real.digits[i--] = '0';
    if (i >= 0) {
      ++real.digits[i];
    } else {
      real.digits[0] = '1';  // the rest are zeros already
      ++real.exponent;
    }
  }
  while (real.size > 1 && real.digits[real.size - 1] == '0') --real.size;
  return real;
}

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace

// The platform's general form (the C library's %G, but for the rounding of ties): positional
// when the decimal exponent lies in [-4, count), else one digit, the others after the point
// and "E+xx"/"E-xx"; no trailing zeros. Negative zero loses its sign; NaN is named as the
// platform's C library names it ("NAN", and "-NAN(IND)" whenever the sign bit is set, whatever
// the payload).
ShortText RealText(double value, int count) {
  ShortText text;
  if (std::isnan(value)) {
    if (std::signbit(value)) {
      Append(&text, "-NAN(IND)", 9);
    } else {
      Append(&text, "NAN", 3);
    }
    return text;
  }
  if (value < 0) Append(&text, '-');
  // Whole numbers of up to `count` digits, the commonest reals of all, are exact as they are.
  std::uint64_t short_whole = 0;
  if (IsShortWhole(value, count, &short_whole)) {
    AppendNumber(&text, short_whole);
    return text;
  }
  const double magnitude = std::fabs(value);
  if (std::isinf(value)) {
    Append(&text, "INF", 3);
    return text;
  }

  const RoundedReal real = Round(magnitude, count);
  const int exponent = real.exponent;
  if (exponent < -4 || exponent >= count) {
    Append(&text, real.digits[0]);
    if (real.size > 1) {
      Append(&text, '.');
      Append(&text, real.digits + 1, real.size - 1);
    }
    Append(&text, 'E');
    Append(&text, exponent < 0 ? '-' : '+');
    const unsigned power = static_cast<unsigned>(std::abs(exponent));
    if (power < 10) Append(&text, '0');
    AppendNumber(&text, power);
  } else if (exponent < 0) {
    Append(&text, "0.", 2);
    AppendZeros(&text, static_cast<std::size_t>(-exponent - 1));
    Append(&text, real.digits, real.size);
  } else {
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (real.size <= whole) {
      Append(&text, real.digits, real.size);
      AppendZeros(&text, whole - real.size);
    } else {
      Append(&text, real.digits, whole);
      Append(&text, '.');
      Append(&text, real.digits + whole, real.size - whole);
    }
  }
  return text;
}

// (A cast, not std::floor, which is a library call on the baseline x86-64.) NaN fails the first
// test; negative zero passes with a magnitude of zero, and RealText writes no '-' for it.
bool IsShortWhole(double value, int count, std::uint64_t* whole) {
  const double magnitude = std::fabs(value);
  if (!(magnitude < kPowersOfTen[count])) return false;
  *whole = static_cast<std::uint64_t>(magnitude);
  return static_cast<double>(*whole) == magnitude;
}

ShortText SingleText(float value) { return RealText(value, kSingleDigits); }

ShortText DoubleText(double value) { return RealText(value, kDoubleDigits); }

ShortText CurrencyText(std::int64_t units) {
  ShortText text;
  if (units < 0) Append(&text, '-');
  const std::uint64_t magnitude = Magnitude(units);
  AppendNumber(&text, magnitude / 10000);
  const unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction != 0) {
    const char digits[4] = {
        static_cast<char>('0' + fraction / 1000), static_cast<char>('0' + fraction / 100 % 10),
        static_cast<char>('0' + fraction / 10 % 10), static_cast<char>('0' + fraction % 10)};
    std::size_t count = 4;
    while (digits[count - 1] == '0') --count;
    Append(&text, '.');
    Append(&text, digits, count);
  }
  return text;
}

std::string DecimalText(const DECIMAL& value) {
  // The 96-bit magnitude as three 32-bit words, most significant first, divided by ten word by
  // word (no 128-bit integer on every target).
  std::uint32_t words[3] = {value.Hi32, static_cast<std::uint32_t>(value.Lo64 >> 32),
                            static_cast<std::uint32_t>(value.Lo64)};
  std::string digits;
  do {
    std::uint64_t remainder = 0;
    for (std::uint32_t& word : words) {
      const std::uint64_t part = (remainder << 32) | word;
      word = static_cast<std::uint32_t>(part / 10);
      remainder = part % 10;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + remainder));
  } while ((words[0] | words[1] | words[2]) != 0);
  unsigned scale = value.scale;
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  // Any bit of the sign byte makes the number negative, not only DECIMAL_NEG.
  std::string text =
      value.sign != 0 && digits.find_first_not_of('0') != std::string::npos ? "-" : "";
  text += digits.substr(0, digits.size() - scale);
  std::string fraction = digits.substr(digits.size() - scale);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

namespace {

// The second of the day that a time (a fraction of a day) is written as. This is the platform's
// rounding, bit for bit: it first adds 1e-11 of a day (0.864 microseconds, so a time just short
// of a half second already rounds up), then splits hours, minutes and seconds off one after the
// other, rounding only the seconds. Rounding fraction * 86400 directly differs in the last bit
// of times near a half second.
long SecondOfDay(double fraction) {
  double rest = (fraction + 1e-11) * 24.0;
  const double hours = std::floor(rest);
  rest = (rest - hours) * 60.0;
  const double minutes = std::floor(rest);
  rest = (rest - minutes) * 60.0;
  const double seconds = std::floor(rest + 0.5);
  return static_cast<long>(hours) * 3600 + static_cast<long>(minutes) * 60 +
         static_cast<long>(seconds);
}

}  // namespace

namespace {

// Two digits, with a leading zero.
void AppendTwoDigits(ShortText* text, long value) { Append(text, kDigitPairs + 2 * value, 2); }

}  // namespace

bool DateText(DATE date, ShortText* text) {
  // NaN passes the platform's range test and comes out as day zero with both of its parts.
  if (std::isnan(date)) {
    *text = ShortText();
    Append(text, "12/30/1899 12:00:00 AM", 22);
    return true;
  }
  if (!(date > kMinimumDate - 1.0 && date < kMaximumDate + 1.0)) return false;
  // Which parts are written is decided on the value as it is, before the time is rounded to
  // the second: 0.9999999 is "12:00:00 AM" (day zero, a time), 1.9999999 "1/1/1900 12:00:00 AM".
  const double whole = std::trunc(date);
  const double fraction = std::fabs(date - whole);
  const bool withDate = whole != 0;
  const bool withTime = fraction != 0 || whole == 0;

  // The integer part counts days back for negative dates, while the fraction is the time of day
  // forward from that day's start; a time that rounds up to 24:00 is the next calendar day.
  std::int64_t day = static_cast<std::int64_t>(whole);
  long seconds = SecondOfDay(fraction);
  if (seconds >= 86400) {
    seconds -= 86400;
    ++day;
  }
  ShortText result;
  if (withDate) {
    int year;
    unsigned month, dayOfMonth;
    CivilFromDays(day + kDateEpochInUnixDays, &year, &month, &dayOfMonth);
    AppendNumber(&result, month);
    Append(&result, '/');
    AppendNumber(&result, dayOfMonth);
    Append(&result, '/');
    AppendNumber(&result, static_cast<std::uint64_t>(year));  // 100 to 10000
  }
  if (withTime) {
    if (withDate) Append(&result, ' ');
    const long hour = seconds / 3600;
    AppendNumber(&result, static_cast<std::uint64_t>(hour % 12 == 0 ? 12 : hour % 12));
    Append(&result, ':');
    AppendTwoDigits(&result, seconds / 60 % 60);
    Append(&result, ':');
    AppendTwoDigits(&result, seconds % 60);
    Append(&result, hour < 12 ? " AM" : " PM", 3);
  }
  *text = result;
  return true;
}

ShortText BoolText(VARIANT_BOOL value) { return SignedText(value); }
