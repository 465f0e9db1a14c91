/*
 * Holds the end state of coroutine tasks and drives them on io_context worker threads, beside a
 * pool for blocking jobs. launch registers a task, hooks up its removal and spawns its body on the
 * task's strand. The end comes through finish or abandon, which both go to settle, where waiters
 * and callbacks are released. Two thread-locals tell which runtime a thread serves and whether it
 * is a worker, since blocking a worker is refused. Shutdown aborts, waits, drains the blocking
 * pool, stops the workers and then abandons what is left, in that order.
 */
#include "base/rt/runtime.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log/log.h"

namespace base::rt {

namespace {

const std::shared_ptr<spdlog::logger>& rt_log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::rt");
  return logger;
}

thread_local Runtime* t_current = nullptr;
// Set on io_context workers alone: blocking-pool threads get t_current but keep this false, so
// they may block on a task.
thread_local bool t_worker = false;

// Rethrows to reach the exception's type, so e must not be null: rethrowing a null exception_ptr
// is undefined.
std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "exception inconnue";
  }
}

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "base::rt: %s\n", what);
  std::abort();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tasks

namespace detail {

TaskBase::TaskBase(asio::any_io_executor strand) : strand_(std::move(strand)) {}

TaskBase::~TaskBase() = default;

// The request is recorded first and delivered later on the strand, so the caller need not be on
// it. Repeated calls emit once, and a call after the end changes nothing. finish reads the flag to
// tell an abort from a failure.
void TaskBase::abort() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Running || abort_requested_) return;
    abort_requested_ = true;
  }
  // The signal belongs to the task's strand: emit it there.
  asio::post(strand_, [self = shared_from_this()] {
    {
      // The task may have ended while this handler was queued. The lock is dropped again before
      // emit, because the cancellation handlers may lead to code that takes mutex_.
      std::lock_guard lock(self->mutex_);
      if (self->state_ != State::Running) return;
    }
    self->signal_.emit(asio::cancellation_type::terminal);
  });
}

bool TaskBase::is_finished() const {
  std::lock_guard lock(mutex_);
  return state_ != State::Running;
}

std::size_t TaskBase::joiners() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

// Runs fn on the settling thread, or right here if the task has already ended. Either way mutex_
// is not held, so fn may take other locks.
void TaskBase::add_on_done(std::move_only_function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::Running) {
      on_done_.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

asio::awaitable<void> TaskBase::wait() {
  // The predicate reads state_ without locking, so it relies on being called with mutex_ held.
  co_await wait_on(mutex_, waiters_, [this]() -> std::optional<std::monostate> {
    if (state_ != State::Running) return std::monostate{};
    return std::nullopt;
  });
}

// A blocked worker could be the one needed to run the task to its end, so the process is aborted
// instead of risking a deadlock.
void TaskBase::wait_blocking() {
  if (t_worker) fatal("a task's end is awaited by blocking a worker thread");
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return state_ != State::Running; });
}

// No error means Succeeded, even after an abort request: a body that catches its cancellation and
// returns normally keeps its result. An error means Aborted if an abort was requested, otherwise
// Failed, and only Failed is logged.
void TaskBase::finish(std::exception_ptr error) {
  State state;
  {
    std::lock_guard lock(mutex_);
    state = !error ? State::Succeeded : abort_requested_ ? State::Aborted : State::Failed;
  }
  if (state == State::Failed) rt_log()->warn("tâche terminée par une exception : {}", describe(error));
  settle(state, error, Awaiters::Wake);
}

// For a body that will not reach its end: refused at launch or left over at shutdown. Awaiting
// coroutines are not woken, since at shutdown the workers that would resume them are gone.
// Blocking waiters and on_done callbacks are still released.
void TaskBase::abandon() { settle(State::Aborted, nullptr, Awaiters::Leave); }

void TaskBase::settle(State state, std::exception_ptr error, Awaiters awaiters) {
  std::list<std::shared_ptr<WaitNode<std::monostate>>> waiters;
  std::vector<std::move_only_function<void()>> on_done;
  {
    std::lock_guard lock(mutex_);
    // The first end stands: a finish after an abandon, or the reverse, changes nothing.
    if (state_ != State::Running) return;
    state_ = state;
    error_ = std::move(error);
    // Taken out under the lock but used after it. launch calls abandon while holding the runtime's
    // mutex, and its on_done callback locks that mutex, so running callbacks under mutex_ would
    // reverse the lock order.
    waiters = waiters_.take_all();
    on_done = std::move(on_done_);
    finished_.notify_all();
  }
  if (awaiters == Awaiters::Wake)
    for (auto& w : waiters) wake(std::move(w), std::monostate{});
  for (auto& fn : on_done) fn();
}

std::optional<JoinError> TaskBase::outcome() const {
  std::lock_guard lock(mutex_);
  switch (state_) {
    case State::Aborted: return JoinError::Aborted;
    case State::Failed: return JoinError::Failed;
    default: return std::nullopt;
  }
}

std::exception_ptr TaskBase::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

Runtime& current_runtime() {
  if (!t_current) fatal("no runtime on this thread");
  return *t_current;
}

