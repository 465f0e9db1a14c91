// The recorder's host clock: CLOCK_MONOTONIC in nanoseconds.
//
// Every timestamp of the recording engine is on this clock: the capture's presentation times,
// the mixer's origin and the recorder's timers.
#pragma once

#include <cstdint>
#include <ctime>

namespace capture {

inline std::int64_t host_time_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace capture
