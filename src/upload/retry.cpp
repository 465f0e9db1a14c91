#include "upload/retry.h"

#include <algorithm>
#include <limits>
#include <random>

#include "base/log/log.h"

namespace upload {

namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kMaxDoublings = 16;

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::upload");
  return logger;
}

std::mt19937_64& jitter_generator() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

// a × 2^n, saturating at the largest count instead of overflowing.
milliseconds::rep doubled(milliseconds::rep a, std::uint32_t n) {
  constexpr auto max = std::numeric_limits<milliseconds::rep>::max();
  if (a <= 0) return 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (a > max / 2) return max;
    a *= 2;
  }
  return a;
}

}  // namespace

milliseconds RetryPolicy::delay(std::uint32_t n) const {
  const auto e = doubled(base_delay.count(), std::min(n, kMaxDoublings));
  const auto c = std::min(e, max_delay.count());
  const auto q = c / 4;
  milliseconds::rep j = 0;
  if (q > 0) j = std::uniform_int_distribution<milliseconds::rep>(0, q)(jitter_generator());
  // c + j cannot overflow unless max_delay is near the largest count; saturate all the same.
  if (c > std::numeric_limits<milliseconds::rep>::max() - j)
    return milliseconds(std::numeric_limits<milliseconds::rep>::max());
  return milliseconds(c + j);
}

milliseconds retry_wait(const RetryPolicy& policy, const UploadError& error, std::uint32_t n) {
  if (const auto* r = error.get_if<UploadError::RateLimited>(); r != nullptr && r->retry_after) {
    const auto cap = std::max(policy.max_delay, milliseconds(1000));
    // Seconds beyond the cap are not multiplied (they could overflow).
    if (*r->retry_after > static_cast<std::uint64_t>(cap.count()) / 1000) return cap;
    return std::min(cap, milliseconds(static_cast<milliseconds::rep>(*r->retry_after) * 1000));
  }
  return policy.delay(n);
}

void log_retry(const UploadError& error, milliseconds wait) {
  log()->info("envoi : {} ; nouvel essai dans {} ms", error.code(), wait.count());
}

}  // namespace upload
