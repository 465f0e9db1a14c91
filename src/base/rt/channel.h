// Multi-producer, single-consumer channels, bounded or unbounded, between tasks and threads.
//
//   auto [tx, rx] = base::rt::channel<Event>(64);          // bounded: send waits for room
//   co_await tx.send(event);                                // false once the receiver is gone
//   while (auto e = co_await rx.receive()) handle(*e);      // nullopt: every sender gone
//
//   auto [utx, urx] = base::rt::unbounded_channel<Event>(); // send never waits
//   utx.send(event);                                        // from any thread
//   auto e = urx.receive_for(std::chrono::milliseconds(20)); // on a plain thread
//
// Values arrive in the order they were sent (per sender). Senders are copyable; the channel
// closes for the receiver once every sender is gone and the buffer is drained. A receive
// cancelled while waiting loses nothing (an item handed to it goes back to the front). A send
// cancelled while waiting for room drops its value, unless room came at that very moment: then
// the value is queued all the same.
// Thread-safe: any side may be used from any thread, the blocking calls only off the workers.
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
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
struct ChannelState {
  using Item = Handed<ChannelState, T>;  // empty: the end of the channel

  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}

  std::mutex mutex;
  std::condition_variable arrived;  // for blocking receivers
  std::condition_variable room;     // for blocking senders
  std::deque<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool closed = false;  // by the receiver
  WaitQueue<Item> receivers;
  WaitQueue<bool, std::optional<T>> send_waiters;  // key: the value; given true once queued

  // Under the mutex.
  bool has_room() const { return items.size() < capacity && send_waiters.empty(); }
  bool finished() const { return items.empty() && (senders == 0 || closed); }

  // Under the mutex: hands `value` to a waiting receiver or queues it.
  void push(T value) {
    if (!receivers.empty()) {
      wake(receivers.pop(), Item(this, std::move(value)));
      return;
    }
    items.push_back(std::move(value));
    arrived.notify_one();
  }

  // An item handed to a receive that was cancelled before it resumed: first in line again.
  void put_back(T value) {
    std::lock_guard lock(mutex);
    if (!receivers.empty()) {
      wake(receivers.pop(), Item(this, std::move(value)));
      return;
    }
    items.push_front(std::move(value));
    arrived.notify_one();
  }

  // Under the mutex, with items not empty: the first item; a parked sender takes its place.
  T pop() {
    T v = std::move(items.front());
    items.pop_front();
    if (!send_waiters.empty() && items.size() < capacity) {
      auto sender = send_waiters.pop();
      items.push_back(std::move(*sender->key));
      wake(std::move(sender), true);
    } else {
      room.notify_one();
    }
    return v;
  }

  // Under the mutex: a receive's outcome now, or nothing when it must wait.
  std::optional<Item> ready_receive() {
    if (!items.empty()) return Item(this, pop());
    if (finished()) return Item();
    return std::nullopt;
  }

  void add_sender() {
    std::lock_guard lock(mutex);
    ++senders;
  }

  void drop_sender() {
    std::lock_guard lock(mutex);
    if (--senders != 0) return;
    for (auto& r : receivers.take_all()) wake(std::move(r), Item());
    arrived.notify_all();
  }

  void close() {
    std::lock_guard lock(mutex);
    closed = true;
    for (auto& s : send_waiters.take_all()) wake(std::move(s), false);
    room.notify_all();
  }
};

