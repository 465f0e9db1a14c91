// The recorder's sign_in command from end to end: the opener fake plays the browser (it reads
// the start address and follows the redirect to the real loopback server), a fake Lorvek web
// application checks PKCE and answers the exchange, and the token lands in a real Secret
// Service while account.json receives the profile.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "app/account_files.h"
#include "app/commands.h"
#include "app/inner.h"
#include "app/sign_in.h"
#include "auth/loopback.h"
#include "base/crypto/pkce.h"
#include "base/json/json.h"
#include "base/rt/runtime.h"
#include "base/rt/timeout.h"
#include "base/url/form.h"
#include "config/config.h"
#include "platform/credential_store.h"
#include "shell/opener.h"
#include "support/fake_desktop.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/keyring_session.h"
#include "support/memory_secret_store.h"
#include "upload/client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FakeDesktop;
using test_support::HttpServer;
using test_support::Reply;
using test_support::ServerRequest;

const std::string kToken = "lk_live_7f3a9c1e5b2d4f6a8c0e";

// The browser following the start page's redirect: one GET to the loopback server.
struct Visit {
  std::string status;  // "HTTP/1.1 200 OK"
  std::string body;
};

Visit browse(std::uint16_t port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Visit visit;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return visit;
  }
  std::string request = "GET " + target +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test-browser\r\n"
                        "Accept: text/html\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  ::close(fd);
  auto head_end = answer.find("\r\n\r\n");
  visit.status = answer.substr(0, answer.find("\r\n"));
  if (head_end != std::string::npos) visit.body = answer.substr(head_end + 4);
  return visit;
}

// What the start page tells the browser.
struct StartPage {
  base::url::Url url;
  base::url::FormPairs query;
  std::string state, challenge;
  base::url::Url redirect;
};

StartPage read_start_page(const std::string& address) {
  auto url = base::url::Url::parse(address).value();
  auto query = base::url::form_parse(url.query().value_or(""));
  auto value = [&](std::string_view key) {
    for (auto& [k, v] : query)
      if (k == key) return v;
    return std::string();
  };
  auto redirect = base::url::Url::parse(value("redirect_uri")).value();
  return {url, query, value("state"), value("code_challenge"), redirect};
}

using test_support::read_text;

// A stand-in for the user's default browser, registered for https addresses in private XDG
// folders: it writes down its arguments and its command line, reads the page it was given (or
// takes the address it was given) and follows it with curl, through the fake Lorvek web
// application's start page, to the loopback server.
class FakeBrowser {
 public:
  FakeBrowser(const fs::path& root, const HttpServer& server) : dir_(root / "browser") {
    fs::create_directories(dir_ / "data" / "applications");
    fs::create_directories(dir_ / "config");
    std::ofstream(dir_ / "ca.pem") << server.ca_pem();
    const fs::path script = dir_ / "browser.sh";
    std::ofstream(script) << R"SH(#!/bin/sh
dir=")SH" << dir_.string() << R"SH("
for a in "$@"; do printf '%s\n' "$a" >> "$dir/arguments"; done
tr '\0' '\n' < /proc/$$/cmdline > "$dir/cmdline"
case "$1" in
  file://*) page="${1#file://}" ;;
  /*) page="$1" ;;
  https://*) target="$1" ;;
  *) echo "not an address: $1" > "$dir/problem"; exit 1 ;;
esac
if [ -n "$page" ]; then
  target=$(sed -n 's/.*http-equiv="refresh" content="0;url=\([^"]*\)".*/\1/p' "$page" | sed 's/&amp;/\&/g')
fi
curl -sS -L --max-redirs 2 --connect-to ")SH"
                          << base::url::Url::parse(server.origin()).value().hostname()
                          << ":443:127.0.0.1:" << server.port()
                          << R"SH(" --cacert "$dir/ca.pem" -o "$dir/last-page" "$target" 2> "$dir/problem"
echo "$?" > "$dir/done"
)SH";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(dir_ / "data" / "applications" / "test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Navigateur de test\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;text/html;\n";
    std::ofstream(dir_ / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n"
           "x-scheme-handler/http=test-browser.desktop\ntext/html=test-browser.desktop\n";
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }

