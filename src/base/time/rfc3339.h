// RFC 3339 text of UTC instants, and its reading.
//
// Two written forms, both in UTC, without a fraction when the sub-second part is zero and
// otherwise with 3, 6 or 9 fraction digits, the fewest that keep every non-zero digit:
//   format_z       2025-03-04T09:15:00Z   2025-03-04T09:15:00.120Z         (the journal file)
//   format_offset  2025-03-04T09:15:00+00:00   ...T09:15:00.123456+00:00  (bodies, views, state)
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace base::time {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The system's wall clock, in UTC.
UtcTime now_utc();

std::string format_z(UtcTime t);
std::string format_offset(UtcTime t);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" and gives the instant in UTC.
// "T" and "Z" may be lower case and a space may stand for "T" (as RFC 3339 allows); the
// fraction may have any number of digits (those beyond nanoseconds are dropped); a leap second
// (":60") is read as the last nanosecond of its minute. Anything else, out-of-range fields and
// impossible dates included, gives nullopt; so do instants that 64-bit nanoseconds cannot
// hold (outside 1677-09-21 to 2262-04-11).
std::optional<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace base::time
