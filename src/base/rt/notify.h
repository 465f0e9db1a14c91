// A notifier that wakes one waiting task, or stores one wake-up for the next wait.
//
//   base::rt::Notify wake;
//   // worker task:
//   for (;;) { co_await wake.notified(); co_await run_pass(); }
//   // anywhere, any thread (the recorder's, the main thread, a task):
//   wake.notify_one();
//
// notify_one() with nobody waiting stores a wake-up (at most one: further calls change
// nothing), so a wake-up given while the worker is busy starts its next wait at once. A waiter
// cancelled while waiting consumes nothing. Thread-safe; callable from any thread.
#pragma once

#include <memory>

#include <cstddef>

#include <boost/asio/awaitable.hpp>

namespace base::rt {

namespace asio = boost::asio;

class Notify {
 public:
  Notify();
  ~Notify();
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  // Wakes the longest-waiting task, or stores one wake-up when none waits.
  void notify_one();
  // Wakes every task waiting now; stores nothing.
  void notify_waiters();

  // Consumes the stored wake-up at once, or waits for the next notify_one / notify_waiters.
  asio::awaitable<void> notified();

  // How many tasks wait right now (for tests and diagnostics; stale as soon as it returns).
  std::size_t waiting() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace base::rt
