// The one way a coroutine waits on a runtime primitive (mutex, semaphore, notifier, channels,
// manual clock, task end).
//
// A primitive keeps its state and a WaitQueue under its own std::mutex. wait_on() either takes
// what it waits for at once (ready() yields a value, checked under the mutex) or parks a node in
// the queue. A node leaves the queue exactly once, under the primitive's mutex:
//   - granted: the primitive pops it and, after dropping its mutex, calls wake(node, value);
//   - cancelled: the coroutine's cancellation slot fires (abort of the task, the losing branch of
//     a select or timeout); the node is taken out and the coroutine resumes with
//     operation_aborted (thrown from its co_await).
// Whichever comes first wins. A cancellation that arrives after the grant but before the waiter
// has resumed still wins: the waiter resumes with operation_aborted and the granted value is
// destroyed, so values are RAII owners that give back what they hold (a guard unlocks, a permit
// returns, a wake-up or a received item goes back to its source). This closes the race in which
// a select's losing branch would swallow a grant.
// Resumption is always posted to the waiter's own executor; no lock is held across a suspension.
//
// Cancellation signals must be emitted on the waiter's executor (a strand): every task spawned
// by base::rt::Runtime runs on a strand of its own, and select/timeout stay on it.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base::rt::detail {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;

template <class T, class Key = std::monostate>
struct WaitNode {
  Key key{};               // what the waiter waits for (a deadline, a value to send)
  std::optional<T> value;  // set by wake() before the waiter resumes
  bool queued = false;     // under the primitive's mutex
  std::atomic<bool> cancelled_after_grant = false;  // on the waiter's executor
  typename std::list<std::shared_ptr<WaitNode>>::iterator where;
  std::move_only_function<void(ErrorCode)> resume;  // posts the completion
};

// FIFO of parked waiters; every member is called with the owning primitive's mutex held.
template <class T, class Key = std::monostate>
class WaitQueue {
 public:
  using Node = WaitNode<T, Key>;
  using Ptr = std::shared_ptr<Node>;

  bool empty() const noexcept { return nodes_.empty(); }
  std::size_t size() const noexcept { return nodes_.size(); }

  void push(Ptr node) {
    Node* n = node.get();
    n->queued = true;
    n->where = nodes_.insert(nodes_.end(), std::move(node));
  }

  Ptr& front() { return nodes_.front(); }

  Ptr pop() {
    Ptr node = std::move(nodes_.front());
    nodes_.pop_front();
    node->queued = false;
    return node;
  }

  // Takes `node` out; false when it already left (granted or cancelled).
  bool remove(Node& node) {
    if (!node.queued) return false;
    node.queued = false;
    nodes_.erase(node.where);
    return true;
  }

  // Every node, in queue order (for scans by key).
  const std::list<Ptr>& nodes() const noexcept { return nodes_; }

  // Pops every node, in order.
  std::list<Ptr> take_all() {
    for (auto& n : nodes_) n->queued = false;
    return std::exchange(nodes_, {});
  }

 private:
  std::list<Ptr> nodes_;
};

// Hands `value` to a node already popped under the primitive's mutex. Only posts the
// resumption, so it may be called with that mutex held.
template <class T, class Key>
void wake(std::shared_ptr<WaitNode<T, Key>> node, T value) {
  node->value.emplace(std::move(value));
  auto resume = std::move(node->resume);
  resume(ErrorCode{});
}

// A value handed to a waiter that goes back to its source (Source::put_back) unless the waiter
// takes it; empty means "nothing more will come".
template <class Source, class T>
class Handed {
 public:
  Handed() = default;
  Handed(Source* source, T value) : source_(source), value_(std::move(value)) {}
  Handed(Handed&& other) noexcept
      : source_(std::exchange(other.source_, nullptr)), value_(std::move(other.value_)) {
    other.value_.reset();
  }
  Handed& operator=(Handed&&) = delete;
  ~Handed() {
    if (source_ && value_) source_->put_back(std::move(*value_));
  }

  std::optional<T> take() && {
    source_ = nullptr;
    return std::move(value_);
  }

 private:
  Source* source_ = nullptr;
  std::optional<T> value_;
};

template <class T, class Key>
class CancelWait {
 public:
  CancelWait(std::weak_ptr<WaitNode<T, Key>> node, std::mutex* mutex, WaitQueue<T, Key>* queue)
      : node_(std::move(node)), mutex_(mutex), queue_(queue) {}

  void operator()(asio::cancellation_type_t type) {
    using asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)) ==
        cancellation_type::none)
      return;
    auto node = node_.lock();
    if (!node) return;
    {
      std::lock_guard lock(*mutex_);
      if (!queue_->remove(*node)) {
        // Granted, resumption on its way: it turns into the cancellation.
        node->cancelled_after_grant = true;
        return;
      }
    }
    auto resume = std::move(node->resume);
    resume(asio::error::operation_aborted);
  }

 private:
  std::weak_ptr<WaitNode<T, Key>> node_;
  std::mutex* mutex_;
  WaitQueue<T, Key>* queue_;
};

template <class Ready, class Key>
auto call_ready(Ready& ready, Key& key) {
  if constexpr (std::is_invocable_v<Ready&, Key&>)
    return ready(key);
  else
    return ready();
}

// Waits in `queue` for a T, unless ready() — a callable returning std::optional<T>, called with
// `mutex` held, optionally given the waiter's key — gives one at once (then the caller does not
// suspend). `mutex` and `queue` must outlive the wait.
template <class T, class Key = std::monostate, class Ready>
asio::awaitable<T> wait_on(std::mutex& mutex, WaitQueue<T, Key>& queue, Ready ready, Key key = {}) {
  {
    std::unique_lock lock(mutex);
    std::optional<T> now = call_ready(ready, key);
    if (now) {
      lock.unlock();
      co_return std::move(*now);
    }
  }
  auto node = std::make_shared<WaitNode<T, Key>>();
  node->key = std::move(key);
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(ErrorCode)>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto ex = asio::get_associated_executor(handler);
        node->resume = [h = std::move(handler), ex, n = node.get()](ErrorCode ec) mutable {
          asio::post(ex, [h = std::move(h), ec, n]() mutable {
            if (!ec && n->cancelled_after_grant) {
              ec = asio::error::operation_aborted;
              n->value.reset();  // gives the value back
            }
            std::move(h)(ec);
          });
        };
        if (slot.is_connected()) slot.template emplace<CancelWait<T, Key>>(node, &mutex, &queue);
        std::unique_lock lock(mutex);
        if (std::optional<T> now = call_ready(ready, node->key)) {
          lock.unlock();
          wake(node, std::move(*now));
          return;
        }
        queue.push(node);
      },
      asio::use_awaitable);
  co_return std::move(*node->value);
}

}  // namespace base::rt::detail
