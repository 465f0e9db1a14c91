// Opening a product through the launcher against the fake account service and product hosts,
// onto product views over a fake shell: the ticket, the web-session hand-over, the view that
// shows it, and the answers that refuse it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "portal_support.h"
#include "suite/dispatcher.h"
#include "suite/launcher.h"
#include "suite/product_views.h"
#include "suite/testing_app.h"
#include "suite/testing_views.h"
#include "support/suite_app_test.h"

namespace {

using base::json::Json;
using test_support::Reply;
using test_support::ServerRequest;

// `kOrigin` and `kLabel` are built from `contacts`, so keep it above them: variables at namespace
// scope are initialised from top to bottom within one file.
const suite::registry::Product& contacts = suite::registry::PRODUCTS[suite::registry::CONTACTS];
const suite::registry::Product& storage = suite::registry::storage();
const std::string kOrigin = "https://" + std::string(contacts.host);
const std::string kLabel = "app-" + std::string(contacts.id);

// Gives the empty string both when `error` is absent and when it is there but not a string, such
// as null. Comparing with "" therefore means "no error", and the tests print the whole view where
// that alone would say too little.
std::string error_of(const Json& view) {
  const Json* e = base::json::find_member(view, "error");
  return e && e->is_string() ? e->get<std::string>() : std::string();
}

// A Set-Cookie value that names no domain, so the cookie belongs to the host that sent it. Tests
// append "; Domain=..." to turn it into one for a wider or foreign domain, and pass another value
// to tell two cookies apart.
std::string session_header(std::string_view value = "s1") {
  return std::string(contacts.session_cookie_name) + "=" + std::string(value) +
         "; Secure; HttpOnly; Path=/";
}

// Joins the signed-in suite app to product views over a fake shell. A test changes the answers of
// `account_` or `products_`, acts through `open()` or `act()`, then reads the result from three
// places: the returned view, the requests that the fakes recorded, and the views and cookie jar of
// `shell_`.
class Opening : public test_support::SuiteAppTest {
 protected:
  Opening() : SuiteAppTest("opening") {}
  void SetUp() override {
    SuiteAppTest::SetUp();
    // Puts the views together from the fixture's members at the time of the call, so it must not
    // be called once the fixture is gone.
    app_.product_views = [this] { return suite::ProductViews{windows_, shell_, area_}; };
    view_clock_.set_auto_advance(true);
    // Each session gets the same cookie, s1, unless a test replaces this hook or the whole
    // web-session route.
    products_.cookies = [](const std::string&) { return std::vector<std::string>{session_header()}; };
    // A member of one team whose contacts product is granted.
    account_.server().route("GET", "/api/mobile/v1/me", [](const ServerRequest&) {
      Json apps = Json::array({{{"slug", std::string(contacts.id)}, {"access", "granted"}},
                               {{"slug", "lorvek"}, {"access", "granted"}}});
      // The id org-1 is the one that the ticket request must carry as `organization_id`.
      Json me = {
          {"user", {{"name", "Ana Lima"}, {"email", "ana@example.test"}, {"sub", "u-1"}}},
          {"organizations",
           Json::array(
               {{{"id", "org-1"}, {"name", "Atelier Nord"}, {"audience", "team"}, {"apps", apps}}})}};
      return Reply::json(200, me.dump());
    });
    // Comes last, so that anything the sign-in asks for already meets the routes and hooks set
    // above.
    sign_in_quietly();
  }

  Json open(std::string_view action = "open", const suite::registry::Product& p = contacts) {
    return act(std::string(action), std::string(p.id));
  }

  // Lists the hand-overs since the start of the test, oldest first. The list is not reset between
  // two calls of `open()`, so a second opening is found at index 1.
  std::vector<ServerRequest> sessions() const {
    return products_.requests("POST", "/api/mobile/v1/web-session");
  }
  std::vector<ServerRequest> tickets() const {
    return account_.requests("POST", "/api/mobile/v1/tickets");
  }
  // The session must have been asked for and its body must be valid JSON: `at()` throws for a
  // missing request, but the parse result is dereferenced unchecked.
  Json session_body(std::size_t i) const { return *base::json::parse_strict(sessions().at(i).body); }
  // The pages that the contacts view was told to load, "about:blank" first.
  std::vector<std::string> loads() {
    // An empty list means that there is no view. Callers that take `back()` need the view to
    // exist.
    auto it = shell_.views.find(kLabel);
    return it == shell_.views.end() ? std::vector<std::string>{} : it->second.loads;
  }

