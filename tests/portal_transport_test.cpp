// The account-service transport: identification headers, the closed error table, the 429
// waits and the bearer-authorized request with its refresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/url/form.h"
#include "portal/account_api.h"
#include "portal_support.h"

namespace {

using namespace portal_test;
using portal::PortalError;
using test_support::Reply;
namespace http = base::http;

// The tests drive this path through config(), which sends no bearer token, so it isolates the
// reply handling from sign-in. The other path is the one authorized() asks, so its tests also
// involve the refresh grant.
const std::string kConfig = "/api/mobile/v1/config";
const std::string kMe = "/api/mobile/v1/me";

using Transport = PortalTest;

// A refused installation fails in create(), before there is a portal to send with. An accepted one
// must reach the service byte for byte in its header.
TEST_F(Transport, create_refuses_control_bytes_and_sends_the_identification_headers) {
  // 0x7F needs a case of its own because it lies above the range below 0x20 that holds the other
  // control bytes. The string with a zero byte is given its length, 3, since a plain literal would
  // end at "a".
  for (std::string bad : {std::string("inst\nline"), std::string("inst\r"), std::string("a\x7f"),
                          std::string("a\0b", 3), std::string("\x1b")}) {
    portal::PortalSetup setup;
    setup.transport = account_.client_options();
    EXPECT_EQ(portal::Portal::create(bad, std::move(setup)).error(), PortalError::InvalidRequest);
  }

  // Tab is the one control byte let through here, and bytes from 0x80 up, such as the two UTF-8
  // bytes at the end, pass as well.
  const std::string installation = "inst\twith tab and \xC3\xA9";
  auto portal = make_portal(installation);
  ASSERT_TRUE(run(portal.config()).has_value());
  auto seen = account_.requests("GET", kConfig);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("morvelin-shell"), "macos/" + std::string(config::VERSION));
  EXPECT_EQ(seen[0].header("morvelin-installation"), installation);
  EXPECT_EQ(seen[0].header("morvelin-contract"), "1");
  EXPECT_FALSE(seen[0].header("User-Agent").has_value());
  EXPECT_FALSE(seen[0].header("Authorization").has_value());
}

