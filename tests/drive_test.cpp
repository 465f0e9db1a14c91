// The storage account from end to end: a fake file-storage server over the test CA's TLS plays
// the Login Flow v2, status, quota and app-password endpoints; a fake browser records the login
// page that the link opens; the credentials land in a real Secret Service; time is a manual
// clock, so the 2 s poll and the 600 s limit pass at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log/capture.h"
#include "base/rt/clock.h"
#include "base/rt/eventually.h"
#include "base/rt/runtime.h"
#include "drive/control.h"
#include "drive/testing.h"
#include "platform/credential_store.h"
#include "platform/drive_keychain.h"
#include "support/fake_storage.h"
#include "support/keyring_session.h"

namespace {

using namespace std::chrono_literals;
using test_support::Reply;

constexpr std::uint64_t GiB = 1ull << 30;

using base::rt::eventually;

// The user's browser: it only records what it was asked to open, and hands out a keepsake
// that stands for the private page the real opener keeps.
class Browser {
 public:
  // The caller gets the owning pointer and the fixture keeps a weak one, so kept() can tell when
  // the program lets go. The lock is needed because the program calls this from its runtime
  // threads while the test reads.
  std::optional<drive::Opened> open(const std::string& url) {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    auto kept = std::make_shared<int>(0);
    last_kept_ = kept;
    return kept;
  }
  // Whether the last opening's keepsake is still held by the program.
  bool kept() {
    // An empty weak pointer counts as expired, so this is also false before the first opening.
    std::lock_guard lock(mutex_);
    return !last_kept_.expired();
  }
  // n counts from 1 over the life of the fixture: wait_for(2) returns opened_[1]. The polling runs
  // without the lock held, because count() takes the same non-recursive mutex. Gives nullopt if
  // the opening does not come in time.
  std::optional<std::string> wait_for(std::size_t n) {
    if (!eventually([&] { return count() >= n; })) return std::nullopt;
    std::lock_guard lock(mutex_);
    return opened_[n - 1];
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return opened_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::weak_ptr<void> last_kept_;
};

// Keeps three outcomes apart: the value, nullopt for an absent item, and a marker text for a
// failed read. Without the marker, a broken store would satisfy the tests that expect an item to
// be gone.
std::optional<std::string> item(std::string_view service, std::string_view account) {
  auto got = platform::credential_get(service, account);
  if (!got) return "<failure>";
  return *got;
}

// The login name sits under a fixed account, and the password sits under that login name. Finding
// the password therefore takes the login first.
std::optional<std::string> stored_login() { return item(drive::kAccountService, drive::kAccountName); }
std::optional<std::string> stored_password(std::string_view login) {
  return item(drive::kPasswordService, login);
}

class DriveTest : public ::testing::Test {
 protected:
  // Runs before and after each test, since the items live in the credential store and not in the
  // fixture; a leftover login would make a link request skip the browser.
  void SetUp() override { forget_all(); }
  void TearDown() override { forget_all(); }

  void forget_all() {
    // The login must be read before its item is removed, because it is the key to the password
    // item. The failure marker is excluded so that it is not used as an account name.
    if (auto login = stored_login(); login && *login != "<failure>")
      (void)platform::credential_remove(drive::kPasswordService, *login);
    (void)platform::credential_remove(drive::kAccountService, drive::kAccountName);
  }

  // Each call builds a fresh set, but all of them share the fixture's clock, server, browser and
  // refresh counter. The callbacks capture this, so they must not run after the fixture is gone.
  drive::Services services(std::shared_ptr<drive::Keychain> keychain = nullptr) {
    drive::Services s;
    s.keychain = keychain ? keychain : keychain_;
    s.open_url = [this](const std::string& url) { return browser_.open(url); };
    // The refresh callback is the tests' signal that a run has ended; state and stored items are
    // read after waiting for it.
    s.refresh = [this] { ++refreshes_; };
    s.clock = &clock_;
    s.origin = storage_.origin();
    storage_.server().configure(s.http);
    return s;
  }
  std::shared_ptr<drive::Control> control(std::shared_ptr<drive::Keychain> keychain = nullptr) {
    return drive::Control::create(rt_, services(std::move(keychain)));
  }

