// The suite sign-in from end to end with a real Secret Service: the opener fake plays the
// browser's redirect to the loopback server, the refresh token lands in the keyring under
// com.morvelin.desktop / suite-refresh and `forget` removes it. The whole run's log is
// captured and must hold none of the secrets that went over the wire.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/crypto/pkce.h"
#include "base/log/capture.h"
#include "base/url/form.h"
#include "platform/credential_store.h"
#include "portal_support.h"
#include "support/keyring_session.h"

namespace {

using namespace portal_test;
using portal::Force;
using test_support::Reply;
namespace registry = suite::registry;

std::optional<std::string> keyring_item() {
  return platform::credential_get(portal::kRefreshService, portal::kRefreshAccount).value();
}

TEST(PortalKeyring, a_sign_in_keeps_its_refresh_token_in_the_secret_service_until_forgotten) {
  base::log::LogCapture logs;
  base::rt::ManualClock clock;
  test_support::FakeAccountService account(kAccountHost);
  const registry::Product& notes = registry::PRODUCTS[registry::NOTES];
  test_support::FakeProductHosts products(account,
                                          {std::string(notes.host), host_of(config::LORVEK_BASE)});
  const std::string cookie_value = "c00k1e-" + base::crypto::random_token(16);
  products.cookies = [&](const std::string&) {
    return std::vector<std::string>{std::string(notes.session_cookie_name) + "=" + cookie_value +
                                    "; Secure; HttpOnly; Path=/"};
  };
  auto item =
      std::make_shared<platform::CredentialItem>(portal::kRefreshService, portal::kRefreshAccount);
  ASSERT_TRUE(portal::forget(*item).has_value());
  ASSERT_EQ(portal::has_refresh(*item), false);

  base::rt::Runtime rt({.worker_threads = 2});
  portal::PortalSetup setup;
  setup.refresh_store = item;
  setup.clock = &clock;
  setup.transport = account.client_options();
  products.configure(setup.transport);
  auto portal = portal::Portal::create("install-1", std::move(setup)).value();

  {
    Browser browser(account);
    auto [tx, rx] = base::rt::oneshot<std::monostate>();
    auto code =
        rt.block_on(portal::Portal::login(browser.opener(), portal::Stronger::No, std::move(rx)));
    ASSERT_TRUE(code.has_value()) << portal::code(code.error());
    ASSERT_TRUE(rt.block_on(portal.complete(*code)).has_value());
  }
  EXPECT_EQ(keyring_item(), account.refresh_token());
  EXPECT_EQ(portal::has_refresh(*item), true);

  // The signed-in client at work: profile, a product session, an app token, a refused
  // token with its refresh, a failed request.
  ASSERT_TRUE(rt.block_on(portal.authorized(std::nullopt)).has_value());
  auto session = rt.block_on(portal.session(notes, "org-1", "/"));
  ASSERT_TRUE(session.has_value()) << portal::code(session.error());
  EXPECT_EQ(session->cookie.value, cookie_value);
  auto app_token = rt.block_on(portal.recording_token(registry::recorder(), "org-1", Force::No));
  ASSERT_TRUE(app_token.has_value());
  account.server().route("GET", "/api/mobile/v1/me",
                         {Reply::json(401, R"({"error":"invalid_token"})"), Reply::json(200, "{}")});
  ASSERT_TRUE(rt.block_on(portal.authorized(std::nullopt)).has_value());
  EXPECT_EQ(keyring_item(), account.refresh_token());  // rotated by the refresh
  account.server().route("GET", "/api/mobile/v1/me", Reply::json(500, R"({"error":"boom"})"));
  EXPECT_FALSE(rt.block_on(portal.authorized(std::nullopt)).has_value());
  rt.block_on(portal.revoke());
  EXPECT_TRUE(account.refresh_revoked());

  ASSERT_TRUE(portal::forget(*item).has_value());
  EXPECT_EQ(keyring_item(), std::nullopt);
  EXPECT_EQ(portal::has_refresh(*item), false);
  EXPECT_EQ(portal::refresh_token(*item).error(), portal::PortalError::SignedOut);
  rt.shutdown();

  // Every secret that crossed the wire, from what the servers received.
  std::set<std::string> secrets = {cookie_value, *app_token};
  for (const auto& r : account.server().requests()) {
    if (auto auth = r.header("Authorization")) secrets.insert(std::string(auth->substr(7)));
    for (const auto& [name, value] : base::url::form_parse(r.body))
      if (name == "code" || name == "code_verifier" || name == "refresh_token" || name == "token")
        secrets.insert(value);
    if (auto body = base::json::parse_strict(r.body); body && body->is_object())
      if (auto* c = base::json::find_member(*body, "code_challenge"))
        secrets.insert(c->get<std::string>());
  }
  for (const auto& r : products.server().requests())
    if (auto body = base::json::parse_strict(r.body); body && body->is_object())
      for (const char* key : {"ticket", "code_verifier"})
        if (auto* v = base::json::find_member(*body, key)) secrets.insert(v->get<std::string>());
  secrets.erase("");
  ASSERT_GE(secrets.size(), 10u);

  const auto records = logs.records();
  ASSERT_FALSE(records.empty());  // the HTTP client did log its exchanges
  for (const auto& record : records)
    for (const auto& secret : secrets)
      EXPECT_EQ(record.message.find(secret), std::string::npos)
          << record.target << ": " << record.message;
}

}  // namespace

int main(int argc, char** argv) { return test_support::run_tests_in_keyring_session(argc, argv); }
