/*
 * Checks task results, aborts, joins, blocking jobs, strands, shutdown and task sets against a
 * real multi-threaded runtime. The test thread is not a worker, so it may use join_blocking and
 * block_on, while code inside tasks awaits instead. Many lambdas capture the test's locals by
 * reference, so those tasks and jobs must end before the locals go. Where another thread's
 * progress matters, the tests poll with eventually or a bounded sleep loop.
 */
#include "base/rt/runtime.h"
#include "base/rt/eventually.h"

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/rt/clock.h"
#include "base/rt/notify.h"
#include "base/rt/select.h"
#include "base/rt/task_set.h"

namespace base::rt {
namespace {

using namespace std::chrono_literals;

// GoogleTest builds a new fixture for each test, so a test may shut its runtime down without
// affecting the next. Two blocking threads are the minimum for the test whose two jobs depend on
// each other.
class RuntimeTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 4, .blocking_threads = 2}};
};

// Far longer than a test lasts, so in practice it ends by cancellation.
asio::awaitable<void> sleep_forever() { co_await sleep(std::chrono::hours(24)); }

// The yield makes the task suspend once, so the value comes from a resumed coroutine and not from
// its first run.
TEST_F(RuntimeTest, spawned_task_gives_its_value_to_join) {
  auto h = rt.spawn([]() -> asio::awaitable<int> {
    co_await yield_now();
    co_return 42;
  });
  EXPECT_EQ(h.join_blocking(), 42);
  EXPECT_TRUE(h.is_finished());
}

TEST_F(RuntimeTest, lambda_captures_outlive_the_spawn_call) {
  JoinHandle<std::string> h;
  {
    std::string text = "captured";
    // text dies at the end of this block, possibly while the task still sleeps. The coroutine
    // reads the copy inside the lambda, which spawn keeps alive until the coroutine ends.
    h = rt.spawn([text]() -> asio::awaitable<std::string> {
      co_await sleep(1ms);
      co_return text + "!";
    });
  }
  EXPECT_EQ(h.join_blocking(), "captured!");
}

TEST_F(RuntimeTest, abort_cancels_a_waiting_task_and_runs_its_destructors) {
  std::atomic<bool> cleaned{false};
  struct Cleanup {
    std::atomic<bool>* flag;
    ~Cleanup() { *flag = true; }
  };
  std::atomic<bool> started{false};
  auto h = rt.spawn([&]() -> asio::awaitable<int> {
    Cleanup c{&cleaned};
    started = true;
    co_await sleep_forever();
    co_return 1;
  });
  // Without this wait the abort could arrive before the body runs; Cleanup would then never be
  // built and cleaned would stay false.
  EXPECT_TRUE(eventually([&] { return started.load(); }));
  h.abort();
  EXPECT_EQ(h.join_blocking(), std::unexpected(JoinError::Aborted));
  // Read straight after the join, without polling, so locals must be destroyed before joiners are
  // released.
  EXPECT_TRUE(cleaned);
}

TEST_F(RuntimeTest, abort_before_the_task_first_runs_and_after_it_ended) {
  // Aborted at once: the task never gets past its first co_await.
  std::atomic<bool> passed{false};
  auto h = rt.spawn([&]() -> asio::awaitable<void> {
    co_await sleep(50ms);
    passed = true;
  });
  h.abort();
  EXPECT_EQ(h.join_blocking(), std::unexpected(JoinError::Aborted));
  EXPECT_FALSE(passed);

  // Aborted after the end: the value stays.
  auto done = rt.spawn([]() -> asio::awaitable<int> { co_return 7; });
  EXPECT_EQ(done.join_blocking(), 7);
  // abort() returns early once the state is no longer Running, so a second join still reads 7.
  done.abort();
  EXPECT_EQ(done.join_blocking(), 7);
}

TEST_F(RuntimeTest, exception_of_a_task_is_a_failed_join_and_rethrown_by_block_on) {
  // Captures nothing and is copied into each call, so the same lambda can serve both checks.
  auto failing = []() -> asio::awaitable<int> {
    co_await yield_now();
    throw std::runtime_error("boom");
  };
  EXPECT_EQ(rt.spawn(failing).join_blocking(), std::unexpected(JoinError::Failed));
  EXPECT_THROW(rt.block_on(failing), std::runtime_error);
}

