// The handle of a task spawned on a Runtime: abort it, ask whether it ended, await its result.
//
//   base::rt::JoinHandle<int> h = runtime.spawn(compute());
//   ...
//   h.abort();                                  // cancels the task at its current co_await
//   std::expected<int, JoinError> r = co_await h.join();
//
// Dropping a handle detaches the task: it keeps running. Every member is thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "base/rt/detail/wait_queue.h"
#include "base/rt/errors.h"

namespace base::rt {

namespace asio = boost::asio;

class Runtime;
class TaskSet;

namespace detail {

// What a task's handle, its task set and its runtime share. The task runs on `strand`; the
// cancellation signal is only ever emitted there.
class TaskBase : public std::enable_shared_from_this<TaskBase> {
 public:
  explicit TaskBase(asio::any_io_executor strand);
  virtual ~TaskBase();
  TaskBase(const TaskBase&) = delete;
  TaskBase& operator=(const TaskBase&) = delete;

  const asio::any_io_executor& strand() const noexcept { return strand_; }
  asio::cancellation_slot cancellation_slot() { return signal_.slot(); }

  // Asks the task to stop: a terminal cancellation emitted on its strand. No effect once the
  // task has finished. Any thread.
  void abort();
  bool is_finished() const;
  // How many wait() calls are parked right now (for tests and diagnostics).
  std::size_t joiners() const;

  // Runs `fn` once the task has finished (at once, on the calling thread, if it already has);
  // otherwise on the task's strand, right after it finished.
  void add_on_done(std::move_only_function<void()> fn);

  // Until the task has finished. Cancelling this wait leaves the task alone.
  asio::awaitable<void> wait();
  // The same for a thread outside the runtime; must not be called on a worker thread.
  void wait_blocking();

  // Called by the task's wrapper on its strand once the body ended, with its exception if any.
  void finish(std::exception_ptr error);
  // Called by the runtime at shutdown for a task that will never finish: it counts as aborted.
  void abandon();

  // After the end: JoinError when there is no value, and the exception of a failed task.
  std::optional<JoinError> outcome() const;
  std::exception_ptr error() const;

 private:
  enum class State { Running, Succeeded, Aborted, Failed };
  // Whether the tasks awaiting this one are resumed (the task finished) or left as they are
  // (the runtime is shutting down and will never run them).
  enum class Awaiters { Wake, Leave };
  void settle(State state, std::exception_ptr error, Awaiters awaiters);

  asio::any_io_executor strand_;
  asio::cancellation_signal signal_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  State state_ = State::Running;
  bool abort_requested_ = false;
  std::exception_ptr error_;
  WaitQueue<std::monostate> waiters_;
  std::vector<std::move_only_function<void()>> on_done_;
};

template <class T>
class TaskState : public TaskBase {
 public:
  using TaskBase::TaskBase;
  std::optional<T> value;  // written on the strand before finish()
};

template <>
class TaskState<void> : public TaskBase {
 public:
  using TaskBase::TaskBase;
};

template <class T>
std::expected<T, JoinError> take_result(TaskState<T>& state) {
  if (auto e = state.outcome()) return std::unexpected(*e);
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*state.value);
}

// The body of every spawned task: runs `body`, keeps its value or exception, marks the end.
template <class T>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, asio::awaitable<T> body) {
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>)
      co_await std::move(body);
    else
      state->value.emplace(co_await std::move(body));
  } catch (...) {
    error = std::current_exception();
  }
  state->finish(error);
}

template <class T>
asio::awaitable<std::expected<T, JoinError>> join_task(std::shared_ptr<TaskState<T>> state) {
  co_await state->wait();
  co_return take_result(*state);
}

}  // namespace detail

template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;

  // Cancels the task at its current or next co_await (a terminal cancellation). A task that
  // already finished keeps its result; a task that catches the cancellation and returns a
  // value anyway gives that value.
  void abort() const {
    if (state_) state_->abort();
  }

  bool is_finished() const { return state_ && state_->is_finished(); }

  // How many join() calls wait for the task right now (for tests and diagnostics; stale as
  // soon as it returns).
  std::size_t joiners() const { return state_ ? state_->joiners() : 0; }

  // The task's value, JoinError::Aborted if abort() made it end, JoinError::Failed if it ended
  // with an exception. Cancelling the wait (a timeout around it) leaves the task running and
  // the handle usable. The value is moved out: join successfully once.
  asio::awaitable<std::expected<T, JoinError>> join() const { return detail::join_task(state_); }

  // join() for a thread outside the runtime (never a worker thread).
  std::expected<T, JoinError> join_blocking() const {
    state_->wait_blocking();
    return detail::take_result(*state_);
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  friend class Runtime;
  friend class TaskSet;
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace base::rt
