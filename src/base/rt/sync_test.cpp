// The asynchronous mutex, the semaphore and the notifier under concurrency and cancellation.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/rt/async_mutex.h"
#include "base/rt/clock.h"
#include "base/rt/eventually.h"
#include "base/rt/notify.h"
#include "base/rt/runtime.h"
#include "base/rt/select.h"
#include "base/rt/semaphore.h"
#include "base/rt/timeout.h"

namespace base::rt {
namespace {

using namespace std::chrono_literals;

// Stresses the mutex, semaphore and notifier from tasks on a four-worker runtime, which is new for
// each test. A test parks or races tasks, cancels some by a deadline or an abort, then checks from
// its own thread what the primitive has left over. Tasks capture the test's locals by reference,
// so they are joined before the final checks and before those locals die. Tests that need a parked
// waiter poll the primitive's waiting() count first.
class SyncTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 4, .blocking_threads = 1}};
};

// A timeout cancels the wait from inside the task that awaits it and the task goes on; an abort
// comes from outside and ends the whole task.
enum class Cancel { ByTimeout, ByAbort };

// Waits on `wait` in a task that is then cancelled the way `how` says (an abort once
// `waiting()` says the task is parked); true if the wait ended by cancellation.
template <class F, class W>
bool cancel_a_wait(Runtime& rt, Cancel how, F wait, W waiting) {
  if (how == Cancel::ByTimeout) {
    return rt.block_on([&]() -> asio::awaitable<bool> {
      auto r = co_await timeout(5ms, wait());
      co_return !r.has_value();
    });
  }
  auto h = rt.spawn([&]() -> asio::awaitable<void> { co_await wait(); });
  // An abort sent before the task is parked could end it without ever cancelling a wait in the
  // queue, and the test would prove nothing.
  EXPECT_TRUE(eventually(waiting));
  h.abort();
  // A wait that completed normally gives a value here, so the comparison is false. Joining also
  // keeps `wait`, captured by reference, alive until the task has ended.
  return h.join_blocking() == std::unexpected(JoinError::Aborted);
}

// ---------------------------------------------------------------------------------------------
// AsyncMutex

TEST_F(SyncTest, mutex_excludes_across_threads_while_waiters_are_cancelled) {
  AsyncMutex m;
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0}, entered{0}, elapsed{0};
  int counter = 0;  // guarded by m only
  std::vector<JoinHandle<void>> tasks;
  for (int t = 0; t < 24; ++t)
    tasks.push_back(rt.spawn([&, t]() -> asio::awaitable<void> {
      for (int i = 0; i < 60; ++i) {
        std::optional<AsyncMutex::Guard> g;
        // A third of the rounds lock with a deadline: task 1 does so at i = 2, 5, 8 and so on, 20
        // of its 60 rounds.
        if ((t + i) % 3 == 0) {
          auto r = co_await timeout(50us, m.lock());
          if (!r) {
            ++elapsed;
            continue;
          }
          g.emplace(std::move(*r));
        } else {
          g.emplace(co_await m.lock());
        }
        // exchange returns the previous flag, so true means another task is still between its lock
        // and its unlock.
        if (inside.exchange(true)) ++overlaps;
        // A task aborted while it holds the lock leaves through here too; the flag must drop
        // before the guard (declared earlier, so destroyed later) lets the next holder in.
        struct Leave {
          std::atomic<bool>& flag;
          ~Leave() { flag = false; }
        } leave{inside};
        // The read and the write are split by a suspension on purpose: a second holder getting in
        // between would overwrite an increment and leave `counter` below `entered`. An abort at
        // the yield skips both increments, and nothing suspends between them, so the two stay
        // equal.
        int seen = counter;
        co_await yield_now();
        counter = seen + 1;
        ++entered;
      }
    }));
  // A few tasks are aborted midway, waiting or holding.
  EXPECT_TRUE(eventually([&] { return entered > 0; }));
  // Aborts tasks 0, 6, 12 and 18. Their join results are errors, hence ignored below.
  for (int t = 0; t < 24; t += 6) tasks[t].abort();
  for (auto& h : tasks) (void)h.join_blocking();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(counter, entered.load());
  EXPECT_GT(entered, 0);
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST_F(SyncTest, mutex_is_fifo_and_try_lock_does_not_jump_the_queue) {
  AsyncMutex m;
  std::vector<int> order;
  rt.block_on([&]() -> asio::awaitable<void> {
    // Taken before the lockers start, so that each of them has to queue.
    auto held = m.try_lock();
    EXPECT_TRUE(held.has_value());
    auto locker = [&](int i) -> asio::awaitable<void> {
      auto g = co_await m.lock();
      // Needs no lock of its own: the branches of join share the caller's strand.
      order.push_back(i);
      co_await yield_now();
    };
    auto releaser = [&]() -> asio::awaitable<void> {
      co_await yield_now();
      EXPECT_FALSE(m.try_lock());
      held->unlock();
      EXPECT_FALSE(m.try_lock());  // handed straight to the first waiter
      co_return;
    };
    co_await join(locker(0), locker(1), locker(2), locker(3), releaser());
  });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(m.is_locked());
}