  // `windows_` is built from `shell_` and `view_clock_`, so both must stay declared before it;
  // they are then also destroyed after it.
  suite::testing::FakeShell shell_;
  base::rt::ManualClock view_clock_;
  suite::windows::ProductWindows windows_{shell_, view_clock_, {}};
  std::optional<suite::ProductRect> area_ = suite::ProductRect{64, 38, 900, 700};
};

TEST_F(Opening, open_trades_a_ticket_for_the_session_and_shows_its_start_page) {
  Json view = open();
  EXPECT_EQ(error_of(view), "") << view.dump();
  EXPECT_EQ(view["fresh"], true);

  ASSERT_EQ(tickets().size(), 1u);
  Json ticket = *base::json::parse_strict(tickets()[0].body);
  EXPECT_EQ(ticket["app"], std::string(contacts.id));
  EXPECT_EQ(ticket["organization_id"], "org-1");
  ASSERT_EQ(sessions().size(), 1u);
  // The hand-over carries no bearer token: the ticket and its verifier are what vouch for the user
  // at the product's host.
  EXPECT_FALSE(sessions()[0].header("Authorization"));
  // The body's three members in their order; the fake redeemed the ticket with the verifier.
  Json body = session_body(0);
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // The comparison is exact, so a further member in the body fails here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"code_verifier", "return_to", "ticket"}));
  EXPECT_EQ(body["return_to"], std::string(contacts.landing_path));
  EXPECT_TRUE(body["ticket"].get<std::string>().starts_with("tk-"));

  EXPECT_EQ(loads(),
            (std::vector<std::string>{"about:blank", kOrigin + std::string(contacts.landing_path)}));
  EXPECT_EQ(shell_.views.at(kLabel).spec.rect, *area_);
  ASSERT_EQ(shell_.jar.size(), 1u);
  EXPECT_EQ(shell_.jar[0].value, "s1");
  EXPECT_EQ(shell_.jar[0].domain, std::string(contacts.host));

  // Its view exists now: "open" only brings it forward, without a request and without "fresh".
  shell_.views.at(kLabel).visible = false;
  view = open();
  EXPECT_EQ(error_of(view), "");
  EXPECT_FALSE(view.contains("fresh"));
  EXPECT_EQ(sessions().size(), 1u);
  EXPECT_TRUE(shell_.views.at(kLabel).visible);
  // Switched off meanwhile: the checks come first.
  run([](std::shared_ptr<suite::SharedLauncher> shared) -> boost::asio::awaitable<void> {
    (co_await shared->lock())->disabled.push_back(std::string(contacts.id));
  }(app_.shared));
  // The view is still there, so without that check this call would succeed just as the previous
  // one did.
  EXPECT_EQ(error_of(open()), "mobile_disabled");
}

TEST_F(Opening, quick_trades_a_new_session_with_its_own_path_in_the_same_view) {
  ASSERT_EQ(error_of(open()), "");
  // Unlike "open", "quick" asks for another session even though the view exists, hence two
  // sessions below but still one view.
  Json view = open("quick");
  EXPECT_EQ(error_of(view), "");
  EXPECT_FALSE(view.contains("fresh"));
  ASSERT_EQ(sessions().size(), 2u);
  EXPECT_EQ(session_body(1)["return_to"], "/contacts/new");
  EXPECT_EQ(loads().back(), kOrigin + "/contacts/new");
  EXPECT_EQ(shell_.views.size(), 1u);
}

TEST_F(Opening, relogin_brings_the_view_back_to_its_own_page) {
  // No view: nothing to renew, nothing asked.
  EXPECT_EQ(error_of(open("relogin")), "");
  EXPECT_TRUE(tickets().empty());
  EXPECT_TRUE(shell_.views.empty());

  ASSERT_EQ(error_of(open()), "");
  // Stands for the user moving to another page: the last entry of `loads` counts as the view's
  // current address.
  shell_.views.at(kLabel).loads.push_back(kOrigin + "/docs/a?x=1#part");
  EXPECT_EQ(error_of(open("relogin")), "");
  // The fragment stays out of the request but returns in the load: "/docs/a?x=1#part" is sent as
  // "/docs/a?x=1", and the view is then led to the full address.
  EXPECT_EQ(session_body(1)["return_to"], "/docs/a?x=1");
  EXPECT_EQ(loads().back(), kOrigin + "/docs/a?x=1#part");
  EXPECT_EQ(shell_.jar.size(), 2u);  // the new session's cookie is in place

  // A page outside the product: the landing path, and the session's start page.
  shell_.views.at(kLabel).loads.push_back("https://elsewhere.test/docs/b");
  EXPECT_EQ(error_of(open("relogin")), "");
  EXPECT_EQ(session_body(2)["return_to"], std::string(contacts.landing_path));
  EXPECT_EQ(loads().back(), kOrigin + std::string(contacts.landing_path));
}

TEST_F(Opening, a_session_that_is_not_the_products_is_refused_and_shows_nothing) {
  // One wrong answer. Each case spoils a single aspect, and the empty strings keep the rest as a
  // good session would have it.
  struct Case {
    const char* name;
    std::vector<std::string> cookies;
    std::string start_url;     // empty: the product's landing page
    std::string session_host;  // empty: the product's host
  };
  const std::string other = "https://elsewhere.test";
  const Case cases[] = {
      {"a cookie for another domain", {session_header() + "; Domain=elsewhere.test"}, "", ""},
      {"a cookie for a parent domain",
       {session_header() + "; Domain=" + std::string(config::SUITE_DOMAIN)},
       "",
       ""},
      {"a cookie of another name", {"other=1; Secure; HttpOnly; Path=/"}, "", ""},
      {"a cookie that is not secure",
       {std::string(contacts.session_cookie_name) + "=s1; HttpOnly"},
       "",
       ""},
      {"no cookie at all", {}, "", ""},
      {"a start page on another host", {session_header()}, other + "/start", ""},
      {"a start page over http", {session_header()}, "http://" + std::string(contacts.host) + "/", ""},
      {"a start page that is no address", {session_header()}, "/relative", ""},
      {"a web-session address on another host", {session_header()}, "", "elsewhere.test"},
  };
  // All cases share one fixture. That works because a refusal leaves neither view nor cookie
  // behind, so the next `open()` starts from nothing again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler holds `c` by reference and so serves its own iteration; the next one replaces
    // it.
    products_.server().route("POST", "/api/mobile/v1/web-session", [&](const ServerRequest&) {
      std::string start = c.start_url.empty() ? kOrigin + std::string(contacts.landing_path)
                                              : c.start_url;
      Reply reply = Reply::json(200, Json{{"start_url", start}}.dump());
      for (const auto& cookie : c.cookies) reply.header("Set-Cookie", cookie);
      return reply;
    });
    if (!c.session_host.empty())
      account_.web_session_url = [&](const std::string&) {
        return "https://" + c.session_host + "/api/mobile/v1/web-session";
      };
    Json view = open();
    EXPECT_EQ(error_of(view), "invalid_request") << view.dump();
    EXPECT_FALSE(view.contains("fresh"));
    EXPECT_TRUE(shell_.views.empty());
    EXPECT_TRUE(shell_.jar.empty());
    // Puts the product's own address back, so that a case added after this one is not refused for
    // the wrong host.
    account_.web_session_url = [](const std::string&) { return kOrigin + "/api/mobile/v1/web-session"; };
  }
}

