// The date of the invariant form (--invariant): ISO 8601 with a blank between date and time,
// the same whatever the regional settings. The platform's conversion has no such form: in the
// invariant locale it writes "03/15/2023 14:30:00", and it drops fractions of a second.
#ifndef TAGSIFT_EXPORT_INVARIANT_DATE_H_
#define TAGSIFT_EXPORT_INVARIANT_DATE_H_

#include <cstddef>

#include "platform/com.h"

// "-123456-12-31 23:59:59.999" and its NUL fit with room to spare.
constexpr std::size_t kInvariantDateSize = 32;

// Writes `date` as "2023-03-15 14:30:00" into `text` (kInvariantDateSize bytes), time of day
// included at midnight and on day zero alike. The time is rounded to the millisecond; when that
// leaves a fraction of a second it follows as three digits ("14:30:00.125"). A negative date
// counts its days back from 1899-12-30 and its fraction forward from that day's start, as the
// platform reads it (-1.25 is 1899-12-29 06:00:00). Returns false, and writes nothing, for a
// date outside the range that the platform converts (years 100 to 9999) or NaN.
bool InvariantDateText(DATE date, char* text);

#endif  // TAGSIFT_EXPORT_INVARIANT_DATE_H_