  // Every argument it was started with, one a line.
  std::string arguments() const { return read_text(dir_ / "arguments"); }
  std::string command_line() const { return read_text(dir_ / "cmdline"); }
  // What went wrong, once it ended.
  std::string problem() const { return read_text(dir_ / "problem"); }
  // The page it was given (as a file: address or as its path).
  fs::path page() const {
    std::string first = arguments().substr(0, arguments().find('\n'));
    if (first.rfind("file://", 0) == 0) first = first.substr(7);
    return first.rfind('/', 0) == 0 ? fs::path(first) : fs::path();
  }

 private:
  fs::path dir_;
};

class SignInEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::KeyringStore().remove().has_value());
    root_ = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") /
            ("signin-e2e-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The fake Lorvek web application: the code that the browser brought back and the
    // verifier whose challenge the start page carried give the token and the profile.
    server_.route("POST", "/api/auth/mobile/exchange", [this](const ServerRequest& r) -> Reply {
      std::unique_lock lock(mutex_);
      exchanges_.push_back(r);
      ++exchange_count_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !hold_exchange_; });
      auto body = base::json::parse_strict(r.body);
      if (!body) return Reply::json(400, R"({"error":"invalid_request"})");
      auto code = base::json::get_string(*body, "code");
      auto verifier = base::json::get_string(*body, "code_verifier");
      if (!code || !verifier || *code != issued_code_ ||
          base::crypto::challenge_for(*verifier) != expected_challenge_)
        return Reply::json(400, R"({"error":"invalid_grant"})");
      return Reply::json(200, R"({"token":")" + kToken +
                                  R"(","user":{"name":"Ana\u0007 Lima","email":"ana@lorvek.test"},)"
                                  R"("organization":{"name":"Atelier Nord"}})");
    });
  }

  void TearDown() override {
    release_exchange();
    fs::remove_all(root_);
  }

  void make_inner(std::shared_ptr<auth::SecretStore> store) {
    app::InnerParts parts{
        .desktop = desktop_,
        .user_data_dir = root_,
        .store = std::move(store),
        // The application's own client options, which add no header of their own: what the
        // exchange carries comes from the sign-in.
        .make_http = [this]() -> std::expected<base::http::Client, std::string> {
          auto options = upload::http_client_options();
          server_.configure(options);
          auto client = base::http::Client::create(std::move(options));
          if (!client) return std::unexpected(client.error().text);
          return std::move(*client);
        },
        .lorvek_base = base::url::Url::parse(server_.origin()).value(),
        .permissions = {},
        .run_blocking = {},
    };
    inner_ = app::Inner::create(std::move(parts)).value();
  }

  // Waits for the n-th opening of the browser and brings the code back from it.
  StartPage come_back_from_the_browser(std::size_t n = 1) {
    auto address = desktop_->wait_for_open(n);
    EXPECT_TRUE(address.has_value());
    StartPage page = read_start_page(address.value_or("https://x.invalid/"));
    {
      std::lock_guard lock(mutex_);
      expected_challenge_ = page.challenge;
    }
    Visit v = browse(*page.redirect.port_number(),
                     page.redirect.pathname() + "?state=" + page.state + "&code=" + issued_code_);
    EXPECT_EQ(v.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(v.body, auth::kSuccessPage);
    return page;
  }

  void hold_exchange() {
    std::lock_guard lock(mutex_);
    hold_exchange_ = true;
  }
  void release_exchange() {
    std::lock_guard lock(mutex_);
    hold_exchange_ = false;
    changed_.notify_all();
  }
  bool wait_for_exchange() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return exchange_count_ > 0; });
  }

  static std::optional<std::string> keychain_token() { return platform::KeyringStore().get().value(); }
  std::optional<std::string> account_file() {
    std::ifstream in(inner_->data_dir / app::kAccountFile);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string code_of(const app::Answer& a) {
    return a ? "<success>" : std::string(a.error().wire_text());
  }

  HttpServer server_{{.names = {"lorvek.suite.test"}}};
  base::rt::Runtime rt_{{.worker_threads = 2}};
  fs::path root_;
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  std::shared_ptr<app::Inner> inner_;
  // 43 base64url characters, as the recorder's loopback server wants them.
  const std::string issued_code_ = "Zr8Vx2Qm5Kp1Lw7Nc4Hs9Jd3Fb6Gt0Ya2Ue8Io5Pq1w";

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ServerRequest> exchanges_;
  int exchange_count_ = 0;
  bool hold_exchange_ = false;
  std::string expected_challenge_;
};

