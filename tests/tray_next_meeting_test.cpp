// The next-meeting line against a fake Lorvek web application: the request it sends, the
// replies that clear the line, the 300-second throttle and the 10-second limit.
#include <cstdlib>
#include <ctime>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/rt/clock.h"
#include "base/rt/eventually.h"
#include "config/config.h"
#include "support/http_server.h"
#include "tray/control.h"
#include "tray/testing.h"

namespace {

using namespace std::chrono_literals;
using test_support::HttpServer;
using test_support::Reply;
using tray::testing::FakeCore;

constexpr std::string_view kPath = "/api/mobile/v1/next-meeting";

// Each test sets a route, calls refresh_next_meeting itself and reads the line from the fake icon.
// The throttle and the time limit follow the manual clock, so they move only through advance. The
// core keeps the addresses of rt and client, which are therefore declared before it.
struct NextMeetingFixture : ::testing::Test {
  HttpServer lorvek{{.names = {"lorvek.suite.test"}}};
  base::http::Client client = *base::http::Client::create(lorvek.client_options());
  base::rt::ManualClock clock;
  base::rt::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>(&rt, &client);
  std::shared_ptr<tray::testing::FakeStatusBar> icon = std::make_shared<tray::testing::FakeStatusBar>();
  std::shared_ptr<tray::TrayControl> tray;

  void SetUp() override {
    // POSIX zone strings count west of Greenwich as positive, so "XXX-1" is one hour ahead of UTC
    // with no summer time. Times shown then don't depend on the machine's own zone.
    setenv("TZ", "XXX-1", 1);
    tzset();
    core->token = "tok-1";
    // The base's own path and query do not reach the request.
    core->base = *base::url::Url::parse("https://lorvek.suite.test/app/?from=1");
    tray::TrayParts parts;
    parts.core = core;
    parts.clock = &clock;
    parts.start_ticker = false;
    parts.make_icon = tray::testing::icon_maker(icon);
    tray = *tray::install(std::move(parts));
  }
  void TearDown() override { rt.shutdown(); }

  std::string first_line() {
    std::lock_guard l(icon->mutex);
    return icon->menu.empty() ? "" : icon->menu[0].id + " " + icon->menu[0].label;
  }
  // One tick's fetch, awaited until the menu's first line is `want`.
  bool tick_until(const std::string& want) {
    tray::refresh_next_meeting(tray);
    // The reply is handled on the runtime's threads, so the menu is polled. These 30 seconds are
    // real time and don't move the manual clock.
    if (base::rt::eventually([&] { return first_line() == want; }, 30s)) return true;
    ADD_FAILURE() << "first line: " << first_line();
    return false;
  }
  void advance(std::chrono::seconds s) { clock.advance(s); }
};

// The spaces around the title are there to be trimmed, as kShown expects. 14:30+01:00 is 13:30
// UTC, which the zone set in SetUp shows as 14:30 again.
const std::string kMeeting =
    R"({"next_meeting":{"title":"  Point hebdomadaire ","starts_at":"2026-03-02T14:30:00+01:00"}})";
const std::string kShown = "next-meeting Prochaine réunion : 14:30 — Point hebdomadaire";
// Without a meeting there is no placeholder row: the record item moves up to first place.
const std::string kNone = "record Lancer une transcription";

TEST_F(NextMeetingFixture, sends_the_recorder_token_and_shows_the_line) {
  lorvek.route("GET", kPath, Reply::json(200, kMeeting));
  ASSERT_TRUE(tick_until(kShown));
  auto requests = lorvek.requests("GET", kPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, kPath);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].header("Morvelin-Client"),
            fmt::format("lorvek-desktop/{} ({})", config::VERSION, config::PLATFORM_WORD));
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(NextMeetingFixture, every_failure_clears_the_line) {
  // The 401 and 500 replies carry a valid body, so the status alone has to clear the line. The
  // last two are valid JSON with a title of the wrong type, and with an unreadable time outside
  // the expected wrapper.
  const Reply failures[] = {
      Reply::json(401, kMeeting),
      Reply::json(500, kMeeting),
      Reply::json(200, ""),
      Reply::text(200, "<html>"),
      Reply::redirect(302, "https://elsewhere.test/"),
      Reply::drop(),
      Reply::json(200, R"({"next_meeting":{"title":5,"starts_at":"2026-03-02T14:30:00Z"}})"),
      Reply::json(200, R"({"title":"A","starts_at":"hier"})"),
  };
  for (const Reply& failure : failures) {
    SCOPED_TRACE(failure.status);
    // The line is shown first in each round; otherwise kNone would already hold and the failure
    // would prove nothing.
    lorvek.route("GET", kPath, Reply::json(200, kMeeting));
    ASSERT_TRUE(tick_until(kShown));
    // Without this the throttle would hold back the next fetch and the failing reply would never
    // be asked for.
    advance(300s);
    lorvek.route("GET", kPath, failure);
    ASSERT_TRUE(tick_until(kNone));
    advance(300s);
  }
}

TEST_F(NextMeetingFixture, without_a_token_nothing_is_asked_and_nothing_shows) {
  {
    std::lock_guard l(core->mutex);
    core->token.reset();
  }
  lorvek.route("GET", kPath, Reply::json(200, kMeeting));
  tray::refresh_next_meeting(tray);
  // That no request is made can only be seen by waiting a little in real time.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(lorvek.request_count(), 0u);
  EXPECT_EQ(first_line(), kNone);
}

TEST_F(NextMeetingFixture, fetches_at_most_every_300_seconds) {
  lorvek.route("GET", kPath, Reply::json(200, kMeeting));
  ASSERT_TRUE(tick_until(kShown));
  // 299 s is still inside the throttle; the one second added later makes exactly 300, which is
  // enough for a new fetch.
  advance(299s);
  tray::refresh_next_meeting(tray);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(lorvek.requests("GET", kPath).size(), 1u);
  advance(1s);
  tray::refresh_next_meeting(tray);
  EXPECT_TRUE(lorvek.wait_for_requests(2));
}

TEST_F(NextMeetingFixture, a_reply_that_never_comes_is_given_up_after_ten_seconds) {
  lorvek.route("GET", kPath, Reply::json(200, kMeeting));
  ASSERT_TRUE(tick_until(kShown));
  advance(300s);
  lorvek.route("GET", kPath, Reply::hang());
  tray::refresh_next_meeting(tray);
  ASSERT_TRUE(lorvek.wait_for_requests(2));
  // The limit's timer must be waiting on the clock before time moves, or the 9 s could pass before
  // it starts counting.
  clock.wait_for_sleepers(1);
  advance(9s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(first_line(), kShown);
  advance(1s);
  // The result is not used, because the comparison that follows reports the line actually found.
  base::rt::eventually([&] { return first_line() == kNone; }, 30s);
  EXPECT_EQ(first_line(), kNone);
}

}  // namespace
