// Trying an upload operation again while it fails in a way that may pass on its own.
//
//   RetryPolicy policy{std::chrono::seconds(1), std::chrono::seconds(60), 6};
//   auto created = co_await with_retry(policy, [&] { return client.create(snapshot); });
//
// Only transient errors (UploadError::is_transient) are retried, at most `attempts` tries in
// all. Between tries the wait doubles from `base_delay` up to `max_delay`, plus a random
// quarter at most; a server's Retry-After is honoured up to `max_delay` (at least 1 s), without
// jitter. Waits are sleeps on the policy's clock and block no thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/rt/clock.h"
#include "upload/error.h"

namespace upload {

struct RetryPolicy {
  std::chrono::milliseconds base_delay{1000};  // the wait before the first retry
  std::chrono::milliseconds max_delay{60000};  // the cap of every wait
  std::uint32_t attempts = 6;                  // tries of one operation, the first included
  // The clock the waits sleep on (tests put a manual one).
  base::rt::Clock* clock = &base::rt::system_clock();

  // The wait after the n-th failed try (from 0): base × 2^min(n, 16), capped at max_delay,
  // plus a uniform draw of 0 to a quarter of that, in whole milliseconds.
  std::chrono::milliseconds delay(std::uint32_t n) const;
};

// The wait before the try after the n-th failed one, for `error` (transient): the server's
// Retry-After for RateLimited, capped at max(max_delay, 1 s); delay(n) for the rest.
std::chrono::milliseconds retry_wait(const RetryPolicy& policy, const UploadError& error,
                                     std::uint32_t n);

// Logs "envoi : {code} ; nouvel essai dans {ms} ms" at info level.
void log_retry(const UploadError& error, std::chrono::milliseconds wait);

// Runs `operation` (a callable giving a fresh awaitable of std::expected<T, UploadError> on
// every call) until it succeeds, fails with an error that is not transient, or was tried
// `policy.attempts` times; gives the last result.
template <class Operation>
auto with_retry(const RetryPolicy& policy, Operation operation) -> decltype(operation()) {
  for (std::uint32_t n = 0;; ++n) {
    auto result = co_await operation();
    if (result || !result.error().is_transient() || n + 1 >= policy.attempts) co_return result;
    const auto wait = retry_wait(policy, result.error(), n);
    log_retry(result.error(), wait);
    co_await policy.clock->sleep(wait);
  }
}

}  // namespace upload
