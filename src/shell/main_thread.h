// The main thread: the one thread that runs the GTK main loop and makes every GTK and WebKit
// call. Other threads hand work to it here.
//
//   shell::post_to_main([view] { view->show(); });                  // any thread, fire and forget
//   auto size = co_await shell::on_main([&] { return win.inner_size(); });  // from a runtime task
//   bool ok = shell::call_on_main([&] { return win.hide(); });      // a plain thread, blocking
//
// Posted work runs in posting order, on the default GLib main context, once the loop runs. A
// call made on the main thread itself runs inline: nothing waits for itself.
#pragma once

#include <exception>
#include <functional>
#include <future>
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
#include <boost/system/system_error.hpp>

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

// Runs `fn` on the main thread and returns its result (or rethrows its exception), blocking the
// caller meanwhile. Inline on the main thread. Must not be called from a thread that the main
// thread itself may be waiting for.
template <class F>
std::invoke_result_t<F&> call_on_main(F fn) {
  using R = std::invoke_result_t<F&>;
  if (on_main_thread()) return fn();
  std::packaged_task<R()> task(std::move(fn));
  auto result = task.get_future();
  post_to_main([task = std::move(task)]() mutable { task(); });
  return result.get();
}

namespace detail {

template <class R>
struct MainJob {
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  std::mutex mutex;
  bool settled = false;
  std::optional<Value> value;
  std::move_only_function<void(std::exception_ptr)> resume;

  // The first of completion and cancellation wins.
  void settle(std::exception_ptr error) {
    std::move_only_function<void(std::exception_ptr)> r;
    {
      std::lock_guard lock(mutex);
      if (settled) return;
      settled = true;
      r = std::move(resume);
    }
    r(error);
  }
};

template <class R>
struct CancelMainJob {
  std::weak_ptr<MainJob<R>> job;
  void operator()(boost::asio::cancellation_type_t type) {
    using boost::asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial |
                 cancellation_type::total)) == cancellation_type::none)
      return;
    if (auto j = job.lock())
      j->settle(std::make_exception_ptr(
          boost::system::system_error(boost::asio::error::operation_aborted)));
  }
};

}  // namespace detail

// Runs `fn` on the main thread and resumes the awaiting coroutine on its own executor with the
// result (or `fn`'s exception). On the main thread `fn` runs inline. Cancelling the caller
// resumes it at once with operation_aborted; `fn`, once queued, still runs and its result is
// dropped.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_main(F fn) {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F&>;
  if (on_main_thread()) co_return fn();
  auto job = std::make_shared<detail::MainJob<R>>();
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto ex = asio::get_associated_executor(handler);
        job->resume = [h = std::move(handler), ex](std::exception_ptr e) mutable {
          asio::post(ex, [h = std::move(h), e]() mutable { std::move(h)(e); });
        };
        if (slot.is_connected())
          slot.template emplace<detail::CancelMainJob<R>>(detail::CancelMainJob<R>{job});
        post_to_main([job, fn = std::move(fn)]() mutable {
          std::exception_ptr error;
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              job->value.emplace();
            } else {
              job->value.emplace(fn());
            }
          } catch (...) {
            error = std::current_exception();
          }
          job->settle(error);
        });
      },
      asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*job->value);
}

}  // namespace shell
