// Clocks, sleeping, select, join and timeout.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/rt/clock.h"
#include "base/rt/notify.h"
#include "base/rt/runtime.h"
#include "base/rt/select.h"
#include "base/rt/timeout.h"

namespace base::rt {
namespace {

using namespace std::chrono_literals;

// Exercises clocks, sleeps, timeout, select and join through tasks on a real multi-threaded
// runtime. Tests on the manual clock follow one order: spawn a task, wait until its sleep is
// registered, move time or abort, then join before checking shared results. The join is what makes
// those results settled, since tasks run on worker threads. Tests of the system sleep use short
// real waits and assert only lower bounds or outcomes.
class ClockTest : public ::testing::Test {
 protected:
  ManualClock clock;  // outlives the runtime's tasks
  Runtime rt{{.worker_threads = 4, .blocking_threads = 1}};
};

TEST_F(ClockTest, manual_sleep_ends_only_when_the_test_moves_time) {
  auto start = clock.now();
  auto sleeper = rt.spawn([&]() -> asio::awaitable<Clock::Instant> {
    co_await clock.sleep(5min);
    co_return clock.now();
  });
  // Without this wait the clock could move before the task computes its deadline: a sleep begun
  // after the 4min step would be due at start + 9min, and the join below would hang.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(4min);
  EXPECT_EQ(clock.sleepers(), 1u);  // not due: advance left it asleep
  EXPECT_FALSE(sleeper.is_finished());
  clock.advance(1min);
  EXPECT_EQ(sleeper.join_blocking(), start + 5min);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(ClockTest, advance_wakes_due_sleepers_earliest_first_and_keeps_the_rest) {
  std::vector<int> woke;
  std::mutex m;
  auto nap = [&](int id, Clock::Duration d) {
    // `id` and `d` are copied because the parameters of `nap` are gone once it returns, while the
    // task still sleeps.
    return rt.spawn([&, id, d]() -> asio::awaitable<void> {
      co_await clock.sleep(d);
      std::lock_guard lock(m);
      woke.push_back(id);
    });
  };
  auto a = nap(3, 30s);
  // Each sleep is registered before the next spawn, so the queue receives 30s, 10s, 90s, an order
  // that differs from the deadlines.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  auto b = nap(1, 10s);
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  auto c = nap(9, 90s);
  ASSERT_TRUE(clock.wait_for_sleepers(3));
  clock.advance(45s);
  (void)a.join_blocking();
  (void)b.join_blocking();
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_FALSE(c.is_finished());
  // Time stands at 45s here, so this jumps the remaining 45s to the 90s deadline.
  EXPECT_TRUE(clock.advance_to_next());
  (void)c.join_blocking();
  EXPECT_EQ(clock.now(), Clock::Instant{} + 1h + 90s);
  EXPECT_FALSE(clock.advance_to_next());
  std::sort(woke.begin(), woke.end() - 1);  // the first two woke at once, in either order
  EXPECT_EQ(woke, (std::vector<int>{1, 3, 9}));
}

TEST_F(ClockTest, a_sleep_in_the_past_returns_at_once_and_an_aborted_sleeper_leaves) {
  rt.block_on([&]() -> asio::awaitable<void> {
    // Nothing advances the clock in this block, so a sleep that suspended here would leave
    // block_on waiting forever.
    co_await clock.sleep_until(clock.now() - 1s);
    co_await clock.sleep(0s);
  });
  auto h = rt.spawn(clock.sleep(1h));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  h.abort();
  // Joining comes before the count because the cancellation is emitted on the task's strand, not
  // inside abort().
  EXPECT_EQ(h.join_blocking(), std::unexpected(JoinError::Aborted));
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(ClockTest, auto_advance_runs_a_schedule_of_minutes_in_real_milliseconds) {
  // A retry schedule like a revocation loop: attempts at 0, 5, 20, 50, 110, 230 and 470 s.
  clock.set_auto_advance(true, 2ms);
  auto start = clock.now();
  auto real_start = std::chrono::steady_clock::now();
  auto attempts = rt.block_on([&]() -> asio::awaitable<std::vector<long>> {
    std::vector<long> at;
    Clock::Duration wait = 5s;
    for (int i = 0; i < 7; ++i) {
      at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count());
      if (i == 6) break;
      co_await clock.sleep(i == 0 ? 5s : wait);
      // The first pass replaces the wait with 15s and later ones double it: sleeps of 5, 15, 30,
      // 60, 120 and 240s add up to 470s.
      wait = i == 0 ? 15s : wait * 2;
    }
    co_return at;
  });
  EXPECT_EQ(attempts, (std::vector<long>{0, 5, 20, 50, 110, 230, 470}));
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 5s);
}

TEST_F(ClockTest, system_sleep_waits_at_least_its_duration) {
  auto start = std::chrono::steady_clock::now();
  rt.block_on(sleep(15ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
}

// ---------------------------------------------------------------------------------------------
// timeout, select, join

TEST_F(ClockTest, timeout_on_the_manual_clock_elapses_or_lets_the_result_through) {
  Notify n;
  auto waiting = rt.spawn([&]() -> asio::awaitable<bool> {
    auto r = co_await timeout(clock, 2min, n.notified());
    co_return r.has_value();
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2min);
  EXPECT_EQ(waiting.join_blocking(), false);

  // The same notifier is reused: the elapsed timeout cancelled its wait, so no stale waiter
  // remains to take the coming wake-up.
  auto answered = rt.spawn([&]() -> asio::awaitable<int> {
    auto r = co_await timeout(clock, 2min, [&]() -> asio::awaitable<int> {
      co_await n.notified();
      co_return 8;
    }());
    co_return r.value_or(-1);
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Works even if notified() has not parked yet, as the wake-up is then stored and consumed at
  // once.
  n.notify_one();
  EXPECT_EQ(answered.join_blocking(), 8);
  EXPECT_EQ(clock.sleepers(), 0u);  // the losing sleep was cancelled
}

TEST_F(ClockTest, timeout_rethrows_the_operations_exception_at_once) {
  EXPECT_THROW(rt.block_on([&]() -> asio::awaitable<void> {
    (void)co_await timeout(clock, 1h, []() -> asio::awaitable<int> {
      // Suspends once so that the exception comes from a resumed operation; the clock never moves,
      // so the 1h limit cannot end the wait.
      co_await yield_now();
      throw std::runtime_error("refused");
    }());
  }),
               std::runtime_error);
}

TEST_F(ClockTest, select_gives_the_first_and_cancels_the_others) {
  Notify never;
  std::atomic<bool> loser_cancelled{false};
  // The alternatives follow the order of the branches, with monostate standing for the void one,
  // so index 1 is the int branch.
  auto r = rt.block_on([&]() -> asio::awaitable<std::variant<std::monostate, int, std::string>> {
    co_return co_await select(
        [&]() -> asio::awaitable<void> {
          try {
            co_await never.notified();
          } catch (const boost::system::system_error&) {
            loser_cancelled = true;
            // Rethrown so the branch still ends as cancelled instead of completing normally.
            throw;
          }
        }(),
        []() -> asio::awaitable<int> {
          co_await sleep(1ms);
          co_return 2;
        }(),
        []() -> asio::awaitable<std::string> {
          co_await sleep(1h);
          co_return "late";
        }());
  });
  EXPECT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<1>(r), 2);
  EXPECT_TRUE(loser_cancelled);
}

TEST_F(ClockTest, join_waits_for_every_branch) {
  auto [a, b, c] = rt.block_on([&]() -> asio::awaitable<std::tuple<int, std::monostate, std::string>> {
    co_return co_await join(
        []() -> asio::awaitable<int> {
          // The first branch finishes last, which shows that results are placed by argument
          // position and not by completion order.
          co_await sleep(3ms);
          co_return 1;
        }(),
        []() -> asio::awaitable<void> { co_await sleep(1ms); }(),
        []() -> asio::awaitable<std::string> { co_return "c"; }());
  });
  EXPECT_EQ(a, 1);
  EXPECT_EQ(c, "c");
}

TEST_F(ClockTest, aborting_a_task_cancels_every_branch_of_its_select) {
  std::atomic<int> cancelled{0};
  // The closure is named because both coroutines reach `clock` and `cancelled` through it, so it
  // must live until the task is joined.
  auto branch = [&]() -> asio::awaitable<void> {
    try {
      co_await clock.sleep(1h);
    } catch (...) {
      ++cancelled;
      throw;
    }
  };
  auto h = rt.spawn([&]() -> asio::awaitable<void> { co_await select(branch(), branch()); });
  // Both branches must be inside their try block before the abort, or a handler could be skipped
  // and the count fall short of 2.
  EXPECT_TRUE(clock.wait_for_sleepers(2));  // both branches wait
  h.abort();
  EXPECT_EQ(h.join_blocking(), std::unexpected(JoinError::Aborted));
  EXPECT_EQ(cancelled, 2);
  EXPECT_EQ(clock.sleepers(), 0u);
}

}  // namespace
}  // namespace base::rt
