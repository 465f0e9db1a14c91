// The sign_in command against fakes of the desktop and the secret store, with the real
// loopback server. The exchange itself is tested with a fake Lorvek web application in
// tests/signin_e2e_test.cpp.
#include "app/sign_in.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/account_files.h"
#include "app/inner.h"
#include "app/testing.h"
#include "base/rt/runtime.h"
#include "base/url/form.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::FakeDesktop;
using test_support::MemorySecretStore;

// True when something accepts connections on this loopback port; the tests use it to see whether
// the sign-in's server is up.
bool can_connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The browser's side: the redirect that the start page leads to, with a valid code.
void redirect_back(const std::string& start_page) {
  auto url = base::url::Url::parse(start_page).value();
  const std::string query = url.query().value_or("");
  auto redirect = base::url::Url::parse(base::url::form_lookup(query, "redirect_uri").value()).value();
  // The state is sent back exactly as the start page carried it, since the server has to match the
  // redirect to its own sign-in.
  const std::string state = base::url::form_lookup(query, "state").value();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(*redirect.port_number());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string request = "GET " + redirect.pathname() + "?state=" + state +
                        "&code=" + std::string(43, 'c') + " HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  char buf[1024];
  // Discards the answer until the server closes the connection or the read fails, so that this
  // side does not hang up while the answer is still being written.
  while (::recv(fd, buf, sizeof buf, 0) > 0) {
  }
  ::close(fd);
}

// The port sits one level down: the start page's query holds `redirect_uri`, itself an address,
// and the port is read from that. Every step uses value(), so a malformed page throws and fails
// the test.
std::uint16_t redirect_port(const std::string& start_page) {
  auto url = base::url::Url::parse(start_page).value();
  auto redirect = base::url::form_lookup(url.query().value_or(""), "redirect_uri").value();
  return *base::url::Url::parse(redirect).value().port_number();
}

// Gives each test an `Inner` of its own over a private directory. The desktop and the store are
// shared with it, so a test can switch their failures on and off and inspect them while a sign-in
// runs.
class SignInCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs apart; clearing first removes what an
    // aborted run with the same id may have left.
    root_ = fs::temp_directory_path() /
            ("signin-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    app::InnerParts parts{
        .desktop = desktop_,
        .user_data_dir = root_,
        .store = store_,
        .make_http = []() -> std::expected<base::http::Client, std::string> {
          auto client = base::http::Client::create({.connect_timeout = 2s, .total_timeout = 5s});
          if (!client) return std::unexpected(client.error().text);
          return std::move(*client);
        },
        // Nothing listens there: an exchange fails at once.
        .lorvek_base = base::url::Url::parse("http://127.0.0.1:9").value(),
        .permissions = {},
        .run_blocking = {},
    };
    inner_ = app::Inner::create(std::move(parts)).value();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the command on the runtime's workers, leaving the test thread free to act while it waits.
  // The default limit is far longer than a test takes, so a cancel or an answer ends the flow, not
  // the clock.
  base::rt::JoinHandle<app::Answer> start(std::chrono::steady_clock::duration limit = 300s) {
    return rt_.spawn(app::sign_in(inner_, limit));
  }
  // The angle brackets keep the success text distinct from every wire code, as those hold
  // lower-case letters and underscores only.
  static std::string code_of(const app::Answer& a) {
    return a ? "<success>" : std::string(a.error().wire_text());
  }

  // A sign-out left pending, with a token and a profile still stored.
  void leave_sign_out_pending() {
    store_->put("old-token");
    inner_->save_account({.name = "Old"});
    // The marker on disk and the flag in memory are set together. sign_in decides by the flag; the
    // marker is there to show whether the sign-out was really completed.
    ASSERT_TRUE(app::mark_logout(inner_->data_dir));
    inner_->activity.lock()->logout_pending = true;
  }

  // Declared first and so destroyed last, after the fixture has dropped its own references to
  // `Inner` and the fakes.
  base::rt::Runtime rt_{{.worker_threads = 2}};
  fs::path root_;
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
  std::shared_ptr<app::Inner> inner_;
};

TEST_F(SignInCommand, a_second_sign_in_is_refused_and_a_cancel_ends_the_first) {
  auto first = start();
  // Once the page has opened, the flag is set and the cancel sender is in its slot, because
  // sign_in does both before it starts the flow. The checks below therefore need no further
  // waiting.
  auto page = desktop_->wait_for_open(1);
  ASSERT_TRUE(page);
  EXPECT_TRUE(inner_->signing_in.load());

  // Refused at the flag, before any page is opened: the count of opened pages stays at 1, and the
  // first sign-in keeps its flag and its server.
  auto second = rt_.block_on(app::sign_in(inner_));
  EXPECT_EQ(code_of(second), "sign_in_in_progress");
  EXPECT_EQ(desktop_->opened().size(), 1u);
  EXPECT_FALSE(first.is_finished());
  EXPECT_TRUE(inner_->signing_in.load());
  EXPECT_TRUE(can_connect(redirect_port(*page)));

  EXPECT_TRUE(app::cancel_sign_in(*inner_).has_value());
  EXPECT_EQ(code_of(first.join_blocking().value()), "sign_in_cancelled");
  EXPECT_FALSE(inner_->signing_in.load());
  EXPECT_FALSE(inner_->sign_in_cancel.lock()->has_value());
  // Checked after the join, when the task has ended and its listener must be gone.
  EXPECT_FALSE(can_connect(redirect_port(*page)));
  EXPECT_EQ(desktop_->focused.load(), 0);

  // The flag is free again: a new sign-in starts.
  auto third = start();
  // The count is cumulative: the first sign-in opened page 1, the refused one none, so this is
  // page 2.
  ASSERT_TRUE(desktop_->wait_for_open(2));
  inner_->cancel_sign_in();
  EXPECT_EQ(code_of(third.join_blocking().value()), "sign_in_cancelled");
}

