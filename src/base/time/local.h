// Conversion of UTC instants to the computer's current time zone (the C library's zone
// database and TZ, read afresh at every call, so a changed zone is followed).
#pragma once

#include <cstdint>
#include <string>

#include "base/time/rfc3339.h"

namespace base::time {

// A broken-down local time.
struct LocalTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..60
  std::int64_t nanosecond = 0;
  int weekday = 4;             // 0 = Sunday
  int utc_offset_seconds = 0;  // local minus UTC
};

LocalTime to_local(UtcTime t);

// The local time as strftime would write it with `pattern` ("%H:%M" gives "14:30").
std::string format_local(UtcTime t, const char* pattern);

}  // namespace base::time