  // A failed ASSERT returns from this helper only, and the calling test continues with the failure
  // recorded.
  void link_in_keychain(const std::string& login, const std::string& password) {
    ASSERT_TRUE((drive::Credentials{login, password}.store(*keychain_)));
  }

  // Waits for at least n, counted since the last reset. Tests that need an exact number compare
  // refreshes_ themselves.
  bool wait_for_refreshes(int n) {
    return eventually([&] { return refreshes_.load() >= n; });
  }
  std::size_t count(const char* method, const char* path) {
    return storage_.server().requests(method, path).size();
  }

  // The link request has opened the browser and sleeps before its next poll (the storage
  // run's 600 s time-out sleeps beside it).
  void wait_for_poll_sleep() { ASSERT_TRUE(clock_.wait_for_sleepers(2)); }

  base::rt::ManualClock clock_;
  test_support::FakeStorage storage_;
  std::shared_ptr<drive::Keychain> keychain_ = std::make_shared<platform::DriveKeychain>();
  Browser browser_;
  // Atomic because the program increments it from the runtime's workers while the test thread
  // polls it.
  std::atomic<int> refreshes_{0};
  // Declared last so that it is destroyed first: its tasks use the clock, the server and the
  // browser above, which must still exist while the runtime shuts down.
  base::rt::Runtime rt_{{.worker_threads = 2}};
};

TEST_F(DriveTest, links_through_the_browser_and_keeps_the_credentials_in_the_keychain) {
  auto drive = control();
  drive->schedule(drive::Trigger::Link);
  auto page = browser_.wait_for(1);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->starts_with(storage_.origin() + "/login/v2/flow/"));
  wait_for_poll_sleep();
  EXPECT_EQ(count("POST", "/login/v2/poll"), 0u);  // the first poll waits 2 s

  clock_.advance(2s);  // not approved yet: the poll misses and waits again
  // Both conditions are needed. The request count shows that the poll was sent, and two sleepers
  // show that its answer was handled and the next 2 s wait has begun. Advancing the clock earlier
  // would let that wait start from the later time and never end.
  ASSERT_TRUE(
      eventually([&] { return count("POST", "/login/v2/poll") == 1 && clock_.sleepers() == 2; }));
  EXPECT_TRUE(browser_.kept());  // the private page stays while the flow polls
  ASSERT_TRUE(storage_.approve(*page, "alice"));
  clock_.advance(2s);
  ASSERT_TRUE(wait_for_refreshes(1));
  EXPECT_FALSE(browser_.kept());

  const std::string password = storage_.last_issued();
  EXPECT_EQ(stored_login(), "alice");
  EXPECT_EQ(stored_password("alice"), password);
  // The members are quota, online and linked, in that order. The quota is 1.5 GiB used of 10 GiB.
  EXPECT_EQ(drive->state(), (drive::DriveState{drive::Quota{3 * GiB / 2, 10 * GiB}, true, true}));
  // The clock now stands 4 s after the start, so the stamp belongs to the completed link and not
  // to the moment it was scheduled.
  EXPECT_EQ(drive->last_run(), clock_.now());

  auto requests = storage_.server().requests();
  ASSERT_EQ(requests.size(), 5u);  // flow, two polls, status, user
  for (const auto& r : requests) EXPECT_EQ(r.header("User-Agent"), "Morvelin Desktop (macOS)");
  EXPECT_TRUE(requests[1].body.starts_with("token="));
  EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(requests[3].header("Authorization"));  // the status goes unauthenticated
  EXPECT_EQ(requests[4].target, "/ocs/v2.php/cloud/user?format=json");
  EXPECT_EQ(requests[4].header("OCS-APIRequest"), "true");

