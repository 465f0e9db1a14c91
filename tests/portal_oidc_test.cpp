// The account-service client's sign-in against a standard OpenID provider (npm oidc-provider,
// tests/portal_oidc_provider.mjs) on loopback over TLS: its own sign-in and consent pages, played
// by tests/portal_oidc_browser.mjs, its codes, PKCE, refresh tokens and revocation. The account
// service's own API stays on the fake, which takes the provider's access tokens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include "base/crypto/base64.h"
#include "base/crypto/pkce.h"
#include "base/json/json.h"
#include "base/log/capture.h"
#include "base/rt/eventually.h"
#include "portal_support.h"
#include "shell_display.h"
#include "support/files.h"
#include "support/test_ca.h"

namespace {

using namespace portal_test;
using portal::PortalError;
using portal::Stronger;

const std::string kResource = std::string(config::ACCOUNT_BASE) + "/mobile";

using test_support::read_text;

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

// The error of a result that should be one; nothing when it is a value.
template <class T>
std::optional<PortalError> error_of(const std::expected<T, PortalError>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// The claims of a JWT, or null when it is not one.
base::json::Json jwt_claims(std::string_view token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return nullptr;
  auto bytes = base::crypto::base64url_decode(token.substr(first + 1, second - first - 1));
  if (!bytes) return nullptr;
  auto claims = base::json::parse_strict(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  return claims ? *claims : nullptr;
}

// An access token the provider granted this client for the mobile resource, still valid.
bool provider_access_token(std::string_view token) {
  const auto claims = jwt_claims(token);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return claims.is_object() && claims.value("iss", "") == config::ACCOUNT_BASE &&
         claims.value("aud", "") == kResource && claims.value("client_id", "") == "morvelin-mobile" &&
         claims.value("scope", "") == "morvelin:mobile" && claims.value("exp", 0LL) > now;
}

// The provider in a process of its own, in front of the fake account service's API.
class Provider {
 public:
  enum class Rotation { Yes, No };

  Provider(const std::filesystem::path& dir, std::uint16_t api_port, Rotation rotation) : dir_(dir) {
    const auto& ca = test_support::TestCa::shared();
    const auto leaf = ca.issue({kAccountHost, "127.0.0.1"});
    write_text(dir / "ca.pem", ca.cert_pem());
    write_text(dir / "leaf.pem", leaf.chain_pem);
    write_text(dir / "leaf.key", leaf.key_pem);
    std::vector<std::string> argv = {LORVEK_NODE,  LORVEK_SOURCE_DIR "/tests/portal_oidc_provider.mjs",
                                     "--issuer",   std::string(config::ACCOUNT_BASE),
                                     "--cert",     (dir / "leaf.pem").string(),
                                     "--key",      (dir / "leaf.key").string(),
                                     "--ca",       (dir / "ca.pem").string(),
                                     "--api-port", std::to_string(api_port)};
    if (rotation == Rotation::No) argv.push_back("--no-rotation");
    process_ = shell_test::Process::spawn(argv, {}, log());
    base::rt::eventually(
        [&] { return log_text().find("listening ") != std::string::npos || !process_->running(); },
        std::chrono::seconds(60));
    const std::string text = log_text();
    if (const auto at = text.find("listening "); at != std::string::npos)
      std::istringstream(text.substr(at + 10)) >> port_ >> control_port_;
  }

  ~Provider() {
    process_->signal(SIGTERM);
    process_->wait(std::chrono::seconds(10));
  }

  std::uint16_t port() const { return port_; }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::filesystem::path log() const { return dir_ / "provider.log"; }
  std::string log_text() const { return read_text(log()); }

  // Waits until the revocation route has answered 200 (the revocation task goes on after the
  // sign-out returns).
  bool revoked() const {
    return base::rt::eventually([&] { return log_text().find("revoke 200") != std::string::npos; },
                                std::chrono::seconds(60));
  }

  // Moves the provider's clock forward.
  bool advance(std::chrono::seconds by) const {
    return browse(control_port_, "/advance?seconds=" + std::to_string(by.count())) ==
           "HTTP/1.1 204 No Content";
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<shell_test::Process> process_;
  std::uint16_t port_ = 0;
  std::uint16_t control_port_ = 0;
};

class AgainstProvider : public PortalTest {
 protected:
  void SetUp() override {
    char name[] = "/tmp/portal-oidc-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    account_.accepts_bearer = provider_access_token;
  }

  void TearDown() override {
    provider_.reset();
    std::filesystem::remove_all(dir_);
  }

  void start(Provider::Rotation rotation) {
    provider_ = std::make_unique<Provider>(dir_, account_.server().port(), rotation);
    ASSERT_NE(provider_->port(), 0) << provider_->log_text();
  }

  // A Portal that reaches the account host through the provider, with the system clock (the
  // revocation task's waits are real ones).
  portal::Portal provider_portal() {
    portal::PortalSetup setup;
    setup.refresh_store = store_;
    setup.transport.extra_ca_pem = test_support::TestCa::shared().cert_pem();
    setup.transport.connect_to = {{kAccountHost, "127.0.0.1", provider_->port()}};
    return portal::Portal::create("8f14e45f-ceea-4e7a-9c1b-2b3c4d5e6f70", std::move(setup)).value();
  }

  // The browser sign-in, the browser played by the script through the provider's pages; with
  // `state`, the script puts it in the loopback redirect instead of the provider's. A script
  // that does not get a 200 from the loopback server ends the wait.
  std::expected<portal::LoginCode, PortalError> login(std::string state = {}) {
    auto [tx, rx] = base::rt::oneshot<std::monostate>();
    auto cancel = std::make_shared<auth::CancelSender>(std::move(tx));
    std::vector<std::thread> threads;
    const auto out = dir_ / ("browser-" + std::to_string(++logins_) + ".log");
    auto opener = [&, cancel, out](const std::string& url) -> std::optional<auth::Opened> {
      std::vector<std::string> argv = {LORVEK_NODE, LORVEK_SOURCE_DIR "/tests/portal_oidc_browser.mjs",
                                       "--ca",      provider_->ca_file().string(),
                                       "--port",    std::to_string(provider_->port())};
      if (!state.empty()) argv.insert(argv.end(), {"--state", state});
      argv.push_back(url);
      threads.emplace_back([argv, cancel, out] {
        auto script = shell_test::Process::spawn(argv, {}, out);
        script->wait(std::chrono::seconds(60));
        if (read_text(out).find("callback 200") == std::string::npos) cancel->send({});
      });
      return auth::Opened{};
    };
    auto code = run(portal::Portal::login(opener, Stronger::No, std::move(rx)));
    for (auto& t : threads) t.join();
    browser_log_ = read_text(out);
    return code;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Provider> provider_;
  std::string browser_log_;
  int logins_ = 0;
};

TEST_F(AgainstProvider, signs_in_refreshes_with_rotation_and_revokes_with_no_secret_in_the_log) {
  ASSERT_NO_FATAL_FAILURE(start(Provider::Rotation::Yes));
  base::log::LogCapture logs(spdlog::level::trace);
  auto portal = provider_portal();
  auto code = login();
  ASSERT_TRUE(code.has_value()) << browser_log_ << provider_->log_text();
  EXPECT_NE(browser_log_.find("callback 200"), std::string::npos);

  // The grant's ID token passes `verify` with the sign-in's nonce.
  ASSERT_TRUE(run(portal.complete(*code)).has_value()) << provider_->log_text();
  const std::string first = store_->secret().value_or("");
  ASSERT_FALSE(first.empty());

  // The access token is one for the mobile resource, and the account API takes it.
  ASSERT_TRUE(run(portal.authorized(std::nullopt)).has_value());
  const auto me = account_.requests("GET", "/api/mobile/v1/me");
  ASSERT_EQ(me.size(), 1u);
  const std::string bearer(me[0].header("Authorization").value_or("").substr(7));
  EXPECT_TRUE(provider_access_token(bearer)) << bearer;

  // A refresh rotates the refresh token.
  ASSERT_TRUE(run(portal.refresh()).has_value());
  const std::string second = store_->secret().value_or("");
  EXPECT_FALSE(second.empty());
  EXPECT_NE(second, first);

  // The sign-out revokes the installation with the access token, then the refresh token: the
  // provider refuses it from then on.
  run(portal.revoke());
  ASSERT_TRUE(provider_->revoked()) << provider_->log_text();
  EXPECT_TRUE(account_.installation_revoked());
  EXPECT_EQ(store_->secret(), second);
  EXPECT_EQ(error_of(run(provider_portal().refresh())), PortalError::SignedOut);

  // Everything went through the logs at trace level, and none of the secrets did.
  const auto records = logs.records();
  EXPECT_FALSE(records.empty());
  for (const auto& record : records)
    for (const std::string& secret : {code->code, code->verifier, first, second, bearer})
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
  for (const auto& record : records)
    EXPECT_EQ(record.message.find("eyJ"), std::string::npos) << record.message;
}

TEST_F(AgainstProvider, without_rotation_a_refresh_keeps_the_stored_token_and_so_does_the_revocation) {
  ASSERT_NO_FATAL_FAILURE(start(Provider::Rotation::No));
  auto portal = provider_portal();
  auto code = login();
  ASSERT_TRUE(code.has_value()) << browser_log_ << provider_->log_text();
  ASSERT_TRUE(run(portal.complete(*code)).has_value()) << provider_->log_text();
  const std::string token = store_->secret().value_or("");
  ASSERT_FALSE(token.empty());

  // The provider's refresh replies leave the refresh token out: the user stays signed in.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(run(portal.refresh()).has_value()) << "refresh " << i;
    EXPECT_EQ(store_->secret(), token);
  }
  ASSERT_TRUE(run(portal.authorized(std::nullopt)).has_value());

  // A sign-out after a restart (no access token) gets one with the refresh token, revokes the
  // installation with it, then the refresh token.
  auto restarted = provider_portal();
  run(restarted.revoke());
  ASSERT_TRUE(provider_->revoked()) << provider_->log_text();
  EXPECT_TRUE(account_.installation_revoked());
  EXPECT_EQ(error_of(run(provider_portal().refresh())), PortalError::SignedOut);
}

TEST_F(AgainstProvider, a_code_that_is_replayed_expired_or_sent_with_another_verifier_signs_nobody_in) {
  ASSERT_NO_FATAL_FAILURE(start(Provider::Rotation::Yes));
  auto portal = provider_portal();

  // Another verifier than the one whose challenge the code was asked with.
  auto code = login();
  ASSERT_TRUE(code.has_value()) << browser_log_ << provider_->log_text();
  auto other = *code;
  other.verifier = base::crypto::random_token(32);
  EXPECT_EQ(error_of(run(portal.complete(other))), PortalError::SignedOut);
  EXPECT_EQ(store_->secret(), std::nullopt);

  // A code past its 60 s.
  code = login();
  ASSERT_TRUE(code.has_value()) << browser_log_;
  ASSERT_TRUE(provider_->advance(std::chrono::seconds(61)));
  EXPECT_EQ(error_of(run(portal.complete(*code))), PortalError::SignedOut);
  EXPECT_EQ(store_->secret(), std::nullopt);

  // A good code passes once; its ID token does not pass with another nonce.
  code = login();
  ASSERT_TRUE(code.has_value()) << browser_log_;
  other = *code;
  other.nonce = base::crypto::random_token(32);
  EXPECT_EQ(error_of(run(portal.complete(other))), PortalError::LoginFailed);
  EXPECT_EQ(store_->secret(), std::nullopt);
  code = login();
  ASSERT_TRUE(code.has_value()) << browser_log_;
  ASSERT_TRUE(run(portal.complete(*code)).has_value());
  ASSERT_TRUE(store_->secret().has_value());
  EXPECT_EQ(error_of(run(portal.complete(*code))), PortalError::SignedOut);
}

TEST_F(AgainstProvider, a_redirect_with_another_state_is_refused_and_no_code_is_exchanged) {
  ASSERT_NO_FATAL_FAILURE(start(Provider::Rotation::Yes));
  auto code = login("another-state");
  EXPECT_NE(browser_log_.find("callback 400"), std::string::npos) << browser_log_;
  EXPECT_EQ(error_of(code), PortalError::LoginFailed);
  EXPECT_EQ(store_->secret(), std::nullopt);
}

}  // namespace