// Counts itself among the channel's senders for as long as it lives.
template <class T>
class SenderBase {
 public:
  SenderBase() = default;
  explicit SenderBase(std::shared_ptr<ChannelState<T>> s) : state_(std::move(s)) {}
  SenderBase(const SenderBase& other) : state_(other.state_) {
    if (state_) state_->add_sender();
  }
  SenderBase(SenderBase&&) noexcept = default;
  SenderBase& operator=(const SenderBase& other) {
    if (this != &other) *this = SenderBase(other);
    return *this;
  }
  SenderBase& operator=(SenderBase&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~SenderBase() { release(); }

  // True once the receiver is gone or closed.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

 protected:
  void release() {
    if (auto s = std::move(state_)) s->drop_sender();
  }
  std::shared_ptr<ChannelState<T>> state_;
};

}  // namespace detail

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { drop(); }

  // The next value, or nullopt once every sender is gone (or close() was called) and the
  // buffer is drained.
  asio::awaitable<std::optional<T>> receive() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    auto* s = state.get();
    auto item = co_await detail::wait_on(s->mutex, s->receivers, [s] { return s->ready_receive(); });
    co_return std::move(item).take();
  }

  // At once: a value, ReceiveError::Empty, or ReceiveError::Closed.
  std::expected<T, ReceiveError> try_receive() {
    if (!state_) return std::unexpected(ReceiveError::Closed);
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty()) return state_->pop();
    return std::unexpected(state_->finished() ? ReceiveError::Closed : ReceiveError::Empty);
  }

  // Blocks the calling thread (never a worker thread) for at most `wait`: a value,
  // ReceiveError::TimedOut, or ReceiveError::Closed.
  template <class Rep, class Period>
  std::expected<T, ReceiveError> receive_for(std::chrono::duration<Rep, Period> wait) {
    if (!state_) return std::unexpected(ReceiveError::Closed);
    std::unique_lock lock(state_->mutex);
    auto& s = *state_;
    s.arrived.wait_for(lock, wait, [&] { return !s.items.empty() || s.finished(); });
    if (!s.items.empty()) return s.pop();
    return std::unexpected(s.finished() ? ReceiveError::Closed : ReceiveError::TimedOut);
  }

  // How many send() calls wait for room right now (for tests and diagnostics; stale as soon as
  // it returns).
  std::size_t senders_waiting() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->send_waiters.size();
  }

  // Refuses further values (senders see send() == false, waiting sends end); what is already
  // buffered can still be received.
  void close() {
    if (state_) state_->close();
  }

 private:
  void drop() {
    auto state = std::move(state_);
    if (!state) return;
    state->close();
    std::deque<T> items;
    {
      std::lock_guard lock(state->mutex);
      items.swap(state->items);
    }
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The sending side of a bounded channel.
template <class T>
class Sender : public detail::SenderBase<T> {
 public:
  using detail::SenderBase<T>::SenderBase;

  // Waits for room, then queues `value`; false (value dropped) when the receiver is gone or
  // closed. Cancelled while waiting: the value is dropped, nothing is queued.
  asio::awaitable<bool> send(T value) {
    auto state = this->state_;
    if (!state) co_return false;
    auto* s = state.get();
    co_return co_await detail::wait_on(
        s->mutex, s->send_waiters,
        [s](std::optional<T>& v) -> std::optional<bool> {
          if (s->closed) return false;
          if (!s->has_room()) return std::nullopt;
          s->push(std::move(*v));
          return true;
        },
        std::optional<T>(std::move(value)));
  }

  // Queues `value` if there is room now. `value` is moved from only on success.
  std::expected<void, SendError> try_send(T&& value) {
    if (!this->state_) return std::unexpected(SendError::Closed);
    auto& s = *this->state_;
    std::lock_guard lock(s.mutex);
    if (s.closed) return std::unexpected(SendError::Closed);
    if (!s.has_room()) return std::unexpected(SendError::Full);
    s.push(std::move(value));
    return {};
  }

  // send() for a thread outside the runtime: blocks until there is room.
  bool blocking_send(T value) {
    if (!this->state_) return false;
    auto& s = *this->state_;
    std::unique_lock lock(s.mutex);
    s.room.wait(lock, [&] { return s.closed || s.has_room(); });
    if (s.closed) return false;
    s.push(std::move(value));
    return true;
  }
};

// The sending side of an unbounded channel.
template <class T>
class UnboundedSender : public detail::SenderBase<T> {
 public:
  using detail::SenderBase<T>::SenderBase;

  // Queues `value` at once; false (value dropped) when the receiver is gone or closed.
  bool send(T value) {
    if (!this->state_) return false;
    auto& s = *this->state_;
    std::lock_guard lock(s.mutex);
    if (s.closed) return false;
    s.push(std::move(value));
    return true;
  }
};

// A channel holding at most `capacity` (>= 1) values not yet received.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  assert(capacity >= 1);
  auto state = std::make_shared<detail::ChannelState<T>>(capacity < 1 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<UnboundedSender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(std::numeric_limits<std::size_t>::max());
  return {UnboundedSender<T>(state), Receiver<T>(state)};
}

}  // namespace base::rt
