#include "suite/relogin.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/rt/clock.h"
#include "base/rt/eventually.h"
#include "base/rt/runtime.h"

namespace {

using namespace std::chrono_literals;
using suite::windows::ReloginHistory;

TEST(ReloginHistory, grants_two_in_sixty_seconds_per_product_and_refusals_do_not_count) {
  base::rt::ManualClock clock;
  ReloginHistory h;
  auto t0 = clock.now();
  EXPECT_TRUE(h.allow("notes", t0));
  EXPECT_TRUE(h.allow("notes", t0 + 10s));
  EXPECT_FALSE(h.allow("notes", t0 + 20s)) << "the third within 60 s";
  EXPECT_TRUE(h.allow("forms", t0 + 20s)) << "another product's history";
  EXPECT_FALSE(h.allow("notes", t0 + 59s + 900ms)) << "59.9 s old still counts";
  // The grant at 0 s has left the window, so the list becomes 10 s and 60 s. Had the refusals at
  // 20 s and 59.9 s been recorded, this request would fail.
  EXPECT_TRUE(h.allow("notes", t0 + 60s)) << "60 s old no longer counts; refusals added nothing";
  // The grant at 10 s is 59 s old here and still counts; one second later it drops out.
  EXPECT_FALSE(h.allow("notes", t0 + 69s));
  EXPECT_TRUE(h.allow("notes", t0 + 70s));
  // Without the clearing, the grants at 60 s and 70 s would refuse the next request.
  h.clear();
  EXPECT_TRUE(h.allow("notes", t0 + 71s));
  EXPECT_TRUE(h.allow("notes", t0 + 72s));
}

TEST(ReloginTask, runs_the_automatic_action_and_sends_its_view_with_the_product) {
  base::rt::Runtime rt(base::rt::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  std::vector<std::pair<std::string, std::optional<std::string>>> ran;
  std::vector<std::pair<std::string, base::json::Json>> sent;
  auto run = [&](std::string action,
                 std::optional<std::string> value) -> boost::asio::awaitable<base::json::Json> {
    ran.emplace_back(action, value);
    base::json::Json view = base::json::Json::object();
    view["signed_in"] = true;
    view["error"] = "relogin_loop";
    // A value already present must give way to the product's identifier; the expected text below
    // also pins the key order.
    view["relogin"] = "stale";
    co_return view;
  };
  auto emit = [&](std::string_view event, base::json::Json payload) {
    sent.emplace_back(std::string(event), std::move(payload));
  };
  // Waits for the task to end, so the vectors can be read afterwards without a lock.
  rt.block_on(suite::windows::relogin_task(run, emit, "notes"));
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].first, "auto_relogin");
  EXPECT_EQ(ran[0].second, "notes");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "suite://state");
  EXPECT_EQ(sent[0].second.dump(), R"({"error":"relogin_loop","relogin":"notes","signed_in":true})");
}

TEST(ReloginTask, the_guard_action_starts_it_without_waiting) {
  base::rt::Runtime rt(base::rt::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  std::atomic<bool> release{false};
  std::atomic<int> sent{0};
  auto run = [&](std::string, std::optional<std::string>) -> boost::asio::awaitable<base::json::Json> {
    while (!release) co_await base::rt::sleep(1ms);  // a suite action in progress holds the lock
    co_return base::json::Json::object();
  };
  auto start =
      suite::windows::relogin_starter(rt, run, [&](std::string_view, base::json::Json) { ++sent; });
  start(suite::registry::PRODUCTS[suite::registry::NOTES]);  // returns at once
  EXPECT_EQ(sent.load(), 0);
  release = true;
  base::rt::eventually([&] { return sent.load() != 0; }, 30s);
  EXPECT_EQ(sent.load(), 1);
}

}  // namespace