// Of the three cookies, "tracker" has the wrong name, while s2 and s3 would both do. The jar must
// hold s2 alone.
TEST_F(Opening, the_products_cookie_is_the_first_that_its_rule_accepts) {
  products_.cookies = [](const std::string&) {
    return std::vector<std::string>{"tracker=1; Secure; HttpOnly; Path=/", session_header("s2"),
                                    session_header("s3")};
  };
  ASSERT_EQ(error_of(open()), "");
  ASSERT_EQ(shell_.jar.size(), 1u);
  EXPECT_EQ(shell_.jar[0].value, "s2");
}

TEST_F(Opening, an_invalid_grant_is_retried_once_with_a_new_ticket) {
  products_.server().route("POST", "/api/mobile/v1/web-session",
                           Reply::json(400, R"({"error":"invalid_grant"})"));
  EXPECT_EQ(error_of(open()), "invalid_grant");
  // The route refuses every attempt: the first ticket fails, one more is fetched and fails as
  // well, and then the error is passed on. A third ticket would mean an unbounded retry.
  EXPECT_EQ(tickets().size(), 2u);
  EXPECT_TRUE(shell_.views.empty());
}

TEST_F(Opening, refusals_of_the_account_service_undo_what_they_name) {
  ASSERT_EQ(error_of(open()), "");
  account_.server().route("POST", "/api/mobile/v1/tickets",
                          Reply::json(403, R"({"error":"no_entitlement"})"));
  // "quick" is needed to reach the new refusal, since "open" would merely bring the existing view
  // forward without asking for a ticket.
  Json view = open("quick");
  EXPECT_EQ(error_of(view), "no_entitlement");
  EXPECT_FALSE(shell_.views.contains(kLabel));  // its view is closed
  // The profile keeps the mark until it is loaded again: the product is no longer granted.
  run([](std::shared_ptr<suite::SharedLauncher> shared) -> boost::asio::awaitable<void> {
    // The lock is held until this coroutine ends, which is before the next `open()` needs the
    // launcher.
    auto launcher = co_await shared->lock();
    EXPECT_EQ(launcher->org()->access(contacts.id), std::optional<std::string_view>("not_assigned"));
  }(app_.shared));
  EXPECT_EQ(error_of(open()), "no_entitlement");
}

