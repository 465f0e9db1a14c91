// The main thread: the one thread that runs the GTK main loop and makes every GTK and WebKit
// call. Other threads hand work to it here.
//
//   shell::post_to_main([view] { view->show(); });                  // any thread, fire and forget
//   auto size = co_await shell::to_main([&] { return win.inner_size(); });  // from a runtime task
//                                                         // (expected<Size, base::rt::JoinError>)
//   auto ok = shell::call_on_main([&] { return win.hide(); });      // a plain thread, blocking
//                                                         // (expected<bool, base::rt::JoinError>)
//
// Posted work runs in posting order, on the default GLib main context, once the loop runs. A
// call made on the main thread itself runs inline: nothing waits for itself.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/rt/errors.h"
#include "base/rt/hand_off.h"

namespace shell {

// Marks the calling thread as the main thread. Called once by the Application, on the thread
// that will run the loop, before any work is posted.
void bind_main_thread();

// True on the thread given to bind_main_thread().
bool on_main_thread() noexcept;

// SHELL_ASSERT_MAIN_THREAD(), at the top of every shell call that touches GTK or WebKit: in
// builds with thread checks (LORVEK_THREAD_CHECKS: every build but the optimised release), a
// call from another thread stops the program there, naming the function; otherwise nothing.
#if LORVEK_THREAD_CHECKS
#define SHELL_ASSERT_MAIN_THREAD() ::shell::detail::check_main_thread(__PRETTY_FUNCTION__)
#else
#define SHELL_ASSERT_MAIN_THREAD() static_cast<void>(0)
#endif

namespace detail {
// Aborts, after one line on standard error, unless called on the main thread.
void check_main_thread(const char* function) noexcept;
}  // namespace detail

// Queues `fn` to run on the main thread. Thread-safe; never runs `fn` inline, even on the main
// thread. Work posted after the loop has ended never runs (and is destroyed at exit).
void post_to_main(std::move_only_function<void()> fn);

// Runs `fn` on the main thread and returns its result, blocking the caller meanwhile:
// JoinError::Failed if `fn` threw (logged), JoinError::Aborted if it never ran (the loop ended
// and its queue was dropped). Inline on the main thread. Must not be called from a thread that
// the main thread itself may be waiting for.
template <class F>
std::expected<std::invoke_result_t<F&>, base::rt::JoinError> call_on_main(F fn) {
  using R = std::invoke_result_t<F&>;
  using Result = std::expected<R, base::rt::JoinError>;
  auto run = [fn = std::move(fn)]() mutable -> Result {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        return Result();
      } else {
        return fn();
      }
    } catch (...) {
      base::rt::detail::log_failed_hand_off(std::current_exception());
      return std::unexpected(base::rt::JoinError::Failed);
    }
  };
  if (on_main_thread()) return run();
  std::packaged_task<Result()> task(std::move(run));
  auto result = task.get_future();
  post_to_main([task = std::move(task)]() mutable { task(); });
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::unexpected(base::rt::JoinError::Aborted);
  }
}

namespace detail {
inline void post_job_to_main(std::move_only_function<void()> job) { post_to_main(std::move(job)); }
}  // namespace detail

// Runs `fn` on the main thread and resumes the awaiting coroutine on its own executor with its
// result, JoinError::Failed if `fn` threw (logged), JoinError::Aborted if the caller was
// cancelled (it resumes at once; `fn`, once queued, still runs and its result is dropped): a
// hand-off (base/rt/hand_off.h). On the main thread `fn` runs inline.
template <class F>
boost::asio::awaitable<std::expected<std::invoke_result_t<F&>, base::rt::JoinError>> to_main(F fn) {
  using R = std::invoke_result_t<F&>;
  if (on_main_thread()) {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        co_return std::expected<void, base::rt::JoinError>();
      } else {
        co_return fn();
      }
    } catch (...) {
      base::rt::detail::log_failed_hand_off(std::current_exception());
      co_return std::unexpected(base::rt::JoinError::Failed);
    }
  }
  // Named, not a temporary of the co_await expression (GCC 12 destroys those twice).
  base::rt::PostJob post = detail::post_job_to_main;
  co_return co_await base::rt::hand_off(std::move(post), std::move(fn));
}

}  // namespace shell
