#include "platform/posix/variant_text.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string SignedText(std::int64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%" PRId64, value);
  return buffer;
}

std::string UnsignedText(std::uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%" PRIu64, value);
  return buffer;
}

namespace {

// The significant digits of `magnitude` (finite, above zero) rounded to `count` digits, and the
// decimal exponent of the first. The platform rounds a tie away from zero, where the C library
// rounds it to even (251835913.2578125 is "251835913.257813" on Windows, "...257812" from %.15G),
// so the digits are rounded here: from two more correctly rounded digits, or, when those two
// are exactly "50", from the exact expansion, which only then tells a tie from a near one.
void RoundedDigits(double magnitude, int count, std::string* digits, int* exponent) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*E", count + 1, magnitude);
  std::string text = buffer;
  if (text.compare(count + 1, 2, "50") == 0) {
    // Every double has a finite expansion of at most 767 significant digits.
    char exact[1100];
    std::snprintf(exact, sizeof exact, "%.*E", 800, magnitude);
    text = exact;
  }
  // text is "d.ddd...E+xx": the digits are text[0] and text[2...].
  const std::size_t mark = text.find('E');
  *exponent = std::atoi(text.c_str() + mark + 1);
  *digits = text.substr(0, 1) + text.substr(2, count - 1);
  if (text[count + 1] >= '5') {
    int i = count - 1;
    while (i >= 0 && (*digits)[i] == '9') (*digits)[i--] = '0';
    if (i >= 0) {
      ++(*digits)[i];
    } else {
      digits->insert(digits->begin(), '1');
      digits->pop_back();
      ++*exponent;
    }
  }
}

// The platform's general form (the C library's %G, but for the rounding of ties): positional
// when the decimal exponent lies in [-4, count), else one digit, the others after the point
// and "E+xx"/"E-xx"; no trailing zeros. Negative zero loses its sign; NaN is named as the
// platform's C library names it ("NAN", and "-NAN(IND)" whenever the sign bit is set, whatever
// the payload).
std::string RealText(double value, int count) {
  if (std::isnan(value)) return std::signbit(value) ? "-NAN(IND)" : "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  std::string digits;
  int exponent;
  RoundedDigits(std::fabs(value), count, &digits, &exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string text = value < 0 ? "-" : "";
  if (exponent < -4 || exponent >= count) {
    text += digits[0];
    if (digits.size() > 1) text += "." + digits.substr(1);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    text += buffer;
  } else if (exponent < 0) {
    text += "0." + std::string(-exponent - 1, '0') + digits;
  } else {
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      text += digits + std::string(whole - digits.size(), '0');
    } else {
      text += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return text;
}

}  // namespace

std::string SingleText(float value) { return RealText(value, 7); }

std::string DoubleText(double value) { return RealText(value, 15); }

std::string CurrencyText(std::int64_t units) {
  bool negative = units < 0;
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  std::string text = negative ? "-" : "";
  text += UnsignedText(magnitude / 10000);
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction != 0) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, ".%04u", fraction);
    std::string digits = buffer;
    while (digits.back() == '0') digits.pop_back();
    text += digits;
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

// The Gregorian date of a count of days since 1970-01-01 (the well-known era-based method).
void CivilFromDays(std::int64_t days, int* year, unsigned* month, unsigned* day) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yearOfEra) + era * 400;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned mp = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (*month <= 2 ? 1 : 0));
}

// DATE counts days from 1899-12-30, which is day -25569 of the Unix count.
constexpr std::int64_t kDateEpochInUnixDays = -25569;
constexpr double kMinimumDate = -657434.0;  // 0100-01-01
constexpr double kMaximumDate = 2958465.0;  // 9999-12-31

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

bool DateText(DATE date, std::string* text) {
  // NaN passes the platform's range test and comes out as day zero with both of its parts.
  if (std::isnan(date)) {
    *text = "12/30/1899 12:00:00 AM";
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
  std::string result;
  char buffer[32];
  if (withDate) {
    int year;
    unsigned month, dayOfMonth;
    CivilFromDays(day + kDateEpochInUnixDays, &year, &month, &dayOfMonth);
    std::snprintf(buffer, sizeof buffer, "%u/%u/%d", month, dayOfMonth, year);
    result = buffer;
  }
  if (withTime) {
    const long hour = seconds / 3600;
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld %s", hour % 12 == 0 ? 12 : hour % 12,
                  seconds / 60 % 60, seconds % 60, hour < 12 ? "AM" : "PM");
    if (!result.empty()) result += ' ';
    result += buffer;
  }
  *text = result;
  return true;
}

std::string BoolText(VARIANT_BOOL value) { return SignedText(value); }