  // Linked already: a link request opens no browser and only refreshes status and quota.
  drive->schedule(drive::Trigger::Link);
  // The counter is cumulative, so the second run is awaited as 2.
  ASSERT_TRUE(wait_for_refreshes(2));
  EXPECT_EQ(browser_.count(), 1u);
  EXPECT_EQ(storage_.flows_started(), 1u);
  EXPECT_EQ(count("GET", "/ocs/v2.php/cloud/user"), 2u);
}

TEST_F(DriveTest, a_refused_app_password_forgets_the_credentials) {
  // The password is put in the keychain but never registered with the storage server, so the quota
  // request is refused.
  link_in_keychain("bob", "revoked-elsewhere");
  auto drive = control();
  drive->schedule(drive::Trigger::Periodic);
  ASSERT_TRUE(wait_for_refreshes(1));
  // online stays true because the status request carries no credentials and still succeeds; only
  // the link and the quota are lost.
  EXPECT_EQ(drive->state(), (drive::DriveState{std::nullopt, true, false}));
  EXPECT_EQ(stored_login(), std::nullopt);
  EXPECT_EQ(stored_password("bob"), std::nullopt);
}

TEST_F(DriveTest, unlinking_revokes_the_app_password_and_removes_the_items) {
  link_in_keychain("carol", "pw-carol");
  // Makes the server know this password, so the periodic run succeeds first and the revocation has
  // something to revoke.
  storage_.add_app_password("carol", "pw-carol");
  auto drive = control();
  drive->schedule(drive::Trigger::Periodic);
  ASSERT_TRUE(wait_for_refreshes(1));
  ASSERT_TRUE(drive->state().linked && drive->state().quota);

  EXPECT_TRUE(rt_.block_on(drive->unlink()));
  EXPECT_TRUE(storage_.revoked("carol", "pw-carol"));
  EXPECT_FALSE(storage_.valid("carol", "pw-carol"));
  EXPECT_EQ(stored_login(), std::nullopt);
  EXPECT_EQ(stored_password("carol"), std::nullopt);
  // online keeps showing the server's reachability; the next tick runs at once.
  EXPECT_EQ(drive->state(), (drive::DriveState{std::nullopt, true, false}));
  EXPECT_EQ(drive->last_run(), std::nullopt);
  // One refresh from the periodic run and one from the unlinking.
  EXPECT_EQ(refreshes_.load(), 2);

  // Nothing linked any more: success without a request.
  storage_.server().clear_log();
  EXPECT_TRUE(rt_.block_on(drive->unlink()));
  EXPECT_EQ(storage_.server().request_count(), 0u);
}

TEST_F(DriveTest, unlinking_an_unreachable_server_still_removes_the_items) {
  link_in_keychain("dave", "pw-dave");
  // The server receives the revocation and drops the connection without an answer. Unlinking still
  // has to succeed locally and leaves only a warning.
  storage_.server().route("DELETE", "/ocs/v2.php/core/apppassword", Reply::drop());
  base::log::LogCapture logs;
  // Without a tray only the revocation and removal run.
  EXPECT_TRUE(rt_.block_on(drive::unlink(nullptr, services())));
  EXPECT_EQ(count("DELETE", "/ocs/v2.php/core/apppassword"), 1u);
  EXPECT_EQ(stored_login(), std::nullopt);
  EXPECT_EQ(stored_password("dave"), std::nullopt);
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "lorvek_desktop_lib::tray::drive",
                            "Drive : révocation du mot de passe d’application non confirmée"));
}

TEST_F(DriveTest, unlinking_reports_a_keychain_that_cannot_be_read) {
  // The in-memory keychain can be told to fail reads of one service.
  auto keychain = std::make_shared<drive::MemoryKeychain>();
  ASSERT_TRUE((drive::Credentials{"erin", "pw"}.store(*keychain)));
  keychain->fail_get(drive::kAccountService);
  auto drive = control(keychain);
  auto done = rt_.block_on(drive->unlink());
  ASSERT_FALSE(done);
  EXPECT_EQ(drive::code(done.error()), "keychain");
  // Login and password both remain: when the login cannot be read, unlinking stops before it
  // removes or sends anything, so it can be tried again.
  EXPECT_EQ(keychain->size(), 2u);
  EXPECT_EQ(storage_.server().request_count(), 0u);
}

TEST_F(DriveTest, an_unreadable_app_password_is_not_revoked_but_its_items_go) {
  auto keychain = std::make_shared<drive::MemoryKeychain>();
  ASSERT_TRUE((drive::Credentials{"erin", "pw"}.store(*keychain)));
  // Here the login is readable and only the password is not. The login is enough to remove both
  // items, while the revocation needs the password and is skipped with a warning.
  keychain->fail_get(drive::kPasswordService);
  base::log::LogCapture logs;
  EXPECT_TRUE(rt_.block_on(control(keychain)->unlink()));
  EXPECT_EQ(keychain->size(), 0u);
  EXPECT_EQ(storage_.server().request_count(), 0u);
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "lorvek_desktop_lib::tray::drive",
                            "Drive : mot de passe illisible pour la révocation"));
}