// The sign-out fires the same sender that a cancel would, so the waiting command ends with the
// same code.
TEST_F(SignInCommand, a_recorder_sign_out_cancels_the_waiting_sign_in) {
  auto running = start();
  ASSERT_TRUE(desktop_->wait_for_open(1));
  EXPECT_TRUE(inner_->disconnect(suite::Force::No).has_value());
  EXPECT_EQ(code_of(running.join_blocking().value()), "sign_in_cancelled");
}

// Three failures share one fixture, so each also shows that the one before it released the flag;
// otherwise the next would answer "sign_in_in_progress".
TEST_F(SignInCommand, flow_failures_answer_their_code_and_leave_nothing_behind) {
  desktop_->open_ok = false;
  EXPECT_EQ(code_of(rt_.block_on(app::sign_in(inner_))), "browser");
  EXPECT_FALSE(inner_->signing_in.load());
  EXPECT_FALSE(inner_->sign_in_cancel.lock()->has_value());

  desktop_->open_ok = true;
  EXPECT_EQ(code_of(rt_.block_on(app::sign_in(inner_, 50ms))), "sign_in_timeout");

  // The browser comes back with a code, but the Lorvek web application cannot be reached.
  auto running = start();
  auto page = desktop_->wait_for_open(2);  // the failed opening is not recorded
  ASSERT_TRUE(page);
  // The code is accepted by the loopback server, and the exchange that follows goes to a port
  // where nothing listens, hence "network" below.
  redirect_back(*page);
  EXPECT_EQ(code_of(running.join_blocking().value()), "network");
  EXPECT_FALSE(inner_->signing_in.load());
  EXPECT_EQ(store_->secret(), std::nullopt);
  EXPECT_EQ(desktop_->focused.load(), 0);
}

// Each of the three states is enough on its own to refuse, so each is undone before the next is
// set. The refusal comes before the flag is claimed and before retry_logout, which is why token,
// marker and pending flag all survive.
TEST_F(SignInCommand, a_pending_sign_out_during_a_recording_refuses_and_stays_pending) {
  leave_sign_out_pending();
  auto refused = [&](const char* what) {
    EXPECT_EQ(code_of(rt_.block_on(app::sign_in(inner_))), "recording_in_progress") << what;
  };
  inner_->activity.lock()->starting = true;
  refused("a start under way");
  inner_->activity.lock()->starting = false;
  inner_->stopping = true;
  refused("a stop under way");
  inner_->stopping = false;
  app::testing::start_fake_recording(*inner_, "Réunion", base::time::now_utc());
  refused("a running recording");

  EXPECT_EQ(desktop_->opened().size(), 0u);
  EXPECT_FALSE(inner_->signing_in.load());
  EXPECT_TRUE(inner_->activity.lock()->logout_pending);
  EXPECT_EQ(store_->secret(), "old-token");
  EXPECT_TRUE(fs::exists(inner_->data_dir / app::kLogoutMarker));
  inner_->take_active();  // stops the recording
}

TEST_F(SignInCommand, a_pending_sign_out_is_completed_before_the_browser_opens) {
  leave_sign_out_pending();
  // The first attempt fails while removing the old token. It must leave the sign-out pending so
  // that the second attempt can complete it.
  store_->fail_remove = true;
  EXPECT_EQ(code_of(rt_.block_on(app::sign_in(inner_))), "keychain");
  EXPECT_EQ(desktop_->opened().size(), 0u);
  EXPECT_FALSE(inner_->signing_in.load());
  EXPECT_TRUE(inner_->activity.lock()->logout_pending);

  store_->fail_remove = false;
  auto running = start();
  // The page opens after the pending sign-out has been dealt with, so its effects can be checked
  // here while the sign-in is still waiting.
  ASSERT_TRUE(desktop_->wait_for_open(1));
  EXPECT_FALSE(inner_->activity.lock()->logout_pending);
  EXPECT_EQ(store_->secret(), std::nullopt);
  EXPECT_EQ(inner_->account.copy(), auth::AccountInfo{});
  EXPECT_EQ(app::read_account(inner_->data_dir), auth::AccountInfo{});
  EXPECT_FALSE(fs::exists(inner_->data_dir / app::kLogoutMarker));
  // Expected from account_changed(), which sign_in calls after retry_logout has succeeded.
  EXPECT_TRUE(inner_->queue.account_changed.load());
  inner_->cancel_sign_in();
  EXPECT_EQ(code_of(running.join_blocking().value()), "sign_in_cancelled");
}

}  // namespace