TEST_F(RuntimeTest, join_inside_a_task_and_a_cancelled_join_leaves_the_task_running) {
  Notify go;
  auto worker = rt.spawn([&]() -> asio::awaitable<int> {
    co_await go.notified();
    co_return 5;
  });
  int r = rt.block_on([&]() -> asio::awaitable<int> {
    // A join given up early.
    auto waiter = rt.spawn(worker.join());
    // Waits up to about 10 seconds for the waiter to be registered with worker. Aborting it
    // earlier would not exercise the removal of a registered joiner.
    for (int i = 0; i < 10000 && worker.joiners() == 0; ++i) co_await sleep(1ms);
    EXPECT_EQ(worker.joiners(), 1u);
    waiter.abort();
    // Joining the aborted waiter first ensures that its cancellation has been carried out before
    // the joiner count is read.
    auto w = co_await waiter.join();
    EXPECT_EQ(w.error(), JoinError::Aborted);
    EXPECT_EQ(worker.joiners(), 0u);  // the cancelled join left
    EXPECT_FALSE(worker.is_finished());
    // worker has been held back until now, which is what made the is_finished check above certain.
    go.notify_one();
    auto v = co_await worker.join();
    co_return v.value_or(-1);
  });
  EXPECT_EQ(r, 5);
}

// The test thread belongs to no runtime and sees null. A pool thread sees the runtime but is not a
// worker, so both conditions are needed to tell the two kinds apart.
TEST_F(RuntimeTest, current_runtime_is_set_on_workers_and_blocking_threads_only) {
  EXPECT_EQ(Runtime::current(), nullptr);
  auto [on_worker, in_blocking] = rt.block_on([&]() -> asio::awaitable<std::pair<bool, bool>> {
    bool w = Runtime::current() == &rt && rt.on_worker_thread();
    auto b = (co_await spawn_blocking([&] {
               return Runtime::current() == &rt && !rt.on_worker_thread();
             })).value_or(false);
    // The free spawn reaches the same runtime.
    auto child = spawn([&]() -> asio::awaitable<bool> { co_return Runtime::current() == &rt; });
    w = w && (co_await child.join()).value_or(false);
    co_return std::pair{w, b};
  });
  EXPECT_TRUE(on_worker);
  EXPECT_TRUE(in_blocking);
}

TEST_F(RuntimeTest, spawn_blocking_keeps_workers_free_and_resumes_with_the_result) {
  // Two blocking jobs that wait for each other only finish if both run at once on the pool,
  // while a task on the workers keeps running.
  std::promise<void> a_started;
  std::shared_future<void> a_ready = a_started.get_future().share();
  auto result = rt.block_on([&]() -> asio::awaitable<int> {
    auto ticker = rt.spawn([]() -> asio::awaitable<int> {
      int ticks = 0;
      for (; ticks < 5; ++ticks) co_await sleep(1ms);
      co_return ticks;
    });
    auto other = rt.spawn([&]() -> asio::awaitable<int> {
      auto two = co_await rt.spawn_blocking([&] {
        // Holds one pool thread until the job below runs on the second. With a single thread, this
        // job going first would block the other for good.
        a_ready.wait();
        return 2;
      });
      co_return two.value_or(-1);
    });
    auto mine = (co_await rt.spawn_blocking([&] {
                  a_started.set_value();
                  return 40;
                })).value_or(-1000);
    auto t = co_await ticker.join();
    auto o = co_await other.join();
    // 40 + 2 + 0 gives 42. A failed job puts in -1000 or -1 instead, and a wrong tick count adds
    // 1000, so each failure alone changes the sum.
    co_return mine + o.value() + (t.value() == 5 ? 0 : 1000);
  });
  EXPECT_EQ(result, 42);
}

TEST_F(RuntimeTest,
       spawn_blocking_gives_failed_for_a_throwing_job_and_an_abandoned_job_still_runs_to_its_end) {
  auto thrown = rt.block_on([&]() -> asio::awaitable<std::expected<int, JoinError>> {
    co_return co_await rt.spawn_blocking([]() -> int { throw std::logic_error("job"); });
  });
  EXPECT_EQ(thrown, std::unexpected(JoinError::Failed));

  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> job_started{false}, job_ended{false};
  // The task's own result is an expected, so joining it gives two layers: the outer one tells how
  // the task ended, the inner one what spawn_blocking returned.
  auto h = rt.spawn([&]() -> asio::awaitable<std::expected<void, JoinError>> {
    co_return co_await rt.spawn_blocking([&] {
      job_started = true;
      released.wait();
      job_ended = true;
    });
  });
  // An abort before the task reached spawn_blocking would never start the job.
  EXPECT_TRUE(eventually([&] { return job_started.load(); }));
  h.abort();
  // The caller is released at once although the job still blocks, and learns why.
  auto waited = h.join_blocking();
  // The outer layer holds a value because the body returned normally despite the abort, which
  // finish counts as Succeeded. The Aborted error is in the inner layer.
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, std::unexpected(JoinError::Aborted));
  EXPECT_FALSE(job_ended);
  // Needed for the test to end: shutdown joins the blocking pool and would wait forever on this
  // job. The poll after it also keeps the captured locals alive until the job's last write.
  release.set_value();
  EXPECT_TRUE(eventually([&] { return job_ended.load(); }));
}

