// An asynchronous counting semaphore with fair (FIFO) waiting and a non-waiting try.
//
//   base::rt::Semaphore gate(1);                   // single flight
//   auto permit = gate.try_acquire();
//   if (!permit) co_return;                        // already running
//
//   base::rt::Semaphore connections(16);
//   auto p = co_await connections.acquire();       // back when `p` is destroyed
//
// A waiter cancelled while waiting leaves the queue without taking a permit; a permit handed
// to a task that is aborted right then comes back with the permit's destruction. Thread-safe.
// The semaphore must outlive its permits and waiters.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace base::rt {

namespace asio = boost::asio;

class Semaphore {
 public:
  // One permit; gives it back when destroyed or released.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }

    explicit operator bool() const noexcept { return semaphore_ != nullptr; }
    void release();

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* semaphore) : semaphore_(semaphore) {}
    Semaphore* semaphore_ = nullptr;
  };

  explicit Semaphore(std::size_t permits);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  asio::awaitable<Permit> acquire();
  // A permit if one is free and nobody waits, at once.
  std::optional<Permit> try_acquire();
  std::size_t available() const;
  // How many acquire() calls wait right now (for tests and diagnostics; stale as soon as it
  // returns).
  std::size_t waiting() const;
  void add_permits(std::size_t count);

 private:
  void give_back(std::size_t count);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace base::rt