// Each case replaces the route's reply and asks the same portal again, so the test also shows that
// no failure sticks: after InstallationRevoked the next request still goes out and gets its own
// code.
TEST_F(Transport, every_failed_reply_gives_the_code_of_the_table) {
  struct Case {
    Reply reply;
    PortalError expected;
  };
  // The error text is pasted between the quotes unescaped, so it must hold no quote or backslash.
  auto body = [](std::uint16_t status, std::string error) {
    return Reply::json(status, R"({"error":")" + error + R"("})");
  };
  // A reply whose body breaks off after its header.
  auto broken = [](std::uint16_t status) {
    // The body is 24 bytes but 500 are announced, so reading it fails. It names mfa_required on
    // purpose: had the partial body been used, the result would be MfaRequired, not the code of
    // the status.
    Reply r = Reply::json(status, R"({"error":"mfa_required"})");
    r.content_length = 500;
    return r;
  };
  // Pairs with the same error text and different statuses show when the text counts. For example,
  // installation_revoked counts under 403, while under 401 the status wins and gives InvalidToken,
  // and under 400 AppUnavailable. By contrast mfa_required counts even under 500. Names match by
  // exact case, and redirects are reported rather than followed.
  std::vector<Case> cases = {
      {Reply::redirect(302, "https://elsewhere.suite.test/"), PortalError::InvalidRequest},
      {Reply::redirect(301, "/api/mobile/v1/config"), PortalError::InvalidRequest},
      {body(403, "installation_revoked"), PortalError::InstallationRevoked},
      {body(401, "installation_revoked"), PortalError::InvalidToken},
      {body(400, "installation_revoked"), PortalError::AppUnavailable},
      {body(403, "quota_reached"), PortalError::QuotaReached},
      {body(402, "quota_reached"), PortalError::AppUnavailable},
      {body(403, "insufficient_scope"), PortalError::InsufficientScope},
      {body(401, "insufficient_scope"), PortalError::InvalidToken},
      {body(500, "mfa_required"), PortalError::MfaRequired},
      {body(400, "not_member"), PortalError::NotMember},
      {body(403, "invalid_grant"), PortalError::InvalidGrant},
      {body(403, "no_entitlement"), PortalError::NoEntitlement},
      {body(403, "no_local_access"), PortalError::NoLocalAccess},
      {body(403, "mobile_disabled"), PortalError::MobileDisabled},
      {body(422, "invalid_request"), PortalError::InvalidRequest},
      {body(400, "browser_request_refused"), PortalError::InvalidRequest},
      {body(409, "organization_required"), PortalError::OrganizationRequired},
      {body(400, "shell_update_required"), PortalError::ShellUpdateRequired},
      {body(500, "something_new"), PortalError::AppUnavailable},
      {body(401, "Not_Member"), PortalError::InvalidToken},
      {Reply(426), PortalError::ShellUpdateRequired},
      {Reply(418), PortalError::AppUnavailable},
      {Reply(404), PortalError::AppUnavailable},
      {Reply(503), PortalError::AppUnavailable},
      {Reply::text(401, "<html>no</html>"), PortalError::InvalidToken},
      {Reply::json(500, R"({"error":7})"), PortalError::AppUnavailable},
      {Reply::json(500, R"(["mfa_required"])"), PortalError::AppUnavailable},
      // A member given twice makes the body no JSON at all: the status decides.
      {Reply::json(403, R"({"error":"not_member","error":"not_member"})"), PortalError::AppUnavailable},
      {Reply::drop(), PortalError::AppUnavailable},
      // An error body that cannot be read counts as null; a success body must be read.
      {broken(401), PortalError::InvalidToken},
      {broken(426), PortalError::ShellUpdateRequired},
      {broken(500), PortalError::AppUnavailable},
      {broken(200), PortalError::AppUnavailable},
  };
  auto portal = make_portal();
  for (auto& c : cases) {
    account_.server().route("GET", kConfig, c.reply);
    EXPECT_EQ(run(portal.config()).error(), c.expected) << c.reply.status << " " << c.reply.body;
  }

  // Only https is sent.
  auto plain = http::Request::get("http://" + kAccountHost + kConfig);
  // The request goes straight to send() because config() builds its own address. The refusal has
  // the same code as a dropped connection.
  EXPECT_EQ(run(portal.send(plain)).error(), PortalError::AppUnavailable);
}

TEST_F(Transport, a_first_429_is_waited_out_and_sent_once_more) {
  // run() blocks this thread until the task ends, so the test cannot advance the clock by hand
  // during a wait; the clock has to move by itself.
  clock_.set_auto_advance(true, 2ms);
  struct Case {
    std::optional<std::string> retry_after;
    std::optional<std::chrono::seconds> wait;  // none: no second send
  };
  // A wait of up to 60 s is accepted and a longer one gives up at once. A value that cannot be
  // read as a number falls back to 5 s. The last two rows differ by overflow: 18446744073709551615
  // still fits in 64 unsigned bits, so it is a number above 60, while the longer run of nines does
  // not fit and counts as unreadable.
  const std::vector<Case> cases = {
      {"0", 0s},
      {"60", 60s},
      {"61", std::nullopt},
      {std::nullopt, 5s},
      {"Wed, 21 Oct 2026 07:28:00 GMT", 5s},
      {"+7", 7s},
      {"+", 5s},
      {"-1", 5s},
      {"", 5s},
      {"99999999999999999999999", 5s},
      {"18446744073709551615", std::nullopt},
  };
  auto portal = make_portal();
  for (const auto& c : cases) {
    Reply limited(429);
    // A missing header and an empty one are separate cases, though both end in the 5 s wait.
    if (c.retry_after) limited.header("Retry-After", *c.retry_after);
    // The two replies are served in turn, so a success proves that the request was sent a second
    // time.
    account_.server().route("GET", kConfig, {limited, Reply::json(200, "{}")});
    // Without this the counts below would include the requests of earlier cases.
    account_.server().clear_log();
    const auto start = clock_.now();
    auto result = run(portal.config());
    const auto label = c.retry_after.value_or("(none)");
    if (c.wait) {
      EXPECT_TRUE(result.has_value()) << label;
      // Exact equality works because the time is read from the manual clock, not from real time.
      EXPECT_EQ(clock_.now() - start, *c.wait) << label;
      EXPECT_EQ(account_.requests("GET", kConfig).size(), 2u) << label;
    } else {
      EXPECT_EQ(result.error(), PortalError::RateLimited) << label;
      EXPECT_EQ(account_.requests("GET", kConfig).size(), 1u) << label;
    }
  }

  // A second 429 is a failure of its own: the 403-only codes do not count under it.
  account_.server().route(
      "GET", kConfig,
      {Reply(429).header("Retry-After", "0"), Reply::json(429, R"({"error":"quota_reached"})")});
  // The first reply's zero wait leads straight to the second 429, whose own body decides the code.
  // It is not waited out again.
  EXPECT_EQ(run(portal.config()).error(), PortalError::RateLimited);
  account_.server().route(
      "GET", kConfig,
      {Reply(429).header("Retry-After", "0"), Reply::json(429, R"({"error":"mfa_required"})")});
  EXPECT_EQ(run(portal.config()).error(), PortalError::MfaRequired);
}