TEST_F(SyncTest, guard_unlocks_and_locks_again_within_one_operation) {
  Mutex<std::vector<std::string>> log;
  rt.block_on([&]() -> asio::awaitable<void> {
    auto g = co_await log.lock();
    g->push_back("a: first");
    // Without this the join below would never return, since the other task needs the lock that `g`
    // holds.
    g.unlock();
    // While the guard is released, another task gets in.
    auto other = rt.spawn([&]() -> asio::awaitable<void> {
      auto h = co_await log.lock();
      h->push_back("b");
    });
    (void)co_await other.join();
    co_await g.lock();
    EXPECT_TRUE(g.owns_lock());
    g->push_back("a: again");
    EXPECT_FALSE(log.try_lock());
  });
  auto g = log.try_lock();
  ASSERT_TRUE(g);
  EXPECT_EQ(**g, (std::vector<std::string>{"a: first", "b", "a: again"}));
}

TEST_F(SyncTest, a_cancelled_lock_waiter_neither_holds_nor_blocks_the_mutex) {
  for (Cancel how : {Cancel::ByTimeout, Cancel::ByAbort}) {
    AsyncMutex m;
    auto held = m.try_lock();
    EXPECT_TRUE(cancel_a_wait(
        rt, how, [&]() -> asio::awaitable<void> { auto g = co_await m.lock(); },
        [&] { return m.waiting() == 1; }));
    EXPECT_EQ(m.waiting(), 0u);
    auto next = rt.spawn([&]() -> asio::awaitable<bool> {
      auto g = co_await m.lock();
      co_return g.owns_lock();
    });
    // With `next` parked, the unlock has to go through the queue. A cancelled waiter left at its
    // head would receive the lock in place of `next`.
    EXPECT_TRUE(eventually([&] { return m.waiting() == 1; }));
    held->unlock();
    EXPECT_EQ(next.join_blocking(), true);
    EXPECT_FALSE(m.is_locked());
  }
}

// ---------------------------------------------------------------------------------------------
// Semaphore

TEST_F(SyncTest, permits_bound_concurrency_and_all_come_back_after_cancellations) {
  constexpr int kPermits = 3;
  Semaphore sem(kPermits);
  std::atomic<int> holders{0}, most{0};
  std::vector<JoinHandle<void>> tasks;
  for (int t = 0; t < 32; ++t)
    tasks.push_back(rt.spawn([&, t]() -> asio::awaitable<void> {
      for (int i = 0; i < 40; ++i) {
        std::optional<Semaphore::Permit> p;
        // The deadline case is tested first. For t = 1, round 5 uses the timeout (5 % 4 = 1),
        // while round 10 falls through to try_acquire.
        if (i % 4 == t % 4) {
          auto r = co_await timeout(20us, sem.acquire());
          if (!r) continue;
          p.emplace(std::move(*r));
        } else if (i % 5 == 0) {
          p = sem.try_acquire();
          if (!p) continue;
        } else {
          p.emplace(co_await sem.acquire());
        }
        // Declared after the permit, so destroyed before it: the count drops before the permit can
        // reach another task. The other way round, `holders` could read 4 with three permits.
        struct Holding {
          std::atomic<int>& holders;
          ~Holding() { --holders; }
        } holding{holders};
        int now = ++holders;
        int seen = most;
        // Raises `most` to `now` unless it is already as high. A failed exchange reloads `seen`:
        // with now = 3, if another thread has just stored 2 the loop tries again, and if it stored
        // 3 the loop ends.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        co_await yield_now();  // an abort may land here
      }
    }));
  EXPECT_TRUE(eventually([&] { return most > 0; }));  // under way
  for (int t = 1; t < 32; t += 5) tasks[t].abort();
  for (auto& h : tasks) (void)h.join_blocking();
  EXPECT_LE(most, kPermits);
  // Fewer would mean a permit lost to a cancellation, more would mean one given back twice.
  EXPECT_EQ(sem.available(), static_cast<std::size_t>(kPermits));
}

TEST_F(SyncTest, single_permit_gate_refuses_a_second_flight_until_released) {
  Semaphore gate(1);
  auto first = gate.try_acquire();
  ASSERT_TRUE(first);
  EXPECT_FALSE(gate.try_acquire());
  first->release();
  // The optional is still engaged; it is the permit inside that is now empty, so its destruction
  // gives nothing back a second time.
  EXPECT_FALSE(*first);
  auto again = gate.try_acquire();
  EXPECT_TRUE(again);
  // A waiter is served by add_permits as well as by a release.
  auto waiter = rt.spawn([&]() -> asio::awaitable<bool> {
    auto p = co_await gate.acquire();
    co_return static_cast<bool>(p);
  });
  EXPECT_TRUE(eventually([&] { return gate.waiting() == 1; }));
  EXPECT_FALSE(waiter.is_finished());
  gate.add_permits(1);
  EXPECT_EQ(waiter.join_blocking(), true);
  EXPECT_EQ(gate.available(), 1u);  // the waiter's permit came back, `again` still holds one
}