TEST_F(RuntimeTest, branches_of_one_task_never_run_on_two_threads_at_once) {
  // join() runs its branches as children on the task's strand: they interleave at co_await
  // but never overlap, while different tasks do run in parallel.
  constexpr int kTasks = 8, kSteps = 300;
  std::atomic<int> overlaps{0};
  std::vector<JoinHandle<void>> handles;
  for (int t = 0; t < kTasks; ++t)
    handles.push_back(rt.spawn([&]() -> asio::awaitable<void> {
      // One flag per task, shared by its three branches, so tasks running in parallel do not count
      // as overlaps.
      std::atomic<bool> inside{false};
      auto branch = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < kSteps; ++i) {
          // exchange returns the old value: true means another branch was between here and the
          // reset. The short sleep widens that window, and 8 tasks with 3 branches of 300 steps
          // make 7200 checks.
          if (inside.exchange(true)) ++overlaps;
          std::this_thread::sleep_for(std::chrono::microseconds(20));
          inside = false;
          // Suspends with the flag already cleared, so interleaving at this point is allowed and
          // not counted.
          co_await yield_now();
        }
      };
      co_await join(branch(), branch(), branch());
    }));
  for (auto& h : handles) EXPECT_TRUE(h.join_blocking().has_value());
  EXPECT_EQ(overlaps, 0);
}

TEST_F(RuntimeTest, shutdown_aborts_running_tasks_and_refuses_new_ones) {
  std::atomic<bool> started{false};
  auto h = rt.spawn([&]() -> asio::awaitable<void> {
    started = true;
    co_await sleep_forever();
  });
  EXPECT_TRUE(eventually([&] { return started.load(); }));
  rt.shutdown();
  EXPECT_EQ(h.join_blocking(), std::unexpected(JoinError::Aborted));
  // launch finds stopping set and abandons the task before its body starts, so the join returns at
  // once.
  EXPECT_EQ(rt.spawn(sleep_forever()).join_blocking(), std::unexpected(JoinError::Aborted));
  rt.shutdown();  // again: nothing
}

TEST_F(RuntimeTest, task_set_aborts_together_and_forgets_finished_tasks) {
  TaskSet set(rt);
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i)
    set.spawn([&]() -> asio::awaitable<void> {
      co_await sleep_forever();
      ++finished;
    });
  set.spawn([]() -> asio::awaitable<void> { co_return; });
  rt.block_on([&]() -> asio::awaitable<void> {
    // Nine tasks were spawned and one returns immediately. This waits up to about a second for the
    // set to drop it, leaving the eight sleepers.
    for (int i = 0; i < 1000 && set.size() != 8; ++i) co_await sleep(1ms);
    EXPECT_EQ(set.size(), 8u);
    set.abort_all();
    co_await set.join_all();
  });
  EXPECT_TRUE(set.empty());
  // Cancellation leaves sleep_forever by an exception, so the increment after it is never reached.
  EXPECT_EQ(finished, 0);
}

TEST_F(RuntimeTest, destroying_a_task_set_aborts_its_tasks) {
  // Declared outside the inner block, so it outlives the set whose tasks write to it.
  std::atomic<int> destroyed{0};
  struct Count {
    std::atomic<int>* n;
    ~Count() { ++*n; }
  };
  {
    TaskSet set(rt);
    for (int i = 0; i < 4; ++i)
      set.spawn([&]() -> asio::awaitable<void> {
        Count c{&destroyed};
        co_await sleep_forever();
      });
  }
  (void)eventually([&] { return destroyed == 4; });
  // No handles are kept to join, so the count is polled first. It reaches 4 only if the abort
  // unwinds each coroutine and destroys its Count.
  EXPECT_EQ(destroyed, 4);
}

}  // namespace
}  // namespace base::rt