TEST_F(DriveTest, the_poll_counts_for_nothing_from_600_seconds_on) {
  auto client = drive::client(services().http);
  ASSERT_TRUE(client);
  for (bool in_time : {true, false}) {
    SCOPED_TRACE(in_time ? "answer at 598 s" : "answer at 600 s");
    // Both rounds share one browser, so the second has to wait for an opening beyond those already
    // recorded.
    const std::size_t opened = browser_.count();
    // Runs the flow directly, without a Control and its 600 s time-out. That is why one sleeper is
    // expected here instead of two, and why the deadline tested is the flow's own.
    auto flow = rt_.spawn(drive::login(*client, storage_.origin(), clock_,
                                       [this](const std::string& url) { return browser_.open(url); }));
    auto page = browser_.wait_for(opened + 1);
    ASSERT_TRUE(page);
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    // The clock jumps in one step, so the pending 2 s sleep ends once and causes a single poll,
    // not 298. The next poll is then due at 598 s.
    clock_.advance(596s);  // one poll at 596 s, a miss
    ASSERT_TRUE(eventually([&] { return clock_.sleepers() == 1; }));
    ASSERT_TRUE(storage_.approve(*page, "frank"));
    // With 2 s more the approved poll runs at 598 s and counts. With 4 s more it runs at 600 s,
    // where the limit itself is already too late.
    clock_.advance(in_time ? 2s : 4s);
    auto got = rt_.block_on(flow.join());
    // Two layers: the outer value says that the task ended normally, the inner one whether it
    // brought credentials.
    ASSERT_TRUE(got);
    if (in_time) {
      ASSERT_TRUE(*got);
      EXPECT_EQ((*got)->loginName, "frank");
    } else {
      EXPECT_FALSE(*got);  // the hit arrived, but too late
    }
    // The log is not cleared between rounds, so the two polls of the second round add up to four.
    EXPECT_EQ(storage_.server().requests("POST", "/login/v2/poll").size(), in_time ? 2u : 4u);
  }
}

TEST_F(DriveTest, a_link_that_is_never_approved_ends_after_600_seconds) {
  auto drive = control();
  drive->schedule(drive::Trigger::Link);
  ASSERT_TRUE(browser_.wait_for(1));
  wait_for_poll_sleep();
  // One jump makes both sleeps due, the poll's and the time-out's, and the request must still end
  // as a time-out.
  clock_.advance(600s);
  ASSERT_TRUE(wait_for_refreshes(1));
  EXPECT_EQ(drive->state(), drive::DriveState{});
  // An abandoned link leaves no stamp, so it does not hold back the next periodic run.
  EXPECT_EQ(drive->last_run(), std::nullopt);
  EXPECT_EQ(stored_login(), std::nullopt);
}