TEST_F(SignInEndToEnd, signs_in_through_the_browser_and_keeps_token_and_profile) {
  make_inner(std::make_shared<platform::KeyringStore>());
  auto command = rt_.spawn(app::sign_in(inner_));

  auto address = desktop_->wait_for_open(1);
  ASSERT_TRUE(address);
  StartPage start = read_start_page(*address);
  EXPECT_EQ(start.url.origin(), server_.origin());
  EXPECT_EQ(start.url.pathname(), "/api/auth/mobile/oauth-start");
  std::vector<std::string> keys;
  for (auto& [k, v] : start.query) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code_challenge", "code_challenge_method", "state",
                                            "redirect_uri", "deviceName"}));
  EXPECT_EQ(start.query[1].second, "S256");
  EXPECT_EQ(start.query[4].second, "Morvelin Lorvek (Mac)");
  EXPECT_TRUE(base::crypto::is_base64url(start.state, 43, 43));
  EXPECT_TRUE(base::crypto::is_base64url(start.challenge, 43, 43));
  EXPECT_EQ(start.redirect.href(),
            "http://127.0.0.1:" + std::to_string(*start.redirect.port_number()) + "/callback");

  // The browser asks for its icon first; the sign-in is not disturbed.
  EXPECT_EQ(browse(*start.redirect.port_number(), "/favicon.ico").status, "HTTP/1.1 404 Not Found");
  come_back_from_the_browser();

  auto answer = command.join_blocking().value();
  ASSERT_TRUE(answer.has_value()) << code_of(answer);
  EXPECT_EQ((*answer)["signed_in"], true);
  EXPECT_EQ((*answer)["account"].dump(),
            R"({"name":"Ana Lima","email":"ana@lorvek.test","organization":"Atelier Nord"})");

  EXPECT_EQ(keychain_token(), kToken);
  EXPECT_EQ(account_file(),
            R"({"name":"Ana Lima","email":"ana@lorvek.test","organization":"Atelier Nord"})");
  EXPECT_EQ(inner_->account.copy().organization, "Atelier Nord");
  EXPECT_FALSE(inner_->signing_in.load());
  EXPECT_EQ(desktop_->focused.load(), 1);
  auto events = desktop_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "lorvek://state");
  EXPECT_EQ(events.back().payload["signed_in"], true);
  // The upload worker was woken.
  EXPECT_TRUE(rt_.block_on(base::rt::timeout(1s, inner_->queue.notify.notified())).has_value());

  std::lock_guard lock(mutex_);
  ASSERT_EQ(exchanges_.size(), 1u);
  auto body = base::json::parse_strict(exchanges_[0].body).value();
  EXPECT_EQ(body["code_verifier"].get<std::string>().size(), 86u);
  EXPECT_EQ(exchanges_[0].header("Morvelin-Client"), config::lorvek_client());
  EXPECT_EQ(exchanges_[0].header("User-Agent"), config::lorvek_client());
}

