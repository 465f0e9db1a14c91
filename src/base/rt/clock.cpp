/*
 * Implements sleeping for coroutines, either on Asio's steady timers or on a clock whose time is a
 * plain value under a mutex. Sleepers of the manual clock wait in a queue keyed by deadline.
 * Moving its time takes the due ones out under the mutex and wakes them after unlocking. In
 * auto-advance mode a separate thread makes the same move once the clock has been quiet for a
 * while.
 */
#include "base/rt/clock.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/rt/detail/wait_queue.h"

namespace base::rt {

namespace {

// Tests before adding, because the sum itself could overflow. With t 3 ticks below the maximum and
// d = 5, max - 5 lies below t, so the result is max.
Clock::Instant saturating_add(Clock::Instant t, Clock::Duration d) {
  if (d > Clock::Duration::zero() && t > Clock::Instant::max() - d) return Clock::Instant::max();
  return t + d;
}

}  // namespace

// An awaitable starts suspended, so the deadline counts from when the coroutine first runs, not
// from the call.
asio::awaitable<void> Clock::sleep(Duration duration) {
  co_await sleep_until(saturating_add(now(), duration));
}

Clock::Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

// The timer lives in the coroutine frame and runs on the caller's executor; a cancelled wait
// leaves through an exception.
asio::awaitable<void> SystemClock::sleep_until(Instant deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

asio::awaitable<void> sleep(Clock::Duration duration) { co_await system_clock().sleep(duration); }

// ---------------------------------------------------------------------------------------------
// ManualClock

struct ManualClock::State {
  using Sleepers = detail::WaitQueue<std::monostate, Instant>;

  mutable std::mutex mutex;
  std::condition_variable changed;
  Instant now;
  Sleepers sleepers;
  std::uint64_t activity = 0;  // counts sleeps begun and wake-ups given

  bool auto_advance = false;
  std::chrono::milliseconds quiet{5};
  bool stopping = false;
  std::thread driver;

  // Under the mutex: moves the time to `to` (never back) and takes the sleepers then due,
  // earliest deadline first, equal deadlines in the order they came.
  std::vector<Sleepers::Ptr> advance_locked(Instant to) {
    now = std::max(now, to);
    // Collected first and removed afterwards, so the queue does not change while it is walked.
    // Moving to 12 with deadlines 12, 11, 20 wakes 11, then 12, and leaves 20 queued.
    std::vector<Sleepers::Ptr> due;
    for (auto& n : sleepers.nodes())
      if (n->key <= now) due.push_back(n);
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a->key < b->key; });
    for (auto& n : due) sleepers.remove(*n);
    ++activity;
    changed.notify_all();
    return due;
  }

  static void wake_all(std::vector<Sleepers::Ptr> due) {
    for (auto& n : due) detail::wake(std::move(n), std::monostate{});
  }

  // The auto-advance thread.
  void drive() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (!auto_advance || sleepers.empty()) {
        changed.wait_for(lock, std::chrono::milliseconds(1));
        continue;
      }
      // Activity rises when a sleep begins or time moves; the queue size also reveals a sleeper
      // that was cancelled, which leaves activity untouched. If the mark differs after the wait,
      // the loop starts a new quiet spell.
      auto mark = std::make_tuple(activity, sleepers.size(), now);
      changed.wait_for(lock, quiet);
      if (stopping || !auto_advance || sleepers.empty()) continue;
      if (mark != std::make_tuple(activity, sleepers.size(), now)) continue;
      Instant next = Instant::max();
      for (auto& n : sleepers.nodes()) next = std::min(next, n->key);
      auto due = advance_locked(next);
      lock.unlock();
      wake_all(std::move(due));
      lock.lock();
    }
  }
};

ManualClock::ManualClock(Instant start) : state_(std::make_unique<State>()) { state_->now = start; }

ManualClock::~ManualClock() {
  std::list<State::Sleepers::Ptr> left;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    left = state_->sleepers.take_all();
  }
  // Joined without the mutex, which drive() must take again to see stopping; holding it here would
  // deadlock.
  if (state_->driver.joinable()) state_->driver.join();
  // A fault of the caller; the sleepers end with operation_aborted rather than hang.
  for (auto& n : left) {
    auto resume = std::move(n->resume);
    resume(asio::error::operation_aborted);
  }
}

Clock::Instant ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

asio::awaitable<void> ManualClock::sleep_until(Instant deadline) {
  auto* s = state_.get();
  co_await detail::wait_on(
      s->mutex, s->sleepers,
      [s](Instant& at) -> std::optional<std::monostate> {
        if (at <= s->now) return std::monostate{};
        // Announces the new sleeper, so that the auto-advance thread restarts its quiet spell.
        ++s->activity;
        s->changed.notify_all();
        return std::nullopt;
      },
      deadline);
}

void ManualClock::advance(Duration duration) {
  std::unique_lock lock(state_->mutex);
  // A negative duration leaves the time where it is, and a huge one stops at the largest instant.
  auto due = state_->advance_locked(saturating_add(state_->now, duration));
  lock.unlock();
  State::wake_all(std::move(due));
}

bool ManualClock::advance_to_next() {
  std::unique_lock lock(state_->mutex);
  if (state_->sleepers.empty()) return false;
  Instant next = Instant::max();
  for (auto& n : state_->sleepers.nodes()) next = std::min(next, n->key);
  auto due = state_->advance_locked(next);
  lock.unlock();
  State::wake_all(std::move(due));
  return true;
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(state_->mutex);
  return state_->sleepers.size();
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_timeout) {
  auto give_up = std::chrono::steady_clock::now() + real_timeout;
  std::unique_lock lock(state_->mutex);
  // Polled: a sleeper joins the queue just after announcing itself.
  while (state_->sleepers.size() < count) {
    // Measured in real time, not this clock's. The count is tested first, so a zero timeout still
    // succeeds when enough sleepers are there.
    if (std::chrono::steady_clock::now() >= give_up) return false;
    state_->changed.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

void ManualClock::set_auto_advance(bool on, std::chrono::milliseconds quiet) {
  std::lock_guard lock(state_->mutex);
  state_->auto_advance = on;
  state_->quiet = quiet;
  state_->changed.notify_all();
  // The thread starts once and idles while the mode is off, so switching on again reuses it. Its
  // raw pointer stays valid because the destructor joins it before the state goes.
  if (on && !state_->driver.joinable()) state_->driver = std::thread([s = state_.get()] { s->drive(); });
}

}  // namespace base::rt
