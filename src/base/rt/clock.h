// Monotonic time and sleeping, behind an interface that tests replace.
//
//   class Worker { explicit Worker(base::rt::Clock& clock); ... };
//   co_await clock_.sleep(std::chrono::minutes(5));
//
//   base::rt::ManualClock clock;                 // in a test
//   auto h = rt.spawn(worker.run());
//   clock.wait_for_sleepers(1);                  // the worker now sleeps
//   clock.advance(std::chrono::minutes(5));      // and wakes at once
//
// Instants are steady_clock time points for every clock, so code may store and compare them
// freely. Sleeps are cancellable (abort of the task, a losing select branch, a timeout).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace base::rt {

namespace asio = boost::asio;

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  virtual Instant now() const = 0;
  // Resumes the caller, on its own executor, once now() >= deadline.
  virtual asio::awaitable<void> sleep_until(Instant deadline) = 0;
  asio::awaitable<void> sleep(Duration duration);
};

// std::chrono::steady_clock and Asio's steady timers.
class SystemClock final : public Clock {
 public:
  Instant now() const override;
  asio::awaitable<void> sleep_until(Instant deadline) override;
};

// The process's SystemClock.
Clock& system_clock();

// Sleeps on the system clock.
asio::awaitable<void> sleep(Clock::Duration duration);

// A clock for tests: time moves only when the test moves it (advance, advance_to_next), or, in
// auto-advance mode, jumps to the earliest pending deadline once no sleeper has come or gone
// for a short quiet spell of real time. Thread-safe; the test thread may drive it while tasks
// sleep on it. Destroying it with sleepers pending is a fault; they end with operation_aborted.
class ManualClock final : public Clock {
 public:
  // Starts at `start` (by default an arbitrary instant, one hour after the steady epoch).
  explicit ManualClock(Instant start = Instant{} + std::chrono::hours(1));
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  Instant now() const override;
  // Returns at once when the deadline is not in the future.
  asio::awaitable<void> sleep_until(Instant deadline) override;

  // Moves time forward by `duration` and wakes every sleeper now due, earliest deadline first
  // (equal deadlines in the order they went to sleep).
  void advance(Duration duration);
  // Jumps to the earliest pending deadline and wakes what is due there; false if none sleeps.
  bool advance_to_next();

  // The number of coroutines sleeping on this clock.
  std::size_t sleepers() const;
  // Blocks the calling (test) thread until at least `count` coroutines sleep on this clock;
  // false if that did not happen within `real_timeout`.
  bool wait_for_sleepers(std::size_t count,
                         std::chrono::milliseconds real_timeout = std::chrono::seconds(10));

  // Auto-advance: while on, a thread of the clock calls advance_to_next() whenever sleepers are
  // pending and nothing happened on the clock for `quiet` of real time. Meant for tests whose
  // code only waits on this clock; real I/O slower than `quiet` sees time jump meanwhile.
  void set_auto_advance(bool on, std::chrono::milliseconds quiet = std::chrono::milliseconds(5));

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace base::rt