TEST_F(Opening, access_free_products_open_their_home_without_a_session) {
  Json view = open("open", storage);
  EXPECT_EQ(error_of(view), "") << view.dump();
  const std::string label = "app-" + std::string(storage.id);
  ASSERT_TRUE(shell_.views.contains(label));
  EXPECT_EQ(shell_.views.at(label).loads.back(), "https://" + std::string(storage.host) + "/");
  EXPECT_TRUE(tickets().empty());
  EXPECT_TRUE(shell_.jar.empty());
  // This product has no session to trade, and "quick" is refused rather than falling back to the
  // home page.
  EXPECT_EQ(error_of(open("quick", storage)), "invalid_request");
}

TEST_F(Opening, quick_without_a_quick_path_and_a_view_that_cannot_be_made) {
  const auto& notes = suite::registry::PRODUCTS[suite::registry::NOTES];
  account_.server().route("GET", "/api/mobile/v1/me", [&](const ServerRequest&) {
    Json apps = Json::array({{{"slug", std::string(notes.id)}, {"access", "granted"}},
                             {{"slug", std::string(contacts.id)}, {"access", "granted"}}});
    Json me = {{"user", {{"name", "Ana"}, {"email", "ana@example.test"}, {"sub", "u-1"}}},
               {"organizations",
                Json::array({{{"id", "org-1"}, {"name", "N"}, {"audience", "team"}, {"apps", apps}}})}};
    return Reply::json(200, me.dump());
  });
  // The sign-in was done with the fixture's profile, so the new one must be loaded before notes
  // counts as granted. Contacts stays in it for the second half of the test.
  ASSERT_TRUE(act("load")["profile"].is_object());
  EXPECT_EQ(error_of(open("quick", notes)), "invalid_request");
  // The refusal comes before a ticket is spent.
  EXPECT_TRUE(tickets().empty());

  shell_.refuse_create = true;
  EXPECT_EQ(error_of(open()), "local");
  EXPECT_TRUE(shell_.views.empty());
}

TEST_F(Opening, compose_shows_the_question_page_or_says_the_view_is_unavailable) {
  // The account service's own row hands its session over on its own host.
  const std::string account_origin = account_.origin();
  account_.web_session_url = [&](const std::string&) {
    return account_origin + "/api/mobile/v1/web-session";
  };
  account_.server().route("POST", "/api/mobile/v1/web-session", [&](const ServerRequest&) {
    const auto& account = suite::registry::account();
    Reply reply = Reply::json(200, Json{{"start_url", account_origin + "/"}}.dump());
    reply.header("Set-Cookie",
                 std::string(account.session_cookie_name) + "=a1; Secure; HttpOnly; Path=/");
    return reply;
  });
  const std::string label = "app-" + std::string(suite::registry::account().id);
  // The expected address comes from the launcher's own function, so the test checks that compose
  // leads the view there, not how the address is spelled.
  auto target = suite::conversation_target("Quand a lieu la réunion ?");
  ASSERT_TRUE(target);

  shell_.refuse_create = true;
  // The same failure that "open" reports as "local" has its own code here.
  EXPECT_EQ(error_of(act("compose", "Quand a lieu la réunion ?")), "account_view_unavailable");
  shell_.refuse_create = false;
  Json view = act("compose", "Quand a lieu la réunion ?");
  EXPECT_EQ(error_of(view), "") << view.dump();
  // "fresh" is missing although this view is new, unlike after a first "open".
  EXPECT_FALSE(view.contains("fresh"));
  ASSERT_TRUE(shell_.views.contains(label));
  // The last page is the question's, not the start page "/" that the session answer named.
  EXPECT_EQ(shell_.views.at(label).loads.back(), target->second.href());
}

}  // namespace
