#include "base/rt/notify.h"

#include <list>
#include <mutex>

#include "base/rt/detail/wait_queue.h"

namespace base::rt {

namespace {

// A wake-up handed to a waiter; if the waiter never takes it (cancelled right then), it goes
// back to the notifier as a notify_one.
class WakeUp {
 public:
  explicit WakeUp(Notify* owner) : owner_(owner) {}
  WakeUp(WakeUp&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  WakeUp& operator=(WakeUp&&) = delete;
  ~WakeUp() {
    if (owner_) owner_->notify_one();
  }
  void take() { owner_ = nullptr; }

 private:
  Notify* owner_;
};

}  // namespace

struct Notify::State {
  std::mutex mutex;
  bool stored = false;  // only while nobody waits
  detail::WaitQueue<WakeUp> waiters;
};

Notify::Notify() : state_(std::make_unique<State>()) {}

Notify::~Notify() = default;

void Notify::notify_one() {
  std::unique_lock lock(state_->mutex);
  if (state_->waiters.empty()) {
    state_->stored = true;
    return;
  }
  auto next = state_->waiters.pop();
  lock.unlock();
  detail::wake(std::move(next), WakeUp(this));
}

void Notify::notify_waiters() {
  std::unique_lock lock(state_->mutex);
  auto all = state_->waiters.take_all();
  lock.unlock();
  // Handed as taken already: a waiter of a broadcast that is cancelled passes nothing on.
  for (auto& w : all) {
    WakeUp wake_up(this);
    wake_up.take();
    detail::wake(std::move(w), std::move(wake_up));
  }
}

std::size_t Notify::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

asio::awaitable<void> Notify::notified() {
  auto* s = state_.get();
  WakeUp wake_up = co_await detail::wait_on(s->mutex, s->waiters, [this, s]() -> std::optional<WakeUp> {
    if (!s->stored) return std::nullopt;
    s->stored = false;
    return WakeUp(this);
  });
  wake_up.take();
}

}  // namespace base::rt
