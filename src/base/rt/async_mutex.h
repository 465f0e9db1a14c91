// An asynchronous mutex: waiting for it suspends the coroutine, never a thread.
//
//   base::rt::AsyncMutex launcher_lock;
//   auto guard = co_await launcher_lock.lock();
//   ...
//   guard.unlock();                 // let others in while we wait for the browser
//   co_await browser_done;
//   co_await guard.lock();          // and take it again, in the same operation
//
// Fair: waiters get the mutex in the order they asked, and an unlock hands it straight to the
// first waiter (try_lock cannot jump the queue). A waiter cancelled (task aborted, a select or
// timeout lost) leaves the queue; the mutex keeps no failure mark. Thread-safe. The mutex must
// outlive its guards and waiters.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace base::rt {

namespace asio = boost::asio;

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept
        : mutex_(std::exchange(other.mutex_, nullptr)), owns_(std::exchange(other.owns_, false)) {}
    Guard& operator=(Guard&& other) noexcept;
    ~Guard();

    bool owns_lock() const noexcept { return owns_; }
    explicit operator bool() const noexcept { return owns_; }
    AsyncMutex* mutex() const noexcept { return mutex_; }

    // Releases the mutex before the guard's end; lock() may take it again.
    void unlock();
    // Takes the mutex again after unlock() (waiting in line like anyone). The guard must have
    // come from lock() or try_lock() and must not own the mutex.
    asio::awaitable<void> lock();

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex), owns_(true) {}
    AsyncMutex* mutex_ = nullptr;
    bool owns_ = false;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock();
  // The mutex if nobody holds it (and nobody waits), at once.
  std::optional<Guard> try_lock();
  bool is_locked() const;
  // How many lock() calls wait right now (for tests and diagnostics; stale as soon as it
  // returns).
  std::size_t waiting() const;

 private:
  asio::awaitable<void> acquire();
  void release();

  struct State;
  std::unique_ptr<State> state_;
};

// A value that only the holder of its AsyncMutex reaches.
//
//   base::rt::Mutex<Activity> activity;
//   auto a = co_await activity.lock();
//   a->starting = true;
template <class T>
class Mutex {
 public:
  class Guard {
   public:
    Guard() = default;
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    bool owns_lock() const noexcept { return guard_.owns_lock(); }
    void unlock() { guard_.unlock(); }
    asio::awaitable<void> lock() { return guard_.lock(); }

   private:
    friend class Mutex;
    Guard(AsyncMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    AsyncMutex::Guard guard_;
    T* value_ = nullptr;
  };

  template <class... A>
  explicit Mutex(A&&... args) : value_(std::forward<A>(args)...) {}

  asio::awaitable<Guard> lock() { co_return Guard(co_await mutex_.lock(), &value_); }
  std::optional<Guard> try_lock() {
    auto g = mutex_.try_lock();
    if (!g) return std::nullopt;
    return Guard(std::move(*g), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace base::rt
