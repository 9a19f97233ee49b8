// The calendar of the platform's DATE: days since 1899-12-30 as a double, the fraction the time
// of day. Shared by the substitute's conversion and the tool's invariant form of a date, so that
// both split a day the same way.
#ifndef TAGSIFT_PLATFORM_CALENDAR_H_
#define TAGSIFT_PLATFORM_CALENDAR_H_

#include <cstdint>

// DATE counts days from 1899-12-30, which is day -25569 of the Unix count.
constexpr std::int64_t kDateEpochInUnixDays = -25569;
// The range of dates that the platform converts: 0100-01-01 to 9999-12-31.
constexpr double kMinimumDate = -657434.0;
constexpr double kMaximumDate = 2958465.0;

// The Gregorian date of a count of days since 1970-01-01 (the well-known era-based method).
inline void CivilFromDays(std::int64_t days, int* year, unsigned* month, unsigned* day) {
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

#endif  // TAGSIFT_PLATFORM_CALENDAR_H_