TEST_F(DriveTest, unusable_poll_answers_store_nothing) {
  // Built from the real origin, so in the cases that use it the server is acceptable and only the
  // other field decides.
  const std::string server = R"("server":")" + storage_.origin() + R"(")";
  const std::string long_password(10'000, 'p');
  struct Case {
    std::string name;
    std::string body;
    bool stored;
  };
  // Each refused case spoils a single field. The foreign host begins with the right name, so a
  // mere prefix comparison would accept it. In the NUL case the raw string holds a JSON escape, so
  // the zero character appears only after parsing.
  const Case cases[] = {
      {"http server", R"({"server":"http://drive.suite.test","loginName":"gus","appPassword":"pw"})",
       false},
      {"foreign server",
       R"({"server":"https://drive.suite.test.evil.test","loginName":"gus","appPassword":"pw"})", false},
      {"server on another port",
       R"({"server":"https://drive.suite.test:8443","loginName":"gus","appPassword":"pw"})", false},
      {"empty app password", "{" + server + R"(,"loginName":"gus","appPassword":""})", false},
      {"empty login name", "{" + server + R"(,"loginName":"","appPassword":"pw"})", false},
      {"app password not text", "{" + server + R"(,"loginName":"gus","appPassword":["pw"]})", false},
      {"login name with a NUL", "{" + server + R"(,"loginName":"gus\u0000x","appPassword":"pw"})",
       false},
      // Any non-empty text is an app password; a long one is kept whole.
      {"10,000-byte app password",
       "{" + server + R"(,"loginName":"gus","appPassword":")" + long_password + R"("})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per case. A login left by an earlier case would count as
    // linked, and no browser would open.
    forget_all();
    refreshes_ = 0;
    storage_.server().route("POST", "/login/v2/poll", Reply::json(200, c.body));
    storage_.server().clear_log();
    // A new Control per case starts from an empty state, so linked cannot be carried over.
    auto drive = control();
    drive->schedule(drive::Trigger::Link);
    wait_for_poll_sleep();
    clock_.advance(2s);
    ASSERT_TRUE(wait_for_refreshes(1));
    EXPECT_EQ(count("POST", "/login/v2/poll"), 1u);  // the flow ends at the first answer
    if (c.stored) {
      EXPECT_EQ(stored_login(), "gus");
      EXPECT_EQ(stored_password("gus"), long_password);
      EXPECT_TRUE(drive->state().linked);
    } else {
      EXPECT_EQ(stored_login(), std::nullopt);
      EXPECT_EQ(stored_password("gus"), std::nullopt);
      EXPECT_EQ(drive->state(), drive::DriveState{});
    }
  }
}

TEST_F(DriveTest, a_poll_answer_that_is_not_json_keeps_the_poll_going) {
  // The two replies are served in turn: a success whose body is not JSON, then a 404. Both mean
  // "not yet", unlike a JSON answer with unusable fields, which ends the flow.
  storage_.server().route("POST", "/login/v2/poll",
                          {Reply::text(200, "<html>wait</html>"), Reply::json(404, "[]")});
  auto drive = control();
  drive->schedule(drive::Trigger::Link);
  auto page = browser_.wait_for(1);
  ASSERT_TRUE(page);
  wait_for_poll_sleep();
  clock_.advance(2s);
  ASSERT_TRUE(
      eventually([&] { return count("POST", "/login/v2/poll") == 1 && clock_.sleepers() == 2; }));
  clock_.advance(2s);
  ASSERT_TRUE(
      eventually([&] { return count("POST", "/login/v2/poll") == 2 && clock_.sleepers() == 2; }));
  // A link that had ended would have called refresh, so zero shows that it is still polling.
  EXPECT_EQ(refreshes_.load(), 0);
}

TEST_F(DriveTest, flows_with_unacceptable_addresses_end_before_the_browser_opens) {
  const std::string o = storage_.origin();
  // One objection per case: a poll endpoint without TLS, a user name in the login address, a poll
  // endpoint on a foreign host, a login page on another port, and a missing endpoint. Both
  // addresses are thus checked before either is used.
  const std::string cases[] = {
      R"({"poll":{"token":"t","endpoint":"http://drive.suite.test/login/v2/poll"},"login":")" + o +
          R"(/login/v2/flow/x"})",
      R"({"poll":{"token":"t","endpoint":")" + o +
          R"(/login/v2/poll"},"login":"https://u@drive.suite.test/login/v2/flow/x"})",
      R"({"poll":{"token":"t","endpoint":"https://evil.test/login/v2/poll"},"login":")" + o +
          R"(/login/v2/flow/x"})",
      R"({"poll":{"token":"t","endpoint":")" + o +
          R"(/login/v2/poll"},"login":"https://drive.suite.test:8443/flow"})",
      R"({"poll":{"token":"t"},"login":")" + o + R"(/login/v2/flow/x"})",
  };
  int n = 0;
  for (const auto& body : cases) {
    SCOPED_TRACE(body);
    storage_.server().route("POST", "/index.php/login/v2", Reply::json(200, body));
    // The handle is a temporary that goes away at the end of the statement; the scheduled run must
    // still reach its refresh.
    control()->schedule(drive::Trigger::Link);
    // A refused flow refreshes too, so the n-th case waits for the n-th refresh.
    ASSERT_TRUE(wait_for_refreshes(++n));
    EXPECT_EQ(browser_.count(), 0u);
  }
  EXPECT_EQ(count("POST", "/login/v2/poll"), 0u);
  EXPECT_EQ(stored_login(), std::nullopt);
}

