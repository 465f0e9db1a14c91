// A one-shot channel: one value, sent once, from any thread, to one receiving task or thread.
//
//   auto [tx, rx] = base::rt::oneshot<Answer>();
//   std::thread([tx = std::move(tx)]() mutable { tx.send(compute()); }).detach();
//   std::expected<Answer, ReceiveError> a = co_await rx.receive();   // closed if tx was dropped
//
// The receiver sees a sender destroyed without sending as ReceiveError::Closed; the sender sees
// a receiver destroyed or closed as send() == false. A receive cancelled while waiting leaves
// the value to a later receive. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/rt/detail/wait_queue.h"
#include "base/rt/errors.h"

namespace base::rt {

namespace asio = boost::asio;

namespace detail {

template <class T>
struct OneshotState {
  using Item = Handed<OneshotState, T>;  // empty: the sender is gone unsent

  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<T> value;
  bool sender_done = false;  // sent, or dropped unsent
  bool receiver_gone = false;
  int blocked_receivers = 0;  // in receive_for
  WaitQueue<Item> waiters;

  // Under the mutex: the value, ReceiveError::Closed, or nothing yet (empty).
  std::expected<T, ReceiveError> take() {
    if (value) {
      T v = std::move(*value);
      value.reset();
      return v;
    }
    if (sender_done) return std::unexpected(ReceiveError::Closed);
    return std::unexpected(ReceiveError::Empty);
  }

  // A value handed to a receive that was cancelled before it resumed.
  void put_back(T v) {
    std::unique_lock lock(mutex);
    if (!waiters.empty()) {
      auto node = waiters.pop();
      lock.unlock();
      wake(std::move(node), Item(this, std::move(v)));
      return;
    }
    value.emplace(std::move(v));
    arrived.notify_all();
  }
};

}  // namespace detail

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { drop(); }

  // Hands `value` to the receiver; false (and `value` dropped) if it is gone or closed, or
  // if this sender already sent.
  bool send(T value) {
    auto state = std::move(state_);
    if (!state) return false;
    std::unique_lock lock(state->mutex);
    state->sender_done = true;
    if (state->receiver_gone) return false;
    if (!state->waiters.empty()) {
      auto node = state->waiters.pop();
      lock.unlock();
      detail::wake(std::move(node),
                   typename detail::OneshotState<T>::Item(state.get(), std::move(value)));
      return true;
    }
    state->value.emplace(std::move(value));
    state->arrived.notify_all();
    return true;
  }

  // True once the receiver is gone or closed (a send would be lost).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

  // True while a receive() or receive_for() waits for the value (for tests and diagnostics;
  // stale as soon as it returns).
  bool receiver_waiting() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return !state_->waiters.empty() || state_->blocked_receivers > 0;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  void drop() {
    auto state = std::move(state_);
    if (!state) return;
    std::unique_lock lock(state->mutex);
    state->sender_done = true;
    auto waiters = state->waiters.take_all();
    state->arrived.notify_all();
    lock.unlock();
    for (auto& w : waiters) detail::wake(std::move(w), typename detail::OneshotState<T>::Item());
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  // The value, or ReceiveError::Closed when the sender is gone without sending (or the value
  // was already taken).
  asio::awaitable<std::expected<T, ReceiveError>> receive() {
    auto state = state_;
    if (!state) co_return std::unexpected(ReceiveError::Closed);
    auto* s = state.get();
    using Item = typename detail::OneshotState<T>::Item;
    Item item = co_await detail::wait_on(s->mutex, s->waiters, [s]() -> std::optional<Item> {
      auto r = s->take();
      if (r) return Item(s, std::move(*r));
      if (r.error() == ReceiveError::Closed) return Item();
      return std::nullopt;
    });
    std::optional<T> v = std::move(item).take();
    if (!v) co_return std::unexpected(ReceiveError::Closed);
    co_return std::move(*v);
  }

  // At once: the value, ReceiveError::Empty, or ReceiveError::Closed.
  std::expected<T, ReceiveError> try_receive() {
    if (!state_) return std::unexpected(ReceiveError::Closed);
    std::lock_guard lock(state_->mutex);
    return state_->take();
  }

  // Blocks the calling thread (never a worker thread) for at most `wait`: the value,
  // ReceiveError::TimedOut or ReceiveError::Closed.
  template <class Rep, class Period>
  std::expected<T, ReceiveError> receive_for(std::chrono::duration<Rep, Period> wait) {
    if (!state_) return std::unexpected(ReceiveError::Closed);
    std::unique_lock lock(state_->mutex);
    ++state_->blocked_receivers;
    state_->arrived.wait_for(lock, wait, [&] { return state_->value || state_->sender_done; });
    --state_->blocked_receivers;
    auto r = state_->take();
    if (!r && r.error() == ReceiveError::Empty) return std::unexpected(ReceiveError::TimedOut);
    return r;
  }

  // Refuses the value from now on: a later send() returns false. A value already sent stays
  // receivable.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace base::rt
