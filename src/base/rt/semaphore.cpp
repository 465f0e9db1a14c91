/*
 * Counts free permits under one mutex and hands returned ones to queued waiters. acquire() takes a
 * permit from the count or parks in the queue; releasing or destroying a Permit, like
 * add_permits(), ends in give_back(), which serves the queue before leaving anything in the count.
 * That order is why try_acquire() can look at the count alone.
 */
#include "base/rt/semaphore.h"

#include <cassert>
#include <list>
#include <mutex>

#include "base/rt/detail/wait_queue.h"

namespace base::rt {

struct Semaphore::State {
  std::mutex mutex;
  std::size_t available = 0;
  detail::WaitQueue<Permit> waiters;  // only while no permit is free
};

Semaphore::Semaphore(std::size_t permits) : state_(std::make_unique<State>()) {
  state_->available = permits;
}

Semaphore::~Semaphore() { assert(state_->waiters.empty()); }

asio::awaitable<Semaphore::Permit> Semaphore::acquire() {
  auto* s = state_.get();
  co_return co_await detail::wait_on(s->mutex, s->waiters, [this, s]() -> std::optional<Permit> {
    if (s->available == 0) return std::nullopt;
    --s->available;
    return Permit(this);
  });
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(state_->mutex);
  if (state_->available == 0) return std::nullopt;
  --state_->available;
  return Permit(this);
}

std::size_t Semaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

void Semaphore::add_permits(std::size_t count) { give_back(count); }

void Semaphore::give_back(std::size_t count) {
  std::list<std::shared_ptr<detail::WaitNode<Permit>>> granted;
  {
    std::lock_guard lock(state_->mutex);
    state_->available += count;
    // With two waiters and a count of 3 given back, both are served and available ends at 1.
    while (state_->available > 0 && !state_->waiters.empty()) {
      --state_->available;
      granted.push_back(state_->waiters.pop());
    }
  }
  // Woken outside the lock: a Permit dropped on the way calls give_back(), which locks the same
  // non-recursive mutex.
  for (auto& w : granted) detail::wake(std::move(w), Permit(this));
}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // Gives back the permit held so far; overwriting the pointer alone would lose it for good.
    release();
    semaphore_ = std::exchange(other.semaphore_, nullptr);
  }
  return *this;
}

void Semaphore::Permit::release() {
  // The pointer is cleared first, so a second release, or the destructor after one, gives nothing
  // back.
  if (auto* s = std::exchange(semaphore_, nullptr)) s->give_back(1);
}

}  // namespace base::rt
