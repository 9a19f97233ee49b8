#include "platform/posix/variant_text.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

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

// The C library's %G is the platform's form for finite values, but for two details: Windows
// writes negative zero without its sign, and names NaN as its own C library does ("NAN", and
// "-NAN(IND)" whenever the sign bit is set, whatever the payload).
std::string RealText(double value, int digits) {
  if (std::isnan(value)) return std::signbit(value) ? "-NAN(IND)" : "NAN";
  if (value == 0) return "0";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*G", digits, value);
  return buffer;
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
  unsigned __int128 mantissa = (static_cast<unsigned __int128>(value.Hi32) << 64) |
                               static_cast<unsigned __int128>(value.Lo64);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mantissa % 10)));
    mantissa /= 10;
  } while (mantissa != 0);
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
  long seconds = std::lround(fraction * 86400.0);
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
