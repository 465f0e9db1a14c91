#include "shell/main_thread.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/rt/runtime.h"
#include "shell/status_icon.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// Iterates the default main context on this (the main) thread until `done` or a deadline.
template <class F>
bool pump_until(F done, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class MainThread : public ::testing::Test {
 protected:
  void SetUp() override { bind_main_thread(); }
  base::rt::Runtime runtime_{base::rt::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
};

TEST_F(MainThread, work_from_the_runtime_runs_here_and_the_task_resumes_there) {
  EXPECT_TRUE(on_main_thread());
  std::atomic<int> outcome{0};
  auto task = runtime_.spawn([&]() -> boost::asio::awaitable<int> {
    auto v = co_await to_main([] { return on_main_thread() ? 41 : -1; });
    outcome = runtime_.on_worker_thread() ? v.value_or(-2) + 1 : -1;
    co_return 0;
  });
  ASSERT_TRUE(pump_until([&] { return outcome.load() != 0; }));
  EXPECT_EQ(outcome.load(), 42);

  // Work that throws gives failed, and the task goes on.
  std::atomic<int> answered{0};
  runtime_.spawn([&]() -> boost::asio::awaitable<void> {
    auto e = co_await to_main([]() -> int { throw std::runtime_error("boom"); });
    answered = e == std::unexpected(base::rt::JoinError::Failed) ? 1 : -1;
  });
  ASSERT_TRUE(pump_until([&] { return answered.load() != 0; }));
  EXPECT_EQ(answered.load(), 1);

  // The blocking form from a plain thread: the result, or failed for work that threw.
  std::atomic<int> called{0};
  std::thread caller([&] {
    auto v = call_on_main([] { return on_main_thread() ? 7 : -1; });
    auto e = call_on_main([]() -> int { throw std::runtime_error("boom"); });
    called = v == 7 && e == std::unexpected(base::rt::JoinError::Failed) ? 1 : -1;
  });
  ASSERT_TRUE(pump_until([&] { return called.load() != 0; }));
  caller.join();
  EXPECT_EQ(called.load(), 1);
}

TEST_F(MainThread, an_aborted_wait_resumes_at_once_and_the_queued_work_still_runs) {
  std::atomic<bool> ran{false};
  auto task = runtime_.spawn([&]() -> boost::asio::awaitable<std::expected<void, base::rt::JoinError>> {
    co_return co_await to_main([&] { ran = true; });
  });
  // The main loop does not run while the task waits: only the abort can end the wait. It comes
  // once the work is queued here (an abort before would stop the task short of queueing it).
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!g_main_context_pending(nullptr) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(g_main_context_pending(nullptr));
  task.abort();
  // The task learns why it got nothing.
  auto result = task.join_blocking();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::unexpected(base::rt::JoinError::Aborted));
  EXPECT_FALSE(ran.load());
  ASSERT_TRUE(pump_until([&] { return ran.load(); }));
}

TEST_F(MainThread, calls_made_here_run_inline) {
  int v = 0;
  // No loop turn is needed for either.
  EXPECT_EQ(call_on_main([&] { return ++v; }), 1);
  EXPECT_EQ(runtime_.block_on([&]() -> boost::asio::awaitable<bool> { co_return on_main_thread(); }),
            false);
  std::vector<int> order;
  post_to_main([&] { order.push_back(1); });
  order.push_back(0);  // posting never runs the work inline
  ASSERT_TRUE(pump_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

TEST(MainThreadDeathTest, a_shell_call_from_another_thread_stops_the_program) {
#if !LORVEK_THREAD_CHECKS
  GTEST_SKIP() << "this build does not check thread contracts";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bind_main_thread();
  const RgbaImage image{1, 1, {0, 0, 0, 255}};
  EXPECT_DEATH(std::thread([&] { (void)StatusIcon::create("probe", image, "probe"); }).join(),
               "StatusIcon::create.* hors du fil principal");
#endif
}

}  // namespace
}  // namespace shell
