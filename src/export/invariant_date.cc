/*
 * Splits a DATE into whole days and milliseconds of the day, then prints the calendar fields that
 * CivilFromDays gives for that day.
 */
#include "export/invariant_date.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "platform/calendar.h"

namespace {

constexpr std::int64_t kMillisecondsPerDay = 86400000;

}  // namespace

bool InvariantDateText(DATE date, char* text) {
  // NaN fails both comparisons, so the negated test refuses it before the cast to an integer.
  if (!(date > kMinimumDate - 1.0 && date < kMaximumDate + 1.0)) return false;
  const double whole = std::trunc(date);
  std::int64_t day = static_cast<std::int64_t>(whole);
  // The sign is dropped from the fraction: -1.25 gives day -1 and 0.25, which is 21600000 ms or
  // 06:00.
  std::int64_t millisecond = std::llround(std::fabs(date - whole) * kMillisecondsPerDay);
  // A time that rounds up to 24:00 is the next day's start.
  if (millisecond >= kMillisecondsPerDay) {
    millisecond -= kMillisecondsPerDay;
    ++day;
  }
  int year;
  unsigned month, day_of_month;
  CivilFromDays(day + kDateEpochInUnixDays, &year, &month, &day_of_month);
  const unsigned second = static_cast<unsigned>(millisecond / 1000);
  const unsigned fraction = static_cast<unsigned>(millisecond % 1000);
  const int length =
      std::snprintf(text, kInvariantDateSize, "%04d-%02u-%02u %02u:%02u:%02u", year, month,
                    day_of_month, second / 3600, second / 60 % 60, second % 60);
  if (fraction != 0) {
    // Overwrites the NUL of the first print, so the fraction continues the same string.
    std::snprintf(text + length, kInvariantDateSize - static_cast<std::size_t>(length), ".%03u",
                  fraction);
  }
  return true;
}