// The start address carries the state and the PKCE challenge; the browser's command line,
// which every local user can read, must carry neither.
TEST_F(SignInEndToEnd, the_browser_is_given_no_secret_on_its_command_line_and_signs_in) {
  FakeBrowser browser(root_, server_);
  struct Seen {
    std::string state, challenge;
    fs::perms folder{}, file{};
    bool regular = false;
  };
  Seen seen;
  server_.route("GET", "/api/auth/mobile/oauth-start", [&](const ServerRequest& r) -> Reply {
    auto query = base::url::form_parse(r.query);
    std::string state, redirect;
    for (auto& [k, v] : query) {
      if (k == "state") state = v;
      if (k == "code_challenge") seen.challenge = v;
      if (k == "redirect_uri") redirect = v;
    }
    seen.state = state;
    // The page the browser came from, while it still exists.
    const fs::path page = browser.page();
    struct stat st {};
    seen.regular = !page.empty() && ::lstat(page.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    seen.file = fs::status(page).permissions();
    seen.folder = fs::status(page.parent_path()).permissions();
    {
      std::lock_guard lock(mutex_);
      expected_challenge_ = seen.challenge;
    }
    return Reply::redirect(302, redirect + "?state=" + state + "&code=" + issued_code_);
  });
  make_inner(std::make_shared<platform::KeyringStore>());
  // The shell's own opener, with whatever browser the desktop has as its default.
  desktop_->private_opener = [](std::string_view url) -> std::optional<std::shared_ptr<void>> {
    auto page = shell::open_private_url(url);
    if (!page) return std::nullopt;
    return std::make_shared<shell::PrivatePage>(std::move(*page));
  };

  auto answer = rt_.block_on(app::sign_in(inner_, 20s));
  ASSERT_TRUE(answer.has_value()) << code_of(answer) << " " << browser.problem();
  EXPECT_EQ((*answer)["signed_in"], true);
  EXPECT_EQ(keychain_token(), kToken);

  ASSERT_EQ(seen.state.size(), 43u);
  ASSERT_EQ(seen.challenge.size(), 43u);
  for (const std::string& seen_by_others : {browser.arguments(), browser.command_line()}) {
    EXPECT_EQ(seen_by_others.find(seen.state), std::string::npos) << seen_by_others;
    EXPECT_EQ(seen_by_others.find(seen.challenge), std::string::npos) << seen_by_others;
    for (const char* key : {"state", "code_challenge", "nonce", "redirect_uri"})
      EXPECT_EQ(seen_by_others.find(key), std::string::npos) << key << " in " << seen_by_others;
  }
  EXPECT_TRUE(seen.regular);
  EXPECT_EQ(seen.file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(seen.folder, fs::perms::owner_all);
  // The page goes once the wait has ended.
  EXPECT_FALSE(fs::exists(browser.page()));
  EXPECT_FALSE(fs::exists(browser.page().parent_path()));

  // Only https addresses are forwarded this way.
  for (const char* other : {"http://127.0.0.1/", "file:///etc/passwd", "javascript:alert(1)"})
    EXPECT_FALSE(shell::open_private_url(other).has_value()) << other;
}

TEST_F(SignInEndToEnd, a_timeout_or_a_cancel_during_the_exchange_stores_nothing) {
  make_inner(std::make_shared<platform::KeyringStore>());
  EXPECT_EQ(code_of(rt_.block_on(app::sign_in(inner_, 100ms))), "sign_in_timeout");
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(exchange_count_, 0);
  }

  hold_exchange();
  auto command = rt_.spawn(app::sign_in(inner_));
  come_back_from_the_browser(2);
  ASSERT_TRUE(wait_for_exchange());
  EXPECT_TRUE(app::cancel_sign_in(*inner_).has_value());
  release_exchange();  // the exchange succeeds, but its result is thrown away
  EXPECT_EQ(code_of(command.join_blocking().value()), "sign_in_cancelled");

  EXPECT_EQ(keychain_token(), std::nullopt);
  EXPECT_EQ(account_file(), std::nullopt);
  EXPECT_EQ(desktop_->focused.load(), 0);
  EXPECT_FALSE(inner_->signing_in.load());
}

TEST_F(SignInEndToEnd, a_secret_store_that_refuses_the_token_answers_keychain) {
  auto refusing = std::make_shared<test_support::MemorySecretStore>();
  refusing->fail_set = true;
  make_inner(refusing);
  inner_->save_account({.name = "Before"});
  auto command = rt_.spawn(app::sign_in(inner_));
  come_back_from_the_browser();
  EXPECT_EQ(code_of(command.join_blocking().value()), "keychain");
  EXPECT_EQ(inner_->account.copy(), (auth::AccountInfo{.name = "Before"}));
  EXPECT_EQ(app::read_account(inner_->data_dir), (auth::AccountInfo{.name = "Before"}));
  EXPECT_EQ(desktop_->focused.load(), 0);
}

}  // namespace

int main(int argc, char** argv) { return test_support::run_tests_in_keyring_session(argc, argv); }
