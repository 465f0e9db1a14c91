// Tickets handed over to product hosts: web sessions with their cookies, recorder app tokens
// with their cache; and the account API requests of the launcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto/pkce.h"
#include "portal/account_api.h"
#include "portal_support.h"

// The tables below are laid out by hand, one case to a line.
// clang-format off

namespace {

using namespace portal_test;
using portal::Force;
using portal::PortalError;
using test_support::Reply;
using Json = nlohmann::ordered_json;
namespace registry = suite::registry;

// The ticket path is served by the account host (account_), the other two by the product hosts
// (products_). A hand-over posts to kTickets first and then redeems the ticket, at kWebSession for
// a cookie or at kAppToken for a token, so counting requests per path shows how far a call came.
const std::string kTickets = "/api/mobile/v1/tickets";
const std::string kWebSession = "/api/mobile/v1/web-session";
const std::string kAppToken = "/api/mobile/v1/app-token";

// A session for events() is handed over on the host of contacts() and carries the contacts cookie,
// so a test of the companion needs both products.
const registry::Product& contacts() { return registry::PRODUCTS[registry::CONTACTS]; }
const registry::Product& events() { return registry::PRODUCTS[registry::EVENTS]; }
const registry::Product& lorvek() { return registry::recorder(); }

// Builds one Set-Cookie value: cookie("a", "v", "; Secure") gives "a=v; Secure". The default
// attributes are accepted by the portal, so a case about attributes passes its own string, with
// the leading semicolon.
std::string cookie(std::string_view name, std::string_view value = "v4lue",
                   std::string_view attributes = "; Secure; HttpOnly; Path=/") {
  return std::string(name) + "=" + std::string(value) + std::string(attributes);
}

using Products = PortalTest;

// The four cookies are arranged so that only "the first acceptable one" leads to s3ss10n: the
// first has another name, the second names a Domain and is passed over even though it is the right
// host, the third fits, and the fourth would fit too but comes later.
TEST_F(Products, a_web_session_takes_the_first_cookie_the_product_accepts) {
  auto portal = signed_in_portal();
  const std::string name(contacts().session_cookie_name);
  products_.cookies = [&](const std::string&) {
    return std::vector<std::string>{
        cookie("other_cookie"),
        cookie(name, "with-domain", "; Secure; HttpOnly; Domain=" + std::string(contacts().host)),
        cookie(name, "s3ss10n", "; Secure; HttpOnly; Path=/; Max-Age=3600; SameSite=Lax"),
        cookie(name, "later"),
    };
  };
  // The address carries a query and a fragment because both must survive the hand-over: they go
  // out in return_to and have to be back in start_url.
  auto session = run(portal.session(events(), "org-1", "/events/42?view=week#today"));
  ASSERT_TRUE(session.has_value()) << portal::code(session.error());
  EXPECT_EQ(session->cookie.name, name);
  EXPECT_EQ(session->cookie.value, "s3ss10n");
  // The accepted cookie had no Domain attribute, so its domain is the host that set it.
  EXPECT_EQ(session->cookie.domain, std::string(contacts().host));
  EXPECT_EQ(session->cookie.path, "/");
  EXPECT_EQ(session->cookie.max_age, 3600);
  EXPECT_EQ(session->start_url.href(),
            "https://" + std::string(contacts().host) + "/events/42?view=week#today");

  // The ticket is asked for the companion's main product, bound to the verifier redeemed.
  auto ticket = account_.requests("POST", kTickets).at(0);
  // The challenge cannot be known beforehand, so it is read from the request and put into the
  // expected body. Comparing the dumped strings then fixes the member names, their order and the
  // absence of others, since ordered_json keeps insertion order.
  auto asked = base::json::parse_strict(ticket.body).value();
  EXPECT_EQ(ticket.body, Json({{"app", "contacts"},
                               {"code_challenge", asked["code_challenge"]},
                               {"code_challenge_method", "S256"},
                               {"organization_id", "org-1"}})
                             .dump());
  auto handover = products_.requests("POST", kWebSession).at(0);
  auto sent = base::json::parse_strict(handover.body).value();
  EXPECT_EQ(handover.body, Json({{"code_verifier", sent["code_verifier"]},
                                 {"return_to", "/events/42?view=week#today"},
                                 {"ticket", sent["ticket"]}})
                               .dump());
  // The account host saw only the challenge, the product host gets the verifier. If the two did
  // not belong together, the ticket could not be tied to the client that asked for it.
  EXPECT_EQ(base::crypto::challenge_for(sent["code_verifier"].get<std::string>()),
            asked["code_challenge"]);
  // The product host gets the shell's headers and no account-service token.
  EXPECT_EQ(handover.header("morvelin-contract"), "1");
  EXPECT_FALSE(handover.header("Authorization").has_value());
}

// Rows with an unusable hand-over address must fail before the ticket leaves for the product host;
// the others fail on what that host answers. Both kinds share one signed-in portal, since a
// refused session leaves nothing that the next row depends on.
TEST_F(Products, a_web_session_refuses_what_is_not_the_products) {
  auto portal = signed_in_portal();
  const std::string name(contacts().session_cookie_name);
  const std::string own = "https://" + std::string(contacts().host) + kWebSession;
  struct Case {
    const char* what;
    std::string web_session_url;
    std::vector<std::string> cookies;
    // When set, this reply is sent as it stands and the row's cookies are ignored.
    std::optional<Reply> answer;  // in place of the product host's own
    PortalError expected;
    // False where the address in the ticket reply is refused: the ticket and its verifier must
    // then not be sent at all.
    bool reaches_product;
  };
  // The address must match the product's main host exactly. An alias of the same product, another
  // port or plain http is refused just like the host of another product.
  const std::vector<Case> cases = {
      {"hand-over on an alias host", "https://" + std::string(contacts().aliases[0]) + kWebSession,
       {cookie(name)}, {}, PortalError::InvalidRequest, false},
      {"hand-over on another product", "https://" + std::string(lorvek().host) + kWebSession,
       {cookie(name)}, {}, PortalError::InvalidRequest, false},
      {"hand-over on a port", "https://" + std::string(contacts().host) + ":8443" + kWebSession,
       {cookie(name)}, {}, PortalError::InvalidRequest, false},
      {"hand-over over http", "http://" + std::string(contacts().host) + kWebSession,
       {cookie(name)}, {}, PortalError::InvalidRequest, false},
      {"no cookie", own, {}, {}, PortalError::InvalidRequest, true},
      {"only another cookie", own, {cookie("other")}, {}, PortalError::InvalidRequest, true},
      {"matching cookie with a byte 0x80", own, {cookie(name, "caf\xC3\xA9")}, {},
       PortalError::InvalidRequest, true},
      {"without HttpOnly", own, {cookie(name, "v", "; Secure")}, {}, PortalError::InvalidRequest, true},
      {"another path", own, {cookie(name, "v", "; Secure; HttpOnly; Path=/app")}, {},
       PortalError::InvalidRequest, true},
      {"an empty Domain", own, {cookie(name, "v", "; Secure; HttpOnly; Domain=")}, {},
       PortalError::InvalidRequest, true},
      {"start address elsewhere", own, {}, Reply::json(200, R"({"start_url":"https://evil.test/"})")
                                                .header("Set-Cookie", cookie(name)),
       PortalError::InvalidRequest, true},
      {"start address missing", own, {}, Reply::json(200, "{}").header("Set-Cookie", cookie(name)),
       PortalError::InvalidRequest, true},
      {"body not JSON", own, {}, Reply::text(200, "ok").header("Set-Cookie", cookie(name)),
       PortalError::InvalidRequest, true},
      {"product host unavailable", own, {cookie(name)}, Reply(503), PortalError::AppUnavailable, true},
      {"product host refuses the ticket", own, {cookie(name)},
       Reply::json(400, R"({"error":"invalid_grant"})"), PortalError::InvalidGrant, true},
  };
  for (const auto& c : cases) {
    // The fake account host puts this address into its ticket reply. This lambda and the handler
    // below hold a reference to the row and stay installed after the loop, so they rely on cases
    // living until the end of the test.
    account_.web_session_url = [&](const std::string&) { return c.web_session_url; };
    // Without this the count at the end of the loop body would include the requests of earlier
    // rows.
    products_.server().clear_log();
    if (c.answer)
      products_.server().route("POST", kWebSession, *c.answer);
    else
      products_.server().route("POST", kWebSession, [&](const test_support::ServerRequest&) {
        // The start address is a good one here, so only the cookies can make the session fail.
        Reply r = Reply::json(200, Json{{"start_url", "https://" + std::string(contacts().host) + "/"}}.dump());
        for (auto& v : c.cookies) r.header("Set-Cookie", v);
        return r;
      });
    EXPECT_EQ(run(portal.session(contacts(), "org-1", "/")).error(), c.expected) << c.what;
    // The invalid_grant row expects one request as well: session does not come back with a second
    // ticket, whereas recording_token does.
    EXPECT_EQ(products_.requests("POST", kWebSession).size(), c.reaches_product ? 1u : 0u) << c.what;
  }

  // The ticket reply itself must name a string ticket and a string address.
  account_.server().route("POST", kTickets, Reply::json(200, R"({"web_session_url":")" + own + R"("})"));
  // The address in this reply is the accepted one, so the missing ticket alone causes the refusal.
  EXPECT_EQ(run(portal.session(contacts(), "org-1", "/")).error(), PortalError::InvalidRequest);
  // The error name in the body decides the result, not the status alone: a 403 with no_entitlement
  // gives NoEntitlement, while a 403 with quota_reached gives QuotaReached in the app token table
  // below.
  account_.server().route("POST", kTickets, Reply::json(403, R"({"error":"no_entitlement"})"));
  EXPECT_EQ(run(portal.session(contacts(), "org-1", "/")).error(), PortalError::NoEntitlement);
}

// The steps build on each other along the manual clock. The token of org-1 is fetched and then
// replaced by force at 0 s and renewed at 3540 s, while the one of org-2 stays as fetched at 0 s.
// Moving a step or an advance changes what the later ones find in the cache.
TEST_F(Products, app_tokens_are_cached_reused_forced_and_renewed_before_their_end) {
  auto portal = signed_in_portal();
  auto first = run(portal.recording_token(lorvek(), "org-1", Force::No));
  ASSERT_TRUE(first.has_value()) << portal::code(first.error());
  EXPECT_EQ(*first, products_.app_tokens().at(0));
  auto redeemed = products_.requests("POST", kAppToken).at(0);
  auto body = base::json::parse_strict(redeemed.body).value();
  // Unlike the web session, the redeemed body names a scope and has no return_to. The ticket and
  // verifier are copied from the request itself, so this checks the shape of the body and not
  // those two values.
  EXPECT_EQ(redeemed.body, Json({{"code_verifier", body["code_verifier"]},
                                 {"scope", "lorvek:recordings"},
                                 {"ticket", body["ticket"]}})
                               .dump());
  EXPECT_EQ(redeemed.header("Host"), std::string(lorvek().host));
  EXPECT_EQ(base::json::parse_strict(account_.requests("POST", kTickets).at(0).body).value()["app"],
            "lorvek");

  // Reused without any request; another organisation has its own.
  EXPECT_EQ(run(portal.recording_token(lorvek(), "org-1", Force::No)), first);
  // The fake host lists the tokens it has handed out, so a size still at 1 shows that the second
  // call was served from the cache.
  EXPECT_EQ(products_.app_tokens().size(), 1u);
  auto other = run(portal.recording_token(lorvek(), "org-2", Force::No)).value();
  EXPECT_NE(other, *first);

  // Forced: a new one replaces it.
  auto forced = run(portal.recording_token(lorvek(), "org-1", Force::Yes)).value();
  EXPECT_NE(forced, *first);
  // The forced token must also have gone into the cache, or this call would return the first one
  // or fetch a third.
  EXPECT_EQ(run(portal.recording_token(lorvek(), "org-1", Force::No)), forced);

  // 3600 s of life: kept 3540 s. The access token is refreshed meanwhile; the cache stays.
  clock_.advance(3539s);
  EXPECT_EQ(run(portal.recording_token(lorvek(), "org-1", Force::No)), forced);
  // At exactly 3540 s the entry no longer counts. At 3539 s the token handed out still had 61 s to
  // live, so a caller gets one with more than 60 s left.
  clock_.advance(1s);
  auto renewed = run(portal.recording_token(lorvek(), "org-1", Force::No)).value();
  EXPECT_NE(renewed, forced);

  // Forgotten after the web application refused it.
  portal.forget_recording_token("org-1");
  EXPECT_FALSE(portal.cached_recording("org-1", Force::No, clock_.now()).has_value());
  // The org-2 entry dates from 0 s and has run out by now, at 3540 s. Asking as of 3600 s earlier,
  // which is -60 s, lies before its end and shows that the entry is still there and that
  // forgetting org-1 left it alone.
  EXPECT_TRUE(portal.cached_recording("org-2", Force::No, clock_.now() - 3600s).has_value());

  // 60 s or less of life is not cached at all.
  for (std::uint64_t life : {60u, 30u}) {
    // With 60 s of life the time in the cache would be 60 - 60 = 0 s, and 30 s is less than the
    // margin itself. Both calls must still succeed, each with a token of its own, hence before +
    // 2.
    products_.app_token_expires_in = life;
    const auto before = products_.app_tokens().size();
    ASSERT_TRUE(run(portal.recording_token(lorvek(), "org-3", Force::No)).has_value());
    ASSERT_TRUE(run(portal.recording_token(lorvek(), "org-3", Force::No)).has_value());
    EXPECT_EQ(products_.app_tokens().size(), before + 2) << life;
  }
}

// A new sign-in may belong to another user, so complete has to drop the app tokens, while refresh
// continues the same sign-in and leaves them.
TEST_F(Products, a_sign_in_empties_the_app_tokens_and_a_refresh_keeps_them) {
  auto portal = signed_in_portal();
  auto token = run(portal.recording_token(lorvek(), "org-1", Force::No)).value();
  ASSERT_TRUE(run(portal.refresh()).has_value());
  EXPECT_EQ(portal.cached_recording("org-1", Force::No, clock_.now()), token);

  Browser browser(account_);
  // tx has to stay in scope until login is done: a sender that is dropped ends the wait and the
  // sign-in with it.
  auto [tx, rx] = base::rt::oneshot<std::monostate>();
  auto code = run(portal::Portal::login(browser.opener(), portal::Stronger::No, std::move(rx)));
  ASSERT_TRUE(code.has_value());
  ASSERT_TRUE(run(portal.complete(*code)).has_value());
  EXPECT_FALSE(portal.cached_recording("org-1", Force::No, clock_.now()).has_value());
}

// Rows with status 200 differ from an acceptable token in one respect, so the limits can be read
// off them: 42 characters are too few where 43 pass, and 3601 s is too long where 3600 s is taken.
TEST_F(Products, an_app_token_that_breaks_a_rule_is_refused_and_not_cached) {
  auto portal = signed_in_portal();
  const std::string good(43, 'x');
  auto answer = [](std::uint16_t status, Json body) { return Reply::json(status, body.dump()); };
  // The 600 s that most rows pass would be long enough for the cache, so an empty cache afterwards
  // is due to the refusal and not to a short life.
  auto token = [&](std::string access, std::string type, std::uint64_t expires, std::string scope) {
    return Json{{"access_token", access}, {"token_type", type}, {"expires_in", expires}, {"scope", scope}};
  };
  struct Case {
    const char* what;
    Reply reply;
    PortalError expected;
  };
  const std::vector<Case> cases = {
      {"42 characters", answer(200, token(std::string(42, 'x'), "Bearer", 600, "lorvek:recordings")),
       PortalError::InvalidRequest},
      {"a space", answer(200, token(good + " x", "Bearer", 600, "lorvek:recordings")), PortalError::InvalidRequest},
      {"lower-case type", answer(200, token(good, "bearer", 600, "lorvek:recordings")), PortalError::InvalidRequest},
      {"scope with a space", answer(200, token(good, "Bearer", 600, "lorvek:recordings ")),
       PortalError::InvalidRequest},
      {"expires_in 0", answer(200, token(good, "Bearer", 0, "lorvek:recordings")), PortalError::InvalidRequest},
      {"expires_in 3601", answer(200, token(good, "Bearer", 3601, "lorvek:recordings")), PortalError::InvalidRequest},
      {"status 201", answer(201, token(good, "Bearer", 600, "lorvek:recordings")), PortalError::InvalidRequest},
      {"a member missing", answer(200, Json{{"access_token", good}, {"token_type", "Bearer"}}),
       PortalError::InvalidRequest},
      {"quota", Reply::json(403, R"({"error":"quota_reached"})"), PortalError::QuotaReached},
      {"refused", Reply::json(401, "{}"), PortalError::InvalidToken},
  };
  for (const auto& c : cases) {
    products_.server().route("POST", kAppToken, c.reply);
    // Force::No still reaches the server in each row because nothing was cached before. Were one
    // bad token kept, the next row would get it back instead of its error.
    EXPECT_EQ(run(portal.recording_token(lorvek(), "org-1", Force::No)).error(), c.expected) << c.what;
    EXPECT_FALSE(portal.cached_recording("org-1", Force::No, clock_.now()).has_value()) << c.what;
  }
  // A ticket reply without a usable ticket is refused before the product host is asked.
  products_.server().clear_log();
  // An empty ticket counts as none, although the member is present and is a string.
  account_.server().route("POST", kTickets, Reply::json(200, R"({"ticket":""})"));
  EXPECT_EQ(run(portal.recording_token(lorvek(), "org-1", Force::No)).error(), PortalError::InvalidRequest);
  EXPECT_EQ(products_.requests("POST", kAppToken).size(), 0u);
}

// A ticket can be used up or expire before it is redeemed, so recording_token answers
// invalid_grant with one fresh ticket and then gives up. Each call below that meets the error
// therefore adds two ticket requests: 2, 4, 6.
TEST_F(Products, an_invalid_grant_asks_for_one_new_ticket) {
  auto portal = signed_in_portal();
  const std::string good(43, 'y');
  const Reply granted = Reply::json(200, Json{{"access_token", good}, {"token_type", "Bearer"},
                                             {"expires_in", 600}, {"scope", "lorvek:recordings"}}.dump());
  const Reply refused = Reply::json(400, R"({"error":"invalid_grant"})");
  // The replies are given in this order: the first ticket is refused, the second one granted.
  products_.server().route("POST", kAppToken, {refused, granted});
  EXPECT_EQ(run(portal.recording_token(lorvek(), "org-1", Force::No)), good);
  EXPECT_EQ(account_.requests("POST", kTickets).size(), 2u);

  products_.server().route("POST", kAppToken, refused);
  // org-2 is used from here on because the token for org-1 is now cached and would be returned
  // without a request.
  EXPECT_EQ(run(portal.recording_token(lorvek(), "org-2", Force::No)).error(), PortalError::InvalidGrant);
  EXPECT_EQ(account_.requests("POST", kTickets).size(), 4u);
  // From the ticket endpoint too, and still only once.
  account_.server().route("POST", kTickets, refused);
  EXPECT_EQ(run(portal.recording_token(lorvek(), "org-2", Force::No)).error(), PortalError::InvalidGrant);
  EXPECT_EQ(account_.requests("POST", kTickets).size(), 6u);
}

// ---- Account API

TEST_F(Products, the_account_requests_send_what_the_launcher_asks_for) {
  auto portal = signed_in_portal();
  auto config = run(portal.config());
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ((*config)["min_shell"]["macos"], "1.0.0");
  // The configuration is fetched without a token even though this portal is signed in.
  EXPECT_FALSE(account_.requests("GET", "/api/mobile/v1/config").at(0).header("Authorization"));
  account_.server().route("GET", "/api/mobile/v1/config", Reply::json(401, "{}"));
  EXPECT_EQ(run(portal.config()).error(), PortalError::InvalidToken);

  Json items = Json::array();
  // One item more than the 30 that are let through, so that the cut shows.
  for (int n = 0; n < 31; ++n)
    items.push_back({{"organization_id", "org-1"}, {"app", "notes"}, {"title", "t"}, {"created_at", "c"}});
  account_.server().route("GET", "/api/mobile/v1/notifications", Reply::json(200, Json{{"items", items}}.dump()));
  auto list = run(portal.request(portal::notifications_request("org-1", "en"), "org-1"));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 30u);
  EXPECT_EQ(account_.requests("GET", "/api/mobile/v1/notifications").at(0).query, "organization_id=org-1&lang=en");

  account_.server().route("GET", "/api/mobile/v1/organization/summary",
                          Reply::json(200, R"({"home":{"a":1},"attention":null})"));
  // A null attention member is no reason to refuse the summary.
  auto summary = run(portal.request(portal::summary_request("org-1", "fr"), std::nullopt));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ((*summary)["home"]["a"], 1);

  const std::string widgets = "/api/mobile/v1/home/widgets";
  account_.server().route("PUT", widgets, Reply::json(200, "{}"));
  ASSERT_TRUE(run(portal.put_home_layout("org-1", Json::array({"summary", "notes"}))).has_value());
  auto put = account_.requests("PUT", widgets).at(0);
  EXPECT_EQ(put.query, "organization_id=org-1");
  // The body is compared as text, so the layout has to keep the order in which the widgets were
  // given.
  EXPECT_EQ(put.body, R"({"layout":["summary","notes"]})");
  EXPECT_EQ(put.header("Content-Type"), "application/json");
  account_.server().route("PUT", widgets, Reply(204));
  EXPECT_EQ(run(portal.put_home_layout("org-1", Json::array())).error(), PortalError::InvalidRequest);
}

}  // namespace
// clang-format on