void log_failed_hand_off(const std::exception_ptr& error) {
  rt_log()->warn("tâche confiée terminée par une exception : {}", describe(error));
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Runtime

struct Runtime::Impl {
  Impl(unsigned workers, unsigned blocking_threads)
      : io(static_cast<int>(workers)), work(asio::make_work_guard(io)), blocking(blocking_threads) {}

  asio::io_context io;
  // Keeps run() from returning while the io_context is idle.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  asio::thread_pool blocking;
  std::vector<std::thread> workers;

  std::mutex mutex;
  std::condition_variable all_done;
  // Weak, so that the registry does not prolong a task's life.
  std::unordered_map<detail::TaskBase*, std::weak_ptr<detail::TaskBase>> tasks;
  bool stopping = false;
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) {
  unsigned n = options.worker_threads;
  // hardware_concurrency() may return 0 when it cannot tell, so 0 or 1 gives 2 workers and 8 gives
  // 8.
  if (n == 0) n = std::max(2u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(n, std::max(1u, options.blocking_threads));
  for (unsigned i = 0; i < n; ++i) {
    impl_->workers.emplace_back([this, i] {
      t_current = this;
      t_worker = true;
      std::string name = "rt-worker-" + std::to_string(i);
      // Linux accepts at most 15 characters plus the terminator. The 10-character prefix leaves
      // room for five digits.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      // An exception escaping a handler leaves run() without stopping the io_context, so run() can
      // be entered again. A normal return ends the thread.
      for (;;) {
        try {
          impl_->io.run();
          return;
        } catch (const std::exception& e) {
          rt_log()->error("exception hors d'une tâche : {}", e.what());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  shutdown();
  impl_.reset();  // the io_context destroys what is left of unfinished tasks
}

Runtime* Runtime::current() noexcept { return t_current; }

asio::any_io_executor Runtime::executor() const { return impl_->io.get_executor(); }

asio::any_io_executor Runtime::make_strand() const { return asio::make_strand(impl_->io); }

bool Runtime::on_worker_thread() const noexcept { return t_worker && t_current == this; }

void Runtime::check_not_worker(const char* what) const {
  // Refuses the workers of every Runtime, not just this one's, as t_worker names no owner.
  if (t_worker) {
    std::fprintf(stderr, "base::rt: %s called on a worker thread\n", what);
    std::abort();
  }
}

void Runtime::launch(std::shared_ptr<detail::TaskBase> task, asio::awaitable<void> body) {
  {
    std::lock_guard lock(impl_->mutex);
    // shutdown sets stopping under this same mutex, so a task is either refused here or seen by
    // shutdown.
    if (impl_->stopping) {
      task->abandon();
      return;
    }
    impl_->tasks.emplace(task.get(), task);
  }
  // Added before the body starts. If shutdown has abandoned the task meanwhile, the callback runs
  // at once and still removes the entry.
  task->add_on_done([impl = impl_.get(), raw = task.get()] {
    std::lock_guard lock(impl->mutex);
    impl->tasks.erase(raw);
    if (impl->tasks.empty()) impl->all_done.notify_all();
  });
  // The task's cancellation signal carries Asio's own state of the coroutine: the task must
  // outlive the coroutine's last step, which may come after finish() has released every joiner.
  // The completion handler keeps it and lets it go only in a later turn of the strand.
  auto slot = task->cancellation_slot();
  // Taken, like the slot, before the handler's capture moves task away.
  auto strand = task->strand();
  asio::co_spawn(
      strand, std::move(body),
      asio::bind_cancellation_slot(slot, [task = std::move(task), strand](std::exception_ptr e) mutable {
        if (e) rt_log()->error("tâche interrompue : {}", describe(e));
        asio::post(strand, [task = std::move(task)] {});
      }));
}

void Runtime::post_blocking(std::move_only_function<void()> job) {
  asio::post(impl_->blocking, [this, job = std::move(job)]() mutable {
    // Makes Runtime::current() and the free spawn functions work inside the job. Exceptions are
    // caught below because one escaping a pool thread would terminate the process.
    t_current = this;
    try {
      job();
    } catch (const std::exception& e) {
      rt_log()->error("tâche bloquante terminée par une exception : {}", e.what());
    } catch (...) {
      rt_log()->error("tâche bloquante terminée par une exception inconnue");
    }
    t_current = nullptr;
  });
}

// Only the wait for tasks is bounded by grace; joining the blocking pool takes as long as its jobs
// do.
void Runtime::shutdown(std::chrono::milliseconds grace) {
  if (!impl_) return;
  check_not_worker("shutdown");
  std::vector<std::shared_ptr<detail::TaskBase>> live;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    for (auto& [raw, weak] : impl_->tasks)
      if (auto t = weak.lock()) live.push_back(std::move(t));
  }
  for (auto& t : live) t->abort();
  // Dropped so that the wait below does not keep ended tasks alive.
  live.clear();
  {
    std::unique_lock lock(impl_->mutex);
    impl_->all_done.wait_for(lock, grace, [this] { return impl_->tasks.empty(); });
  }
  // Blocking jobs may still need the workers (to resume their callers): let them end first.
  impl_->blocking.join();
  impl_->work.reset();
  impl_->io.stop();
  for (auto& w : impl_->workers) w.join();
  impl_->workers.clear();
  {
    // With the workers joined, these tasks can no longer finish by themselves. They are collected
    // under the mutex but abandoned after its release, because their callbacks lock it.
    std::lock_guard lock(impl_->mutex);
    for (auto& [raw, weak] : impl_->tasks)
      if (auto t = weak.lock()) live.push_back(std::move(t));
  }
  if (!live.empty())
    rt_log()->warn("{} tâche(s) encore en cours à l'arrêt du moteur asynchrone", live.size());
  for (auto& t : live) t->abandon();
}

asio::awaitable<void> yield_now() {
  // Posting queues the resumption behind handlers already waiting on the caller's strand, so
  // sibling branches get a turn.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace base::rt
