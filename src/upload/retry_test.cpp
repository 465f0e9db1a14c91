/*
 * Checks the waits between tries and the loop that uses them. The first tests call `delay` and
 * `retry_wait` directly and test ranges, because the jitter is random. The others go through
 * `run_script`, which feeds with_retry a list of prepared results on a manual clock and notes the
 * time of each try, so waits of many seconds can be measured as differences between tries.
 */
#include "upload/retry.h"

#include <deque>

#include <gtest/gtest.h>

#include "base/log/capture.h"
#include "base/rt/runtime.h"

namespace upload {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using E = UploadError;

TEST(RetryPolicy, delay_doubles_to_the_cap_with_a_quarter_of_jitter_at_most) {
  const RetryPolicy policy{1s, 60s, 6};
  struct Row {
    std::uint32_t n;
    milliseconds capped;
  };
  // The expected wait without jitter: 1 s × 2^5 is 32 s, while 2^6 would give 64 s and is cut to
  // 60 s. The largest n checks that the count of doublings is limited too.
  const Row rows[] = {{0, 1000ms},  {1, 2000ms},   {4, 16000ms},  {5, 32000ms},
                      {6, 60000ms}, {16, 60000ms}, {40, 60000ms}, {UINT32_MAX, 60000ms}};
  for (const Row& r : rows) {
    // Starting at the opposite extremes lets the first draw set both bounds.
    milliseconds lo = milliseconds::max(), hi = milliseconds::zero();
    for (int i = 0; i < 400; ++i) {
      const auto d = policy.delay(r.n);
      lo = std::min(lo, d);
      hi = std::max(hi, d);
    }
    EXPECT_GE(lo, r.capped) << r.n;
    // Jitter is added after the cap, so a capped wait of 60 s may reach 75 s.
    EXPECT_LE(hi, r.capped + r.capped / 4) << r.n;
    EXPECT_GT(hi, lo) << r.n;  // there is jitter
  }
  // A huge base saturates instead of wrapping round.
  const RetryPolicy huge{milliseconds(milliseconds::max() / 3), milliseconds::max(), 6};
  // A third of the maximum can be doubled once; the next doubling would overflow, so the result
  // stays at the maximum. A wrapped value would be negative or small and fail here.
  EXPECT_GE(huge.delay(3), milliseconds(milliseconds::max() / 3));
  // Below 4 ms there is no room for jitter.
  EXPECT_EQ((RetryPolicy{3ms, 60s, 6}.delay(0)), 3ms);
}

TEST(RetryPolicy, honours_retry_after_up_to_the_cap_without_jitter) {
  const RetryPolicy policy{1s, 60s, 6};
  EXPECT_EQ(retry_wait(policy, E::RateLimited{120}, 0), 60s);
  EXPECT_EQ(retry_wait(policy, E::RateLimited{7}, 3), 7s);
  EXPECT_EQ(retry_wait(policy, E::RateLimited{0}, 3), 0s);
  // Multiplying this by 1000 would overflow, so it has to be compared with the cap in seconds
  // first.
  EXPECT_EQ(retry_wait(policy, E::RateLimited{UINT64_MAX}, 0), 60s);
  // A cap below one second still lets the server ask for one.
  EXPECT_EQ(retry_wait(RetryPolicy{10ms, 100ms, 6}, E::RateLimited{5}, 0), 1s);
  // Without a Retry-After the usual wait applies: 2 s after the second failed try, plus at most
  // 500 ms.
  const auto plain = retry_wait(policy, E::RateLimited{}, 1);
  EXPECT_GE(plain, 2000ms);
  EXPECT_LE(plain, 2500ms);
}

// Runs with_retry over a script of results on a manual clock; gives the result, the tries and
// the clock's time at each try (from the start).
struct Run {
  std::expected<int, UploadError> result = 0;
  std::vector<milliseconds> tries;
};

// The policy is taken by value, so its clock can be replaced without changing the caller's.
Run run_script(std::deque<std::expected<int, UploadError>> script, RetryPolicy policy) {
  base::rt::Runtime rt({.worker_threads = 2});
  base::rt::ManualClock clock;
  clock.set_auto_advance(true, 1ms);
  policy.clock = &clock;
  const auto start = clock.now();
  Run run;
  run.result = rt.block_on([&]() -> boost::asio::awaitable<std::expected<int, UploadError>> {
    // The lambdas capture locals by reference, which holds because block_on returns only once the
    // coroutine has given its result.
    co_return co_await with_retry(
        policy, [&]() -> boost::asio::awaitable<std::expected<int, UploadError>> {
          run.tries.push_back(std::chrono::duration_cast<milliseconds>(clock.now() - start));
          auto next = script.front();
          // The last result stays in the script and is given again on every further try, so a
          // script with one error fails for ever.
          if (script.size() > 1) script.pop_front();
          co_return next;
        });
  });
  return run;
}

TEST(WithRetry, retries_transient_errors_within_the_attempts) {
  const RetryPolicy policy{1s, 60s, 6};
  base::log::LogCapture logs;
  auto always = run_script({std::unexpected(E::network("coupure"))}, policy);
  ASSERT_FALSE(always.result);
  EXPECT_EQ(always.result.error(), E::network("coupure"));
  ASSERT_EQ(always.tries.size(), 6u);
  // Waits of about 1, 2, 4, 8 and 16 s between the tries.
  for (std::size_t i = 1; i < always.tries.size(); ++i) {
    const auto wait = always.tries[i] - always.tries[i - 1];
    // i = 1 gives 1000 ms and i = 5 gives 16000 ms.
    const milliseconds base(1000 << (i - 1));
    EXPECT_GE(wait, base) << i;
    EXPECT_LE(wait, base + base / 4) << i;
  }
  EXPECT_TRUE(logs.contains(spdlog::level::info, "lorvek_desktop_lib::upload",
                            "envoi : network ; nouvel essai dans "));

  auto later = run_script(
      {std::unexpected(E::AppUnavailable{}), std::unexpected(E::denied("mobile_disabled")), 7}, policy);
  EXPECT_EQ(later.result, 7);
  EXPECT_EQ(later.tries.size(), 3u);
}

TEST(WithRetry, gives_up_at_once_on_errors_that_are_not_transient) {
  const RetryPolicy policy{1s, 60s, 6};
  // Each script goes on with a success, so a wrong second try would show up as a result of 1.
  for (const UploadError& e : {E(E::UploadNotFound{}), E(E::denied("signed_out")), E(E::Unauthorized{}),
                               E(E::MissingSegments{{1}}), E(E::local("x"))}) {
    auto run = run_script({std::unexpected(e), 1}, policy);
    ASSERT_FALSE(run.result) << e.code();
    EXPECT_EQ(run.result.error(), e);
    EXPECT_EQ(run.tries.size(), 1u) << e.code();
  }
}

TEST(WithRetry, waits_what_the_server_asks_capped) {
  const RetryPolicy policy{1s, 60s, 6};
  auto capped = run_script({std::unexpected(E::RateLimited{120}), 1}, policy);
  EXPECT_EQ(capped.result, 1);
  ASSERT_EQ(capped.tries.size(), 2u);
  EXPECT_EQ(capped.tries[1] - capped.tries[0], 60s);

  auto at_once = run_script({std::unexpected(E::RateLimited{0}), 1}, policy);
  ASSERT_EQ(at_once.tries.size(), 2u);
  // A Retry-After of 0 is an answer of its own, not a missing one: the next try comes at the same
  // clock time.
  EXPECT_EQ(at_once.tries[1], at_once.tries[0]);

  // With a single attempt even a transient error is final.
  auto single = run_script({std::unexpected(E::RateLimited{0})}, RetryPolicy{1s, 60s, 1});
  EXPECT_EQ(single.tries.size(), 1u);
}

}  // namespace
}  // namespace upload
