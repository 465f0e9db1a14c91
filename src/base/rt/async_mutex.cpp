/*
 * A mutex for coroutines whose ownership travels as a Guard. A short-lived std::mutex protects the
 * flag and the queue; an unlocking holder either clears the flag or hands a new Guard to the next
 * waiter.
 */
#include "base/rt/async_mutex.h"

#include <cassert>
#include <mutex>

#include "base/rt/detail/wait_queue.h"

namespace base::rt {

struct AsyncMutex::State {
  std::mutex mutex;
  bool locked = false;
  // Handed a guard: the mutex passes straight from the unlocking holder to the first waiter.
  detail::WaitQueue<Guard> waiters;
};

AsyncMutex::AsyncMutex() : state_(std::make_unique<State>()) {}

AsyncMutex::~AsyncMutex() { assert(state_->waiters.empty()); }

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto* s = state_.get();
  co_return co_await detail::wait_on(s->mutex, s->waiters, [this, s]() -> std::optional<Guard> {
    if (s->locked) return std::nullopt;
    s->locked = true;
    return Guard(this);
  });
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

void AsyncMutex::release() {
  std::unique_lock lock(state_->mutex);
  assert(state_->locked);
  if (state_->waiters.empty()) {
    state_->locked = false;
    return;
  }
  // `locked` stays true during the handover, so try_lock cannot slip in ahead of the waiter.
  auto next = state_->waiters.pop();
  // An owning Guard that is destroyed calls release(), which would deadlock if this mutex were
  // still held.
  lock.unlock();
  detail::wake(std::move(next), Guard(this));
}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // Whatever this guard holds is released before it takes over the other's ownership.
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
    owns_ = std::exchange(other.owns_, false);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() { unlock(); }

void AsyncMutex::Guard::unlock() {
  if (!owns_) return;
  // Cleared first, so a later unlock or the destructor does not release twice.
  owns_ = false;
  mutex_->release();
}

// Works after unlock() because that keeps `mutex_`; a moved-from guard has none.
asio::awaitable<void> AsyncMutex::Guard::lock() {
  assert(mutex_ && !owns_);
  *this = co_await mutex_->lock();
}

}  // namespace base::rt