TEST_F(SyncTest, a_cancelled_acquire_takes_no_permit) {
  for (Cancel how : {Cancel::ByTimeout, Cancel::ByAbort}) {
    Semaphore sem(1);
    auto held = sem.try_acquire();
    EXPECT_TRUE(cancel_a_wait(
        rt, how, [&]() -> asio::awaitable<void> { auto p = co_await sem.acquire(); },
        [&] { return sem.waiting() == 1; }));
    EXPECT_EQ(sem.waiting(), 0u);
    // If the cancelled acquire were still queued, this permit would go to it instead of becoming
    // available.
    held->release();
    EXPECT_EQ(sem.available(), 1u);
  }
}

// ---------------------------------------------------------------------------------------------
// Notify

TEST_F(SyncTest, notify_stores_one_wake_up_when_nobody_waits) {
  Notify n;
  n.notify_one();
  n.notify_one();  // still one
  rt.block_on([&]() -> asio::awaitable<void> {
    auto first = co_await timeout(1s, n.notified());
    EXPECT_TRUE(first.has_value());
    // Both calls set the same flag and the first wait cleared it, so this one runs into its
    // deadline.
    auto second = co_await timeout(10ms, n.notified());
    EXPECT_FALSE(second.has_value());
  });
}

TEST_F(SyncTest, notify_wakes_a_waiting_task_from_a_plain_thread) {
  Notify n;
  auto waiter = rt.spawn([&]() -> asio::awaitable<void> { co_await n.notified(); });
  // Once the task is parked, notify_one takes the hand-over path; earlier it would only store a
  // wake-up.
  EXPECT_TRUE(eventually([&] { return n.waiting() == 1; }));
  std::thread([&] { n.notify_one(); }).join();
  EXPECT_TRUE(waiter.join_blocking().has_value());
}

TEST_F(SyncTest, notify_waiters_wakes_everyone_waiting_and_stores_nothing) {
  Notify n;
  std::vector<JoinHandle<void>> waiters;
  for (int i = 0; i < 5; ++i)
    waiters.push_back(rt.spawn([&]() -> asio::awaitable<void> { co_await n.notified(); }));
  // All five must be parked before the broadcast: it stores nothing, so a latecomer would wait
  // forever and block its join. Gives up after 30000 sleeps of at least 1 ms.
  for (int i = 0; i < 30000 && n.waiting() < 5; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(n.waiting(), 5u);
  n.notify_waiters();
  for (auto& w : waiters) EXPECT_TRUE(w.join_blocking().has_value());
  rt.block_on([&]() -> asio::awaitable<void> { EXPECT_FALSE(co_await timeout(5ms, n.notified())); });
}

TEST_F(SyncTest, a_cancelled_notified_consumes_nothing) {
  for (Cancel how : {Cancel::ByTimeout, Cancel::ByAbort}) {
    Notify n;
    EXPECT_TRUE(cancel_a_wait(
        rt, how, [&] { return n.notified(); }, [&] { return n.waiting() == 1; }));
    EXPECT_EQ(n.waiting(), 0u);
    n.notify_one();  // nobody waits any more: stored
    rt.block_on([&]() -> asio::awaitable<void> { EXPECT_TRUE(co_await timeout(1s, n.notified())); });
  }
}

TEST_F(SyncTest, no_wake_up_is_lost_when_notified_races_a_sleep_in_select) {
  // The worker's loop: wait for a wake-up or a short sleep, whichever first. Every wake-up must
  // be seen: one that reaches the losing branch goes back to the notifier.
  Notify n;
  std::atomic<int> seen{0};
  std::atomic<bool> stop{false};
  auto worker = rt.spawn([&]() -> asio::awaitable<void> {
    // The fixed seed repeats the same sequence of sleeps, 0 to 39 microseconds, short enough to
    // end close to a wake-up.
    std::minstd_rand rng(7);
    while (!stop) {
      auto r = co_await select(n.notified(), sleep(std::chrono::microseconds(rng() % 40)));
      if (r.index() == 0) ++seen;
    }
  });
  constexpr int kWakeUps = 1500;
  bool lost = false;
  for (int i = 1; i <= kWakeUps && !lost; ++i) {
    n.notify_one();
    auto give_up = std::chrono::steady_clock::now() + 5s;
    // Sends the next wake-up only after this one is counted. The notifier stores at most one, so
    // two sent in a row could merge and `seen` would fall short with nothing lost.
    while (seen < i && !lost) {
      if (std::chrono::steady_clock::now() > give_up) lost = true;
      std::this_thread::yield();
    }
  }
  // Set before the last notify, so a worker woken by it finds the loop condition false.
  stop = true;
  n.notify_one();
  EXPECT_FALSE(lost) << "seen " << seen << " wake-ups";
  EXPECT_TRUE(worker.join_blocking().has_value());
}

}  // namespace
}  // namespace base::rt
