/*
 * Writes UTC instants as RFC 3339 text and reads such text back. Both writers go through format
 * and differ only in the suffix. parse_rfc3339 walks the text from left to right: date and time at
 * fixed positions, an optional fraction, then the required offset. Only once the whole text is
 * consumed does it check the date and time ranges and compute the instant.
 */
#include "base/time/rfc3339.h"

#include <cstdint>
#include <cstdio>
#include <limits>

namespace base::time {

namespace {

using namespace std::chrono;

std::string format(UtcTime t, const char* suffix) {
  // Rounding toward zero would give a negative remainder before 1970; with floor, -0.5 s is
  // written as 23:59:59.500 of 1969-12-31.
  auto secs = floor<seconds>(t);
  auto ns = (t - secs).count();  // 0 .. 999'999'999
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss<seconds> hms{secs - days};

  char buf[64];
  // Years that 64-bit nanoseconds can hold have four digits, so this part is always 19 characters
  // long.
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  if (ns != 0) {
    // The coarsest unit is tried first, so the fewest digits win: 120'000'000 gives .120,
    // 123'456'000 gives .123456 and 1 gives .000000001.
    if (ns % 1'000'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ns / 1'000'000));
    else if (ns % 1'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(ns / 1'000));
    else
      n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(ns));
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += suffix;
  return out;
}

// Reads exactly `width` decimal digits at `pos`.
bool digits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  // Written only on success; a failed read leaves the caller's variable as it was.
  out = v;
  return true;
}

}  // namespace

UtcTime now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string format_z(UtcTime t) { return format(t, "Z"); }
std::string format_offset(UtcTime t) { return format(t, "+00:00"); }

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The size test must precede s[4]: with 19 characters, every fixed index used below exists.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' ||
      !digits(s, 17, 2, sec))
    return std::nullopt;
  std::size_t pos = 19;

  std::int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first digit is worth 100'000'000 ns and each later one a tenth of the one before. After
    // nine digits scale is 0, so further digits are consumed but add nothing.
    std::int64_t scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      frac_ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  int offset_minutes = 0;
  if (pos >= s.size()) return std::nullopt;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om))
      return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // The offset is local time minus UTC, so it is subtracted below: 04:45 at -04:30 gives -270
    // minutes and becomes 09:15 UTC.
    offset_minutes = (s[pos] == '-' ? -1 : 1) * (oh * 60 + om);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // A fraction read from the text is overwritten here, so 23:59:60.5 also gives
  // 23:59:59.999999999.
  if (sec == 60) {  // a leap second: the last instant of its minute
    sec = 59;
    frac_ns = 999'999'999;
  }

  std::int64_t total = static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86'400 +
                       h * 3600 + mi * 60 + sec - offset_minutes * 60;
  // Instants that nanoseconds in 64 bits cannot hold (before 1677, after 2262).
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  // kLimit is 9'223'372'035, one second below the quotient, which leaves room for the fraction.
  // The test must come before the multiplication, where signed overflow would be undefined.
  if (total > kLimit || total < -kLimit) return std::nullopt;
  return UtcTime{nanoseconds{total * 1'000'000'000 + frac_ns}};
}

}  // namespace base::time