TEST_F(DriveTest, a_browser_that_cannot_be_started_ends_the_link) {
  auto s = services();
  // An empty optional is how the opener reports that no browser started. The flow has already been
  // requested by then, but no poll may follow.
  s.open_url = [](const std::string&) { return std::optional<drive::Opened>{}; };
  drive::Control::create(rt_, std::move(s))->schedule(drive::Trigger::Link);
  ASSERT_TRUE(wait_for_refreshes(1));
  EXPECT_EQ(storage_.flows_started(), 1u);
  EXPECT_EQ(count("POST", "/login/v2/poll"), 0u);
  EXPECT_EQ(stored_login(), std::nullopt);
}

TEST_F(DriveTest, a_second_link_request_cancels_the_first) {
  auto drive = control();
  drive->schedule(drive::Trigger::Link);
  ASSERT_TRUE(browser_.wait_for(1));
  wait_for_poll_sleep();
  drive->schedule(drive::Trigger::Link);
  auto second = browser_.wait_for(2);
  ASSERT_TRUE(second);
  wait_for_poll_sleep();
  // Only the second page is approved, so the stored password can come from the second flow alone.
  ASSERT_TRUE(storage_.approve(*second, "hana"));
  clock_.advance(2s);
  ASSERT_TRUE(wait_for_refreshes(1));
  EXPECT_EQ(stored_password("hana"), storage_.last_issued());
  // An event that must not happen cannot be awaited, so a stray refresh gets 50 ms of real time to
  // show up. The other real sleeps in these tests serve the same purpose.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(refreshes_.load(), 1);  // the first request ended without a refresh
  // The first flow was cancelled during its initial wait, so the advance of 2 s woke only the
  // second one.
  EXPECT_EQ(count("POST", "/login/v2/poll"), 1u);
}

TEST_F(DriveTest, unlinking_cancels_a_link_request_that_waits_for_the_browser) {
  auto drive = control();
  drive->schedule(drive::Trigger::Link);
  ASSERT_TRUE(browser_.wait_for(1));
  wait_for_poll_sleep();
  EXPECT_TRUE(rt_.block_on(drive->unlink()));
  EXPECT_EQ(refreshes_.load(), 1);  // only the unlinking's
  // Both sleeps of the cancelled request, the poll's and the time-out's, must go away. This is
  // polled because the cancelled tasks may still be unwinding when unlink() returns.
  EXPECT_TRUE(eventually([&] { return clock_.sleepers() == 0; }));
}

TEST_F(DriveTest, a_periodic_tick_while_a_link_holds_the_gate_is_skipped) {
  auto drive = control();
  drive->schedule(drive::Trigger::Link);
  auto page = browser_.wait_for(1);
  ASSERT_TRUE(page);
  wait_for_poll_sleep();
  drive->schedule(drive::Trigger::Periodic);
  // Read right after schedule() with no wait, so the stamp must be set by that call itself, even
  // though the link makes the tick skip its run.
  const auto stamp = drive->last_run();
  EXPECT_EQ(stamp, clock_.now());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count("GET", "/status.php"), 0u);
  EXPECT_EQ(refreshes_.load(), 0);

  // 299 s is below both the 300 s spacing of periodic runs and the link's 600 s limit, so the link
  // still holds the gate and the second tick does not even renew the stamp.
  clock_.advance(299s);  // the link's poll misses meanwhile; the stamp holds the ticker back
  drive->schedule(drive::Trigger::Periodic);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(drive->last_run(), stamp);
  EXPECT_EQ(count("GET", "/status.php"), 0u);
}

TEST_F(DriveTest, periodic_runs_start_at_most_every_300_seconds) {
  auto drive = control();
  drive->schedule(drive::Trigger::Periodic);
  ASSERT_TRUE(wait_for_refreshes(1));
  clock_.advance(299s);
  drive->schedule(drive::Trigger::Periodic);
  clock_.advance(999ms);
  drive->schedule(drive::Trigger::Periodic);  // 299.999 s: still 299 whole seconds
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count("GET", "/status.php"), 1u);
  // Completes exactly 300 s since the first run. Elapsed time is cut to whole seconds, so 299.999
  // s counted as 299 and this last millisecond makes the run due.
  clock_.advance(1ms);
  drive->schedule(drive::Trigger::Periodic);
  ASSERT_TRUE(wait_for_refreshes(2));
  EXPECT_EQ(count("GET", "/status.php"), 2u);
}

