// Measuring a tone in decoded audio, for the tests that check which channel carries what.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace test_support {

// Power of `hz` in channel `channel` of interleaved stereo 48 kHz samples `x` (Goertzel).
inline double tone_power(const std::vector<float>& x, int channel, double hz) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / 48000.0);
  double s1 = 0, s2 = 0;
  for (std::size_t i = static_cast<std::size_t>(channel); i < x.size(); i += 2) {
    const double s = x[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

}  // namespace test_support