// The steps share one portal and one request log, so the grant counts are running totals: 1 after
// the first request, still 1 from the cache, 2 after one refusal, 3 after a double refusal, and 3
// at the end.
TEST_F(Transport, the_bearer_request_refreshes_when_needed_and_once_after_a_refusal) {
  auto portal = signed_in_portal();

  // No access token yet: one refresh grant, then the request with its token.
  auto me = run(portal.authorized(std::nullopt));
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ((*me)["user"]["sub"], "user-1");
  EXPECT_EQ(account_.requests("POST", "/api/auth/oauth2/token").size(), 1u);
  EXPECT_EQ(store_->secret(), account_.refresh_token());  // the rotated token is kept
  EXPECT_EQ(account_.requests("GET", kMe).back().header("Authorization"),
            "Bearer " + account_.access_token());
  const auto grant = account_.requests("POST", "/api/auth/oauth2/token")[0];
  EXPECT_EQ(grant.header("Content-Type"), "application/x-www-form-urlencoded");
  // The body is compared as one string, so the order of the fields matters too. The resource is
  // form-encoded, which turns its "://" into "%3A%2F%2F".
  EXPECT_EQ(grant.body,
            "grant_type=refresh_token&refresh_token=rt-initial&client_id=morvelin-mobile"
            "&resource=" +
                base::url::form_urlencode_component(std::string(config::ACCOUNT_BASE) + "/mobile"));

  // The cached token serves the next request.
  ASSERT_TRUE(run(portal.authorized(std::nullopt)).has_value());
  EXPECT_EQ(account_.requests("POST", "/api/auth/oauth2/token").size(), 1u);

  // The service refuses the cached token once: one refresh, a second send with the new token.
  const std::string old_token = account_.access_token();
  // The old token is captured by value because the refresh changes what access_token() returns.
  // The reply depends on the token sent, not on a count, so repeating the request with the old
  // token would be refused again.
  account_.server().route("GET", kMe, [this, old_token](const test_support::ServerRequest& r) {
    if (r.header("Authorization") == "Bearer " + old_token) return Reply::json(401, "{}");
    return Reply::json(200, R"({"user":{"sub":"user-1"}})");
  });
  ASSERT_TRUE(run(portal.authorized(std::nullopt)).has_value());
  EXPECT_EQ(account_.requests("POST", "/api/auth/oauth2/token").size(), 2u);
  // The log still holds the earlier requests, so the refused send and its repeat are taken from
  // the end.
  auto sent = account_.requests("GET", kMe);
  EXPECT_EQ(sent[sent.size() - 2].header("Authorization"), "Bearer " + old_token);
  EXPECT_EQ(sent.back().header("Authorization"), "Bearer " + account_.access_token());

  // Refused twice: signed_out, after one more refresh.
  account_.server().route("GET", kMe, Reply::json(401, R"({"error":"invalid_token"})"));
  // The new token is refused as well, and authorized() stops there instead of refreshing forever.
  // The caller sees SignedOut, not the InvalidToken that a 401 gives on a request without a bearer
  // token.
  EXPECT_EQ(run(portal.authorized(std::nullopt)).error(), PortalError::SignedOut);
  EXPECT_EQ(account_.requests("POST", "/api/auth/oauth2/token").size(), 3u);

  // Other codes pass through without a refresh.
  account_.server().route("GET", kMe, Reply::json(403, R"({"error":"installation_revoked"})"));
  EXPECT_EQ(run(portal.authorized(std::nullopt)).error(), PortalError::InstallationRevoked);
  EXPECT_EQ(account_.requests("POST", "/api/auth/oauth2/token").size(), 3u);
}