TEST_F(DriveTest, a_keychain_failure_refreshes_only_the_online_flag) {
  auto keychain = std::make_shared<drive::MemoryKeychain>();
  keychain->fail_get(drive::kAccountService);
  auto drive = control(keychain);
  drive->schedule(drive::Trigger::Periodic);
  const auto stamp = drive->last_run();
  ASSERT_TRUE(wait_for_refreshes(1));
  // An unreadable login is shown as not linked, while online still reflects the answer to the
  // status request.
  EXPECT_EQ(drive->state(), (drive::DriveState{std::nullopt, true, false}));
  // The failed run keeps its stamp, so the keychain is not asked again before the spacing has
  // passed.
  EXPECT_EQ(drive->last_run(), stamp);
  EXPECT_EQ(storage_.server().request_count(), 1u);  // the status only
}

TEST_F(DriveTest, the_status_document_decides_online_and_whether_the_quota_is_asked) {
  link_in_keychain("ivan", "pw-ivan");
  storage_.add_app_password("ivan", "pw-ivan");
  struct Case {
    std::string body;
    bool online;
  };
  // Online takes a true installed and a false maintenance, both present and both real booleans. A
  // missing field, null, the text "true" and the numbers 1 and 0 all count as offline.
  const Case cases[] = {
      {R"({"installed":true,"maintenance":false})", true},
      {R"({"installed":true})", false},
      {R"({"installed":"true","maintenance":false})", false},
      {R"({"installed":true,"maintenance":null})", false},
      {R"({"installed":1,"maintenance":0})", false},
      {R"({"installed":true,"maintenance":true})", false},
      {"<html>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    refreshes_ = 0;
    storage_.set_status(c.body);
    storage_.server().clear_log();
    // The clock stands still in this loop, so a reused Control would hold its next periodic run
    // back for 300 s; a new one has no stamp yet.
    auto drive = control();
    drive->schedule(drive::Trigger::Periodic);
    ASSERT_TRUE(wait_for_refreshes(1));
    EXPECT_EQ(drive->state().online, c.online);
    EXPECT_TRUE(drive->state().linked);
    // The quota is requested only when the status says online, yet the account stays linked either
    // way because its login is still in the keychain.
    EXPECT_EQ(drive->state().quota.has_value(), c.online);
    EXPECT_EQ(count("GET", "/ocs/v2.php/cloud/user"), c.online ? 1u : 0u);
  }
}

TEST_F(DriveTest, the_quota_shown_follows_the_servers_numbers) {
  link_in_keychain("judy", "pw-judy");
  storage_.add_app_password("judy", "pw-judy");
  struct Case {
    std::string members;
    std::optional<drive::Quota> quota;
  };
  // total decides whenever it is present: -3 means no total, even beside a usable quota member.
  // quota is read only when total is missing, as with 5368709120, which is 5 GiB.
  // 9223372036854775808 is 2^63, one above the signed 64-bit maximum, and gives no total. A used
  // value that is negative or not written as an integer discards the whole quota.
  const Case cases[] = {
      {R"("used":1610612736,"total":10737418240)", drive::Quota{3 * GiB / 2, 10 * GiB}},
      {R"("used":1610612736,"total":-3,"quota":10737418240)", drive::Quota{3 * GiB / 2, std::nullopt}},
      {R"("used":1,"total":-3)", drive::Quota{1, std::nullopt}},
      {R"("used":1,"quota":5368709120)", drive::Quota{1, 5 * GiB}},
      {R"("used":1,"total":9223372036854775808,"quota":9223372036854775808)",
       drive::Quota{1, std::nullopt}},
      {R"("used":-1,"total":10)", std::nullopt},
      {R"("used":1.5,"total":10)", std::nullopt},
      {R"("used":1e3,"total":10)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    refreshes_ = 0;
    storage_.set_quota(c.members);
    auto drive = control();
    drive->schedule(drive::Trigger::Periodic);
    ASSERT_TRUE(wait_for_refreshes(1));
    // An unusable quota answer clears the quota alone; the account stays linked and online.
    EXPECT_EQ(drive->state(), (drive::DriveState{c.quota, true, true}));
  }
}

}  // namespace

// A main of its own, because the tests store items through the platform keychain and so need the
// keyring session before they start.
int main(int argc, char** argv) { return test_support::run_tests_in_keyring_session(argc, argv); }
