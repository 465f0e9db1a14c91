// The asynchronous runtime: a multi-threaded Asio io_context running C++20 coroutines, and a
// separate pool of threads for blocking jobs.
//
//   base::rt::Runtime rt({.worker_threads = 4});
//   auto h = rt.spawn(fetch(url));                         // JoinHandle<Reply>
//   auto r = co_await h.join();                            // inside another task
//   auto v = co_await rt.spawn_blocking([] { return recorder_start(); });  // expected<R, JoinError>
//   int n = rt.block_on(count());                          // from the main thread or a test
//
// Every task runs on a strand of its own: its code never runs on two threads at once, and its
// cancellation (abort) is delivered there. Tasks reach their runtime with Runtime::current()
// (or the free spawn/spawn_blocking below). The primitives of base/rt (mutex, semaphore,
// notifier, channels, clocks) are cancellation-safe: an aborted waiter leaves them consistent.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/rt/hand_off.h"
#include "base/rt/join_handle.h"

namespace base::rt {

namespace detail {

template <class A>
struct AwaitableValue {};
template <class T>
struct AwaitableValue<asio::awaitable<T>> {
  using type = T;
};

// A callable taking no arguments and returning an asio::awaitable<T>.
template <class F>
concept TaskFunction = requires(F& f) {
  typename AwaitableValue<std::invoke_result_t<F&>>::type;
};

template <class F>
using TaskFunctionValue = typename AwaitableValue<std::invoke_result_t<F&>>::type;

// Keeps a coroutine lambda (and its captures) alive for as long as the coroutine it returns.
template <class F>
asio::awaitable<TaskFunctionValue<F>> call_kept(F f) {
  co_return co_await f();
}

}  // namespace detail

class Runtime {
 public:
  struct Options {
    unsigned worker_threads = 0;  // 0: one per hardware thread, at least 2
    unsigned blocking_threads = 8;
  };

  Runtime();
  explicit Runtime(Options options);
  // shutdown().
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime whose worker or blocking thread calls this; null on any other thread.
  static Runtime* current() noexcept;

  // The io_context's plain executor (for sockets, timers). Code that must not run on two
  // threads at once runs on a strand: a task's own, or make_strand().
  asio::any_io_executor executor() const;
  asio::any_io_executor make_strand() const;

  // True on one of this runtime's worker threads.
  bool on_worker_thread() const noexcept;

  // Starts `task` on a new strand.
  template <class T>
  JoinHandle<T> spawn(asio::awaitable<T> task);

  // Starts the coroutine that `f` returns, keeping `f` (a lambda and its captures) alive until
  // the coroutine has ended. Prefer this to spawn(lambda()) for lambdas with captures.
  template <detail::TaskFunction F>
  JoinHandle<detail::TaskFunctionValue<F>> spawn(F f) {
    return spawn(detail::call_kept(std::move(f)));
  }

  // Runs f() on the blocking pool and resumes the caller on its own executor with its result,
  // JoinError::Failed if f threw (logged), JoinError::Aborted if the caller was cancelled: a
  // hand-off (base/rt/hand_off.h). f itself cannot be stopped, runs to its end and its result
  // is then dropped.
  template <class F>
  asio::awaitable<std::expected<std::invoke_result_t<F&>, JoinError>> spawn_blocking(F f);

  // Runs `task` on the runtime and blocks the calling thread until it ends; rethrows its
  // exception. Never call it on a worker thread (it aborts the process).
  template <class T>
  T block_on(asio::awaitable<T> task);
  template <detail::TaskFunction F>
  detail::TaskFunctionValue<F> block_on(F f) {
    return block_on(detail::call_kept(std::move(f)));
  }

  // Posts a plain job to the blocking pool.
  void post_blocking(std::move_only_function<void()> job);

  // Aborts every task, gives them up to `grace` to end, then stops the workers and waits for
  // the running blocking jobs. Tasks still unfinished are destroyed and count as aborted.
  // Idempotent; never call it on a worker thread.
  void shutdown(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  void launch(std::shared_ptr<detail::TaskBase> task, asio::awaitable<void> body);
  void check_not_worker(const char* what) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The same as Runtime::current()->spawn / spawn_blocking, for code running on a runtime.
template <class T>
JoinHandle<T> spawn(asio::awaitable<T> task);
template <detail::TaskFunction F>
JoinHandle<detail::TaskFunctionValue<F>> spawn(F f);
template <class F>
asio::awaitable<std::expected<std::invoke_result_t<F&>, JoinError>> spawn_blocking(F f);

// Lets the other ready work of the runtime run before the caller continues.
asio::awaitable<void> yield_now();

// ----------------------------------------------------------------------------------------
// Implementation

namespace detail {

Runtime& current_runtime();  // aborts outside a runtime thread

}  // namespace detail

template <class T>
JoinHandle<T> Runtime::spawn(asio::awaitable<T> task) {
  auto state = std::make_shared<detail::TaskState<T>>(make_strand());
  launch(state, detail::run_task<T>(state, std::move(task)));
  return JoinHandle<T>(std::move(state));
}

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
  check_not_worker("block_on");
  auto handle = spawn(std::move(task));
  auto& state = *handle.state_;
  state.wait_blocking();
  if (auto e = state.outcome()) {
    if (*e == JoinError::Failed && state.error()) std::rethrow_exception(state.error());
    throw boost::system::system_error(asio::error::operation_aborted, "block_on");
  }
  if constexpr (!std::is_void_v<T>) return std::move(*state.value);
}

template <class F>
asio::awaitable<std::expected<std::invoke_result_t<F&>, JoinError>> Runtime::spawn_blocking(F f) {
  return hand_off([this](std::move_only_function<void()> job) { post_blocking(std::move(job)); },
                  std::move(f));
}

template <class T>
JoinHandle<T> spawn(asio::awaitable<T> task) {
  return detail::current_runtime().spawn(std::move(task));
}

template <detail::TaskFunction F>
JoinHandle<detail::TaskFunctionValue<F>> spawn(F f) {
  return detail::current_runtime().spawn(std::move(f));
}

template <class F>
asio::awaitable<std::expected<std::invoke_result_t<F&>, JoinError>> spawn_blocking(F f) {
  return detail::current_runtime().spawn_blocking(std::move(f));
}

}  // namespace base::rt
