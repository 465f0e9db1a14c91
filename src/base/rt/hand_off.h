// A hand-off: a coroutine gives a plain function to another thread (the blocking pool, the main
// thread) and awaits its result there, resuming on its own executor.
//
//   auto r = co_await base::rt::hand_off(post, [] { return read_file(); });  // expected<R, JoinError>
//   if (!r) log()->warn("lecture : {}", base::rt::code(r.error()));
//
// `post` queues a job on the other thread. The first of the job's end and the caller's
// cancellation wins: a cancelled caller resumes at once with JoinError::Aborted, and the job,
// once queued, still runs to its end with its result dropped. A job that throws gives
// JoinError::Failed, its exception logged where it happens.
#pragma once

#include <exception>
#include <expected>
#include <functional>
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
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/rt/errors.h"

namespace base::rt {

namespace asio = boost::asio;

// Queues a job on the thread that is to run it.
using PostJob = std::function<void(std::move_only_function<void()>)>;

namespace detail {

// How a hand-off ended: the job's value, or the job's exception, or (neither) the caller's
// cancellation.
template <class R>
struct HandOffOutcome {
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  std::optional<Value> value;
  std::exception_ptr error;
};

template <class R>
struct HandOffJob {
  std::mutex mutex;
  bool settled = false;
  HandOffOutcome<R> outcome;
  std::move_only_function<void()> resume;

  // The first of completion and cancellation wins; `fill` writes the outcome of the winner.
  template <class Fill>
  void settle(Fill fill) {
    std::move_only_function<void()> r;
    {
      std::lock_guard lock(mutex);
      if (settled) return;
      settled = true;
      fill(outcome);
      r = std::move(resume);
    }
    r();
  }
};

template <class R>
struct CancelHandOff {
  std::weak_ptr<HandOffJob<R>> job;
  void operator()(asio::cancellation_type_t type) {
    using asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial | cancellation_type::total)) ==
        cancellation_type::none)
      return;
    if (auto j = job.lock()) j->settle([](HandOffOutcome<R>&) {});
  }
};

// One line in the runtime's log for a job that ended with an exception.
void log_failed_hand_off(const std::exception_ptr& error);

// The hand-off itself, keeping the job's exception: the two front ends below make it a value
// or rethrow it.
template <class F>
asio::awaitable<HandOffOutcome<std::invoke_result_t<F&>>> hand_off_outcome(PostJob post, F f) {
  using R = std::invoke_result_t<F&>;
  auto job = std::make_shared<HandOffJob<R>>();
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto ex = asio::get_associated_executor(handler);
        job->resume = [h = std::move(handler), ex]() mutable {
          asio::post(ex, [h = std::move(h)]() mutable { std::move(h)(); });
        };
        if (slot.is_connected()) slot.template emplace<CancelHandOff<R>>(CancelHandOff<R>{job});
        post([job, f = std::move(f)]() mutable {
          HandOffOutcome<R> done;
          try {
            if constexpr (std::is_void_v<R>) {
              f();
              done.value.emplace();
            } else {
              done.value.emplace(f());
            }
          } catch (...) {
            done.error = std::current_exception();
          }
          job->settle([&](HandOffOutcome<R>& o) {
            if (done.value) o.value.emplace(std::move(*done.value));
            o.error = done.error;
          });
        });
      },
      asio::use_awaitable);
  HandOffOutcome<R> outcome;
  if (job->outcome.value) outcome.value.emplace(std::move(*job->outcome.value));
  outcome.error = job->outcome.error;
  co_return outcome;
}

}  // namespace detail

// Runs f() through `post` and gives its result, or why there is none (see the banner).
template <class F>
asio::awaitable<std::expected<std::invoke_result_t<F&>, JoinError>> hand_off(PostJob post, F f) {
  using R = std::invoke_result_t<F&>;
  auto outcome = co_await detail::hand_off_outcome(std::move(post), std::move(f));
  if (outcome.error) {
    detail::log_failed_hand_off(outcome.error);
    co_return std::unexpected(JoinError::Failed);
  }
  if (!outcome.value) co_return std::unexpected(JoinError::Aborted);
  if constexpr (std::is_void_v<R>)
    co_return std::expected<void, JoinError>();
  else
    co_return std::move(*outcome.value);
}

}  // namespace base::rt
