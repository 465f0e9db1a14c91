/*
 * Turns a UTC instant into local calendar fields or strftime text, both through local_tm, which
 * splits off the nanoseconds that std::tm cannot hold.
 */
#include "base/time/local.h"

#include <ctime>

namespace base::time {

namespace {

std::tm local_tm(UtcTime t, std::int64_t& ns) {
  // Floor keeps ns at 0 or above before 1970 too: -0.5 s becomes second -1 plus 500'000'000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  ns = (t - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  ::tzset();  // follow a changed TZ
  ::localtime_r(&tt, &tm);
  return tm;
}

}  // namespace

LocalTime to_local(UtcTime t) {
  std::int64_t ns = 0;
  std::tm tm = local_tm(t, ns);
  return LocalTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec,
                   ns,
                   tm.tm_wday,
                   static_cast<int>(tm.tm_gmtoff)};
}

std::string format_local(UtcTime t, const char* pattern) {
  std::int64_t ns = 0;
  std::tm tm = local_tm(t, ns);
  char buf[256];
  // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace base::time