TEST_F(Transport, without_a_usable_refresh_token_the_request_is_not_sent) {
  auto portal = make_portal();  // nothing stored
  EXPECT_EQ(run(portal.authorized(std::nullopt)).error(), PortalError::SignedOut);
  store_->put("rt-stale");  // one the service does not know
  EXPECT_EQ(run(portal.authorized(std::nullopt)).error(), PortalError::SignedOut);
  EXPECT_EQ(store_->secret(), "rt-stale");  // the launcher decides to forget it
  store_->fail_all = true;
  // A store that fails is told apart from one that is empty: the user may still be signed in, so
  // the code is not SignedOut.
  EXPECT_EQ(run(portal.authorized(std::nullopt)).error(), PortalError::Keychain);
  // The log is never cleared in this test, so the zero covers all three attempts.
  EXPECT_EQ(account_.requests("GET", kMe).size(), 0u);
}

// The token is kept for the shorter of its own lifetime and 600 s: 3600 gives 600, and 30 stays
// 30.
TEST_F(Transport, the_access_token_is_kept_at_most_600_s) {
  struct Case {
    std::uint64_t expires_in;
    std::chrono::seconds kept;
  };
  for (const Case c : {Case{3600, 600s}, Case{30, 30s}}) {
    // The lifetime is set before the first request because the grant made there carries it. A new
    // portal for each case starts with no cached token.
    account_.expires_in = c.expires_in;
    auto portal = signed_in_portal();
    account_.server().clear_log();
    ASSERT_TRUE(run(portal.authorized(std::nullopt)).has_value());
    // One second before the limit (599 s or 29 s) the cached token still serves. The further
    // second below lands exactly on the limit, where the token already counts as expired and a
    // second grant is made.
    clock_.advance(c.kept - 1s);
    ASSERT_TRUE(run(portal.authorized(std::nullopt)).has_value());
    EXPECT_EQ(account_.requests("POST", "/api/auth/oauth2/token").size(), 1u) << c.expires_in;
    clock_.advance(1s);
    ASSERT_TRUE(run(portal.authorized(std::nullopt)).has_value());
    EXPECT_EQ(account_.requests("POST", "/api/auth/oauth2/token").size(), 2u) << c.expires_in;
  }
}

TEST_F(Transport, a_success_body_must_be_json_except_for_notifications) {
  auto portal = signed_in_portal();
  // A success body that arrives whole but is not valid JSON gives InvalidRequest, unlike one that
  // breaks off, which gives AppUnavailable.
  account_.server().route("GET", kMe, Reply(200));
  EXPECT_EQ(run(portal.authorized(std::nullopt)).error(), PortalError::InvalidRequest);
  // The repeated member makes this body invalid too, although many JSON parsers would accept it
  // and keep one of the values.
  account_.server().route("GET", kMe, Reply::json(200, R"({"a":1,"a":2})"));
  EXPECT_EQ(run(portal.authorized(std::nullopt)).error(), PortalError::InvalidRequest);

  const std::string path = "/api/mobile/v1/notifications";
  for (std::uint16_t status : {404, 503}) {
    for (bool breaks : {false, true}) {
      Reply missing = Reply::text(status, "gone");
      // Only 4 of the 100 announced bytes arrive. For these two statuses the status alone yields
      // the empty list, so an unreadable body must not turn it into an error.
      if (breaks) missing.content_length = 100;
      account_.server().route("GET", path, missing);
      auto items = run(portal.request(portal::notifications_request("org-1", "fr"), "org-1"));
      ASSERT_TRUE(items.has_value()) << status << " " << breaks;
      EXPECT_EQ(*items, base::json::Json::array());
    }
  }
  // The exception covers 404 and 503, not server errors in general: a 500 still fails.
  account_.server().route("GET", path, Reply(500));
  EXPECT_EQ(run(portal.request(portal::notifications_request("org-1", "fr"), "org-1")).error(),
            PortalError::AppUnavailable);
  // 404 is an error for every other request.
  account_.server().route("GET", kMe, Reply(404));
  EXPECT_EQ(run(portal.authorized(std::nullopt)).error(), PortalError::AppUnavailable);
}

}  // namespace
