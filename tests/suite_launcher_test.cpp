// The launcher's dispatcher and its home requests against the fake account service: the order
// of its tests, the browser sign-in with the lock released while it waits, and the codes that
// end or block the sign-in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/rt/eventually.h"
#include "portal_support.h"
#include "suite/data_files.h"
#include "suite/dispatcher.h"
#include "suite/launcher.h"
#include "suite/testing_app.h"
#include "support/suite_app_test.h"

namespace {

using base::json::Json;
using namespace std::chrono_literals;
using test_support::Reply;

// A missing `error`, a null one and one that is not a string all come back as the empty string, so
// a test can compare the result directly and print the whole view when it differs.
std::string error_of(const Json& view) {
  const Json* e = base::json::find_member(view, "error");
  return e && e->is_string() ? e->get<std::string>() : std::string();
}

// The marker stands for a file that could not be read, so a test can tell "no such file" from a
// file that exists with some other content.
std::string read(const std::filesystem::path& p) { return suite::read_data_file(p).value_or("<none>"); }

class LauncherTest : public test_support::SuiteAppTest {
 protected:
  LauncherTest() : SuiteAppTest("launcher") {}
  void SetUp() override {
    SuiteAppTest::SetUp();
    app_.opener = browser_.opener();
  }

  // Runs `f` on the launcher with its lock held.
  void with_launcher(std::function<void(suite::Launcher&)> f) {
    // The lambda captures nothing and takes the launcher and `f` as parameters. A coroutine keeps
    // its parameters in its own frame, while captures would stay in the closure object, which may
    // be gone when the coroutine resumes.
    run([](std::shared_ptr<suite::SharedLauncher> shared,
           std::function<void(suite::Launcher&)> f) -> boost::asio::awaitable<void> {
      // The guard lives until `f` has returned, so `f` must not call with_launcher itself: the
      // inner call would wait for the lock that the outer one holds.
      auto guard = co_await shared->lock();
      f(*guard);
    }(app_.shared, std::move(f)));
  }

  // A sign-in that waits for the browser (which does not come back), started on the runtime.
  base::rt::JoinHandle<Json> waiting_login() {
    // Set before the sign-in is spawned, because the task runs on the runtime while this thread
    // goes on. Set later, the browser could already have completed the sign-in.
    browser_.follow = false;
    auto handle = rt_.spawn(suite::launcher::run(app_, "login", std::nullopt));
    // The opened address is the sign that the sign-in has reached its wait. Returning earlier
    // would let the caller's next action race with the start of the sign-in.
    base::rt::eventually([&] { return !browser_.opened().empty(); }, 30s);
    // The count covers the whole life of the fixture's browser, so this helper suits tests that
    // have not opened it before. The caller ends the wait with "cancel" or "logout" and then joins
    // the handle.
    EXPECT_EQ(browser_.opened().size(), 1u);
    return handle;
  }

  portal_test::Browser browser_{account_};
};

// ---- The dispatcher's order

TEST_F(LauncherTest, dispatcher_tests_its_cases_in_order) {
  // One row of the table: `prepare` runs after the launcher is reset and before the action, and
  // `browser_opened` is the number of addresses opened by this row alone.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string action;
    std::optional<std::string> value;
    std::string error;  // "" for none
    std::size_t browser_opened = 0;
  };
  // Puts a sign-in in the launcher with no task behind it. The receiving end of the channel is
  // dropped when the lambda returns, which is enough here: the rows need a pending sign-in to be
  // present, not somebody who waits for its end.
  auto pending = [this]() {
    with_launcher([](suite::Launcher& l) {
      auto [tx, rx] = base::rt::oneshot<std::monostate>();
      l.pending_sign_in = suite::PendingSignIn{base::uuid::Uuid::v4(), std::move(tx)};
    });
  };
  // Returns a `prepare` step that scripts the answer of opening a product. The code is copied into
  // both closures because `on_open` is called long after the parameter of this lambda is gone.
  auto open_answers = [this](std::string code) {
    return [this, code]() {
      app_.on_open = [code](suite::Launcher&, const suite::registry::Product&, std::string_view) {
        return suite::Code(code);
      };
    };
  };
  auto nothing = [] {};
  // The rows run in sequence on one fixture. The pending rows show which actions get through:
  // "cancel" and "logout" do, while a home request, a relogin and a second login are answered with
  // `sign_in_in_progress`.
  const std::vector<Case> cases = {
      {"cancel with nothing pending", nothing, "cancel", std::nullopt, ""},
      {"cancel with a sign-in pending", pending, "cancel", std::nullopt, ""},
      {"a home request while pending", pending, "summary", "fr", "sign_in_in_progress"},
      {"auto_relogin while pending", pending, "auto_relogin", "lorvek", "sign_in_in_progress"},
      {"login while pending", pending, "login", std::nullopt, "sign_in_in_progress"},
      {"logout while pending", pending, "logout", std::nullopt, ""},
      {"auto_relogin of no product runs relogin", nothing, "auto_relogin", "nope", "invalid_request"},
      {"auto_relogin never opens the browser", open_answers("login_required"), "auto_relogin", "lorvek",
       "login_required"},
      {"select without profile", nothing, "select", "org-1", "invalid_request"},
      {"an unknown action", nothing, "frobnicate", std::nullopt, "invalid_request"},
      {"login without a browser", [this]() { app_.opener = nullptr; }, "login", std::nullopt, "browser"},
      {"login opens the browser once", [this]() { browser_.follow = true; }, "login", std::nullopt, "",
       1},
      {"a passing code", open_answers("rate_limited"), "open", "lorvek", "rate_limited"},
      // Last: the configuration's answer stays scripted.
      {"mfa after load opens no browser",
       [this]() {
         account_.server().route("GET", "/api/mobile/v1/config",
                                 Reply::json(403, R"({"error":"mfa_required"})"));
       },
       "load", std::nullopt, "mfa_required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new launcher drops the pending sign-in or the profile that the row before left. Without
    // it, the profile from "login opens the browser once" would reach the rows after it. The reset
    // comes before `prepare`, which may put a pending sign-in in place or take the opener away.
    with_launcher([](suite::Launcher& l) { l = suite::Launcher{}; });
    app_.on_open = nullptr;
    app_.opener = browser_.opener();
    // The browser is shared by the rows, so its list keeps growing. Comparing the growth keeps the
    // rows independent: the one login that succeeds gives 1, and the rows after it still expect 0.
    const std::size_t opened_before = browser_.opened().size();
    c.prepare();
    Json view = act(c.action, c.value);
    EXPECT_EQ(error_of(view), c.error) << view.dump();
    EXPECT_EQ(browser_.opened().size() - opened_before, c.browser_opened);
    // These two actions must also take the pending sign-in out of the launcher. In the other
    // pending rows it stays there, and the reset at the start of the next row removes it.
    if (c.action == "cancel" || c.action == "logout")
      with_launcher([](suite::Launcher& l) { EXPECT_FALSE(l.pending_sign_in); });
  }
}

TEST_F(LauncherTest, a_third_automatic_relogin_within_a_minute_is_refused) {
  // The sign-in must come first and must not use up an attempt: the two relogins that follow are
  // both expected to run, at 0 s and 10 s on the test clock.
  sign_in_quietly();
  EXPECT_EQ(error_of(act("auto_relogin", "lorvek")), "");
  clock_.advance(10s);
  EXPECT_EQ(error_of(act("auto_relogin", "lorvek")), "");
  clock_.advance(10s);
  // This attempt comes at 20 s, when those at 0 s and 10 s are both less than a minute old.
  EXPECT_EQ(error_of(act("auto_relogin", "lorvek")), "relogin_loop");
  EXPECT_EQ(app_.opened.size(), 2u);  // the refused one ran nothing
  // The clock now stands at 10 + 10 + 41 = 61 s. Of the attempts that ran, the one at 10 s is 51 s
  // old and still counts. The refused one at 20 s must not count as well, or there would again be
  // two within the minute and this attempt would be refused.
  clock_.advance(41s);                // the first is 61 s old
  EXPECT_EQ(error_of(act("auto_relogin", "lorvek")), "");
  ASSERT_EQ(app_.opened.size(), 3u);
  // The application sees the plain "relogin" action: "auto_relogin" differs in the checks made
  // before it, not in what is run.
  EXPECT_EQ(app_.opened.back().action, "relogin");
}

// ---- The browser sign-in

TEST_F(LauncherTest, login_signs_in_through_the_browser_and_lends_the_recorder_the_account) {
  Json view = act("login");
  EXPECT_EQ(error_of(view), "") << view.dump();
  EXPECT_EQ(view["profile"]["user"]["email"], "ana@example.test");
  EXPECT_EQ(view["active"], "org-1");
  EXPECT_EQ(view["canLogout"], true);
  // `fresh` belongs to the answer of an "open", so a login must leave the key out altogether.
  EXPECT_FALSE(view.contains("fresh"));
  ASSERT_EQ(browser_.opened().size(), 1u);
  // A plain login asks for no particular strength of authentication. The parameter is expected
  // only when a second factor was demanded, as in the test of the repeated open.
  EXPECT_EQ(browser_.opened()[0].find("acr_values"), std::string::npos);

  // The data folder: a new installation id and the organisation that the profile made active.
  auto id = base::uuid::Uuid::parse(read(root_ / "installation"));
  ASSERT_TRUE(id);
  EXPECT_EQ(id->version(), 4);
  EXPECT_EQ(read(root_ / "organization"), "org-1");
  auto me = account_.requests("GET", "/api/mobile/v1/me");
  ASSERT_EQ(me.size(), 1u);
  // The id written to disk and the one sent to the server must be the same, since the server knows
  // the installation by this header.
  EXPECT_EQ(me[0].header("morvelin-installation"), read(root_ / "installation"));

  ASSERT_FALSE(app_.published.empty());
  const auto& last = app_.published.back();
  ASSERT_TRUE(last.identity);
  EXPECT_EQ(last.identity->organization_id, "org-1");
  EXPECT_EQ(last.identity->subject, "user-1");
  EXPECT_EQ(last.identity->account.organization, "Atelier Nord");
  // The first identity after a sign-in must wake the upload worker.
  EXPECT_TRUE(last.wake);

  // A second "login" with a profile loaded is refused without the browser.
  EXPECT_EQ(error_of(act("login")), "invalid_request");
  EXPECT_EQ(browser_.opened().size(), 1u);
}

TEST_F(LauncherTest, a_waiting_sign_in_refuses_others_and_ends_on_cancel) {
  auto login = waiting_login();
  // The lock is free while the browser waits: other actions are answered at once.
  EXPECT_EQ(error_of(act("login")), "sign_in_in_progress");
  EXPECT_EQ(error_of(act("notifications", "fr")), "sign_in_in_progress");
  EXPECT_EQ(error_of(act("cancel")), "");
  // The join returns because "cancel" ended the wait. The abandoned login then answers a view of
  // its own, whose code differs from the empty one that "cancel" itself received.
  auto answer = login.join_blocking();
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer), "sign_in_cancelled");
  EXPECT_TRUE((*answer)["profile"].is_null());
  // Nothing of the abandoned sign-in was applied: no token exchange, no recorder identity.
  EXPECT_TRUE(account_.requests("POST", "/api/auth/oauth2/token").empty());
  EXPECT_TRUE(app_.published.empty());
}

TEST_F(LauncherTest, logout_reaches_a_waiting_sign_in) {
  // The waiting sign-in does not get as far as storing a token, so one is put in the store
  // beforehand to give the sign-out something to remove.
  store_->put("rt-stale");
  auto login = waiting_login();
  Json out = act("logout");
  EXPECT_EQ(error_of(out), "");
  EXPECT_FALSE(store_->secret());  // the refresh token was forgotten
  EXPECT_EQ(read(root_ / "installation"), "<none>");
  // A sign-out ends the waiting sign-in with the same code as "cancel" does. If it left the wait
  // alone, this join would block.
  auto answer = login.join_blocking();
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer), "sign_in_cancelled");
}

TEST_F(LauncherTest, a_second_factor_signs_in_again_and_repeats_the_open) {
  sign_in_quietly();
  int calls = 0;
  app_.on_open = [&](suite::Launcher&, const suite::registry::Product&, std::string_view) {
    // The first call demands a second factor and the later ones succeed. The launcher is therefore
    // expected to call twice for one action: the open, the browser sign-in, then the open again.
    return ++calls == 1 ? suite::Code("mfa_required") : suite::Code();
  };
  Json view = act("open", "lorvek");
  EXPECT_EQ(error_of(view), "") << view.dump();
  EXPECT_EQ(view["fresh"], true);
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(browser_.opened().size(), 1u);
  // The value is percent-encoded in the address: `%3A` is a colon, so the request carries
  // `urn:morvelin:2fa`.
  EXPECT_NE(browser_.opened()[0].find("acr_values=urn%3Amorvelin%3A2fa"), std::string::npos);

  // The same after which the profile no longer lists the active organisation: not repeated.
  account_.server().route("GET", "/api/mobile/v1/me", [](const test_support::ServerRequest&) {
    return Reply::json(200, R"({"user":{"email":"ana@example.test","sub":"user-1"},
      "organizations":[{"id":"org-2","name":"Sud","apps":[]}]})");
  });
  // Back to zero so that the next open is again answered with `mfa_required`. The new sign-in then
  // loads a profile that lists org-2 alone, and the open asked for under org-1 must not be
  // repeated under org-2, hence one call and `not_member`.
  calls = 0;
  view = act("open", "lorvek");
  EXPECT_EQ(error_of(view), "not_member");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(view["active"], "org-2");
  EXPECT_FALSE(view.contains("fresh"));
}

TEST_F(LauncherTest, open_is_fresh_only_for_a_new_view_that_opened) {
  sign_in_quietly();
  EXPECT_EQ(act("open", "lorvek")["fresh"], true);
  EXPECT_FALSE(act("open", "lorvek").contains("fresh"));  // its view exists now
  app_.on_open = [](suite::Launcher&, const suite::registry::Product&, std::string_view) {
    return suite::Code("no_entitlement");
  };
  Json failed = act("open", std::string(suite::registry::PRODUCTS[0].id));
  EXPECT_EQ(error_of(failed), "no_entitlement");
  EXPECT_FALSE(failed.contains("fresh"));
}

// ---- Codes that end or block the sign-in

TEST_F(LauncherTest, finish_applies_the_codes_that_end_the_sign_in) {
  // One code answered by the product's open, with the state expected afterwards. `error` is what
  // the view shows, which is not always the code itself: `signed_out` ends the sign-in without an
  // error.
  struct Case {
    std::string code;
    std::string error;
    bool profile_after;
    bool forced_disconnect;
    bool update;
  };
  // Two of the codes remove the profile and two keep it. Of the two that remove it,
  // `installation_revoked` alone forces the recorder's sign-out. `shell_update_required` keeps the
  // profile but sets the update state and closes the product views.
  const std::vector<Case> cases = {
      {"signed_out", "", false, false, false},
      {"installation_revoked", "installation_revoked", false, true, false},
      {"shell_update_required", "shell_update_required", true, false, true},
      {"app_unavailable", "app_unavailable", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    app_.on_open = nullptr;
    // An earlier row may have left the launcher signed out or waiting for an update, so each row
    // begins from a new launcher and its own sign-in.
    with_launcher([](suite::Launcher& l) { l = suite::Launcher{}; });
    sign_in_quietly();
    // Cleared after the sign-in, so that whatever is in the list later comes from the code under
    // test.
    app_.disconnects.clear();
    // A view is put in the list by hand, so that its absence after the action shows that the
    // product views were closed.
    app_.views.push_back("app-lorvek");
    app_.on_open = [&c](suite::Launcher&, const suite::registry::Product&, std::string_view) {
      return suite::Code(c.code);
    };
    Json view = act("open", "lorvek");
    EXPECT_EQ(error_of(view), c.error) << view.dump();
    EXPECT_EQ(view["profile"].is_object(), c.profile_after);
    EXPECT_EQ(view["update"], c.update);
    // An empty list counts as "not forced", so rows that expect false pass both with no disconnect
    // and with an unforced one.
    EXPECT_EQ(!app_.disconnects.empty() && app_.disconnects.back(), c.forced_disconnect);
    if (c.code != "app_unavailable") {  // the product views were closed
      EXPECT_EQ(std::count(app_.views.begin(), app_.views.end(), "app-lorvek"), 0);
    }
    // Losing the profile must take everything of the sign-in with it: the refresh token, the
    // installation id on disk and the identity lent to the recorder.
    if (!c.profile_after) {
      EXPECT_FALSE(store_->secret());
      EXPECT_EQ(read(root_ / "installation"), "<none>");
      ASSERT_FALSE(app_.published.empty());
      EXPECT_FALSE(app_.published.back().identity);
    }
    store_->fail_all = false;
  }
}

TEST_F(LauncherTest, an_installation_revoked_keeps_the_forced_sign_outs_own_failure) {
  sign_in_quietly();
  // When the forced sign-out itself fails, its code takes the place of `installation_revoked` in
  // the view, so the failure is not hidden behind the reason for the sign-out.
  app_.disconnect_code = "keychain";
  app_.on_open = [](suite::Launcher&, const suite::registry::Product&, std::string_view) {
    return suite::Code("installation_revoked");
  };
  EXPECT_EQ(error_of(act("open", "lorvek")), "keychain");
}

// ---- Home requests

TEST_F(LauncherTest, home_requests_ask_for_the_active_organisation) {
  sign_in_quietly();
  account_.server().route("GET", "/api/mobile/v1/organization/summary",
                          Reply::json(200, R"({"home":{"b":1,"a":2}})"));
  Json summary = act("summary");
  // The compact dump has its keys in sorted order, which is why `b` before `a` in the reply comes
  // out as `a` before `b`. `attention` is absent from the reply and is answered as null.
  EXPECT_EQ(base::json::dump_compact(summary),
            R"({"active":"org-1","attention":null,"home":{"a":2,"b":1}})");
  act("summary", "de");
  auto asked = account_.requests("GET", "/api/mobile/v1/organization/summary");
  ASSERT_EQ(asked.size(), 2u);
  // Without a value the language falls back to `fr`; a value such as `de` is passed on. The
  // organisation comes from the launcher, not from the caller.
  EXPECT_EQ(asked[0].query, "organization_id=org-1&lang=fr");
  EXPECT_EQ(asked[1].query, "organization_id=org-1&lang=de");

  // The reply ends up with 42 items: one whose `app` is a number, one of org-2, then t0 to t39.
  // The answer must drop the first two and then stop at 30, giving t0 to t29. Cutting at 30 before
  // filtering would leave 28.
  Json items = Json::array();
  for (int i = 0; i < 40; ++i)
    items.push_back({{"organization_id", "org-1"},
                     {"app", "lorvek"},
                     {"title", "t" + std::to_string(i)},
                     {"created_at", "2026-01-01T00:00:00Z"}});
  items.insert(items.begin(), Json{{"organization_id", "org-2"},
                                   {"app", "x"},
                                   {"title", "other"},
                                   {"created_at", "2026-01-01T00:00:00Z"}});
  items.insert(items.begin(), Json{{"organization_id", "org-1"},
                                   {"app", 3},
                                   {"title", "bad"},
                                   {"created_at", "2026-01-01T00:00:00Z"}});
  account_.server().route("GET", "/api/mobile/v1/notifications",
                          Reply::json(200, Json{{"items", items}}.dump()));
  Json notes = act("notifications", "en");
  ASSERT_EQ(notes["items"].size(), 30u);
  EXPECT_EQ(notes["items"][0]["title"], "t0");
  EXPECT_EQ(notes["active"], "org-1");

  account_.server().route("PUT", "/api/mobile/v1/home/widgets", Reply::json(200, "{}"));
  // `layout` must be an array. An object in its place, or text that is not JSON, is answered with
  // `saved` false before any request is made, so the server sees one PUT for the three calls.
  EXPECT_EQ(act("home_layout", R"({"layout":[]})")["saved"], true);
  EXPECT_EQ(act("home_layout", R"({"layout":{}})")["saved"], false);
  EXPECT_EQ(act("home_layout", "not json")["saved"], false);
  auto puts = account_.requests("PUT", "/api/mobile/v1/home/widgets");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, R"({"layout":[]})");
  EXPECT_EQ(puts[0].query, "organization_id=org-1");
}

TEST_F(LauncherTest, home_requests_answer_their_default_or_the_view) {
  sign_in_quietly();
  account_.server().route("GET", "/api/mobile/v1/organization/summary",
                          Reply::json(429, R"({"error":"rate_limited"})").header("Retry-After", "600"));
  // A code that does not end the sign-in is not shown to the home page: it gets the active
  // organisation and an empty list, even for a summary.
  EXPECT_EQ(base::json::dump_compact(act("summary")), R"({"active":"org-1","items":[]})");

  // A personal space has no home data: no request.
  with_launcher([](suite::Launcher& l) { l.profile->organizations[0].audience = "individual"; });
  // Counted beforehand so that the check after the two actions shows that no notifications request
  // was added.
  const std::size_t before = account_.requests("GET", "/api/mobile/v1/notifications").size();
  EXPECT_EQ(base::json::dump_compact(act("notifications")), R"({"active":"org-1","items":[]})");
  EXPECT_EQ(base::json::dump_compact(act("home_layout", R"({"layout":[]})")),
            R"({"active":"org-1","saved":false})");
  EXPECT_EQ(account_.requests("GET", "/api/mobile/v1/notifications").size(), before);

  // signed_out from a home request signs out and answers the view.
  with_launcher([](suite::Launcher& l) { l.profile->organizations[0].audience = std::nullopt; });
  // Both replies are needed: the access token is refused, and so is the refresh that would replace
  // it. Together they mean that the sign-in is over.
  account_.server().route("GET", "/api/mobile/v1/notifications",
                          Reply::json(401, R"({"error":"invalid_token"})"));
  account_.server().route("POST", "/api/auth/oauth2/token",
                          Reply::json(400, R"({"error":"invalid_grant"})"));
  Json view = act("notifications");
  // `canLogout` is a key of the full launcher view. Its presence shows that the answer is that
  // view and not the short default with `active` and `items`.
  EXPECT_TRUE(view.contains("canLogout"));
  EXPECT_TRUE(view["profile"].is_null());
  EXPECT_EQ(error_of(view), "");
}

}  // namespace

namespace {

using base::json::Json;
using test_support::Reply;

// A profile reply: the user `sub` and organisations given as {id, audience or "", recorder
// access or ""}.
struct OrgSpec {
  std::string id;
  std::string audience;
  std::string recorder;
};
// Fields given as the empty string are left out of the reply, so a test can describe an
// organisation with no audience or without the recorder product. The user's name is null on
// purpose: a profile without a name must still load.
std::string profile_reply(const std::string& sub, const std::vector<OrgSpec>& orgs) {
  Json list = Json::array();
  for (const OrgSpec& o : orgs) {
    Json apps = Json::array();
    if (!o.recorder.empty()) apps.push_back({{"slug", "lorvek"}, {"access", o.recorder}});
    Json org = {{"id", o.id}, {"name", "Name " + o.id}, {"apps", apps}};
    if (!o.audience.empty()) org["audience"] = o.audience;
    list.push_back(org);
  }
  return Json{{"user", {{"name", nullptr}, {"email", "ana@example.test"}, {"sub", sub}}},
              {"organizations", list}}
      .dump();
}

// Adds scripted replies for the two requests of a load. Serving again replaces the earlier reply,
// but the launcher notices only at its next "load" or sign-in.
class LoadingTest : public LauncherTest {
 protected:
  void serve_profile(const std::string& sub, const std::vector<OrgSpec>& orgs) {
    account_.server().route("GET", "/api/mobile/v1/me", Reply::json(200, profile_reply(sub, orgs)));
  }
  void serve_config(const std::string& body) {
    account_.server().route("GET", "/api/mobile/v1/config", Reply::json(200, body));
  }
};

// ---- Configuration and profile

TEST_F(LoadingTest, load_rebuilds_the_switched_off_list_and_keeps_the_last_good_state) {
  sign_in_quietly();
  // Entries with a slug that is not a string, with no slug, or that are not objects are skipped
  // one by one without failing the load. `forms` is enabled, so `notes` is the one name left.
  serve_config(R"({"apps":[{"slug":"notes","status":"disabled"},{"slug":3,"status":"disabled"},
                  {"status":"disabled"},{"slug":"forms","status":"enabled"},"x"]})");
  EXPECT_EQ(error_of(act("load")), "");
  with_launcher([](suite::Launcher& l) { EXPECT_EQ(l.disabled, std::vector<std::string>{"notes"}); });

  // All three bodies are valid JSON without an `apps` array: no such key, an object in its place,
  // and an array at the top. Each fails the load as a whole, and the list and profile of the last
  // good one stay.
  for (const char* bad : {R"({})", R"({"apps":{}})", "[]"}) {
    serve_config(bad);
    EXPECT_EQ(error_of(act("load")), "invalid_request") << bad;
  }
  serve_config("not json");
  EXPECT_EQ(error_of(act("load")), "invalid_request");
  with_launcher([](suite::Launcher& l) {
    EXPECT_EQ(l.disabled, std::vector<std::string>{"notes"});
    EXPECT_TRUE(l.profile);
  });

  // A minimum above this shell: the update state, nothing else touched; "open" refused,
  // "load" still runs and lifts it.
  serve_config(R"({"min_shell":{"macos":"1.0.12"},"apps":[]})");
  Json view = act("load");
  EXPECT_EQ(error_of(view), "shell_update_required");
  EXPECT_EQ(view["update"], true);
  EXPECT_TRUE(view["profile"].is_object());
  // The reply that demanded the update had an empty `apps`. Had it been applied, the list would be
  // empty now.
  with_launcher([](suite::Launcher& l) { EXPECT_EQ(l.disabled, std::vector<std::string>{"notes"}); });
  EXPECT_EQ(error_of(act("open", "lorvek")), "shell_update_required");
  // Seen with the 1.0.12 above, this places the shell at 1.0.11 or later but below 1.0.12. The
  // text after the plus sign must not make the minimum count as higher.
  serve_config(R"({"min_shell":{"macos":"1.0.11+newer"},"apps":[]})");
  view = act("load");
  EXPECT_EQ(error_of(view), "");
  EXPECT_EQ(view["update"], false);
}

TEST_F(LoadingTest, signed_out_load_asks_for_no_profile) {
  Json view = act("load");
  EXPECT_EQ(error_of(view), "");
  EXPECT_TRUE(view["profile"].is_null());
  EXPECT_EQ(view["canLogout"], false);
  // The configuration is asked for even when nobody is signed in, while the profile request needs
  // an account and is left out.
  EXPECT_EQ(account_.requests("GET", "/api/mobile/v1/config").size(), 1u);
  EXPECT_TRUE(account_.requests("GET", "/api/mobile/v1/me").empty());
}

TEST_F(LoadingTest, the_profile_chooses_the_active_organisation) {
  struct Case {
    const char* name;
    std::string stored;
    std::vector<OrgSpec> orgs;
    std::string active;
  };
  // In the second row nothing matches "gone". `p` is listed first but is personal, and `w` has no
  // audience and so counts as a workspace, so `w` is chosen. In the third row both are personal
  // and the first one wins.
  const std::vector<Case> cases = {
      {"the stored one while listed, personal or not",
       "b",
       {{"a", "team", ""}, {"b", "individual", ""}},
       "b"},
      {"else the first workspace", "gone", {{"p", "individual", ""}, {"w", "", ""}}, "w"},
      {"else the first", "", {{"p1", "individual", ""}, {"p2", "individual", ""}}, "p1"},
      {"none listed", "x", {}, ""},
      {"ids compare byte for byte", "A", {{"a", "", ""}}, "a"},
  };
  // The token stays in the store while the launcher is replaced for each row, so every load signs
  // in without the browser.
  store_->put("rt-initial");
  account_.accept_refresh("rt-initial");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is not there before the first load, and the stored choice has to be written
    // before the load that reads it.
    std::filesystem::create_directories(root_);
    suite::write_data_file(root_ / "organization", c.stored);
    with_launcher([](suite::Launcher& l) { l = suite::Launcher{}; });
    serve_profile("user-1", c.orgs);
    Json view = act("load");
    EXPECT_EQ(error_of(view), "") << view.dump();
    EXPECT_EQ(view["active"], c.active);
    // The choice is written back, so a stale id such as "gone" does not survive the load.
    EXPECT_EQ(read(root_ / "organization"), c.active);
  }
}

TEST_F(LoadingTest, another_account_reselects_and_a_bad_profile_keeps_the_old_one) {
  serve_profile("user-1", {{"org-1", "", "granted"}});
  sign_in_quietly();
  app_.views.push_back("app-lorvek");
  const int purges = app_.purges;

  // The organisation id is the same as before and only the subject differs. Comparing
  // organisations alone would keep the product views of the previous account open.
  serve_profile("user-2", {{"org-1", "", "granted"}});
  EXPECT_EQ(error_of(act("load")), "");
  EXPECT_EQ(app_.purges, purges + 1);  // same organisation, new account: select ran
  EXPECT_EQ(std::count(app_.views.begin(), app_.views.end(), "app-lorvek"), 0);

  account_.server().route("GET", "/api/mobile/v1/me",
                          Reply::json(200, R"({"user":{"email":"x@y"},"organizations":[]})"));
  Json view = act("load");
  EXPECT_EQ(error_of(view), "invalid_request");
  // The refused reply has a user without `sub`. The profile held is still that of the load before
  // it, so a malformed reply neither replaces nor clears it.
  with_launcher([](suite::Launcher& l) { EXPECT_EQ(l.profile->user.sub, "user-2"); });
}

// ---- Sign-out

TEST_F(LauncherTest, logout_before_anything_else_revokes_nothing_and_clears_the_files) {
  // The token and both files are laid down by hand and no action runs before the sign-out. It must
  // clear what is on disk without contacting the server to revoke anything.
  store_->put("rt-old");
  std::filesystem::create_directories(root_);
  suite::write_data_file(root_ / "installation", "67e55044-10b1-426f-9247-bb680e5fe0c8");
  suite::write_data_file(root_ / "organization", "org-1");
  Json view = act("logout");
  EXPECT_EQ(error_of(view), "");
  EXPECT_EQ(view["canLogout"], false);
  EXPECT_FALSE(store_->secret());
  EXPECT_EQ(read(root_ / "installation"), "<none>");
  EXPECT_EQ(read(root_ / "organization"), "<none>");
  EXPECT_TRUE(account_.requests("POST", "/api/auth/oauth2/revoke").empty());
  EXPECT_EQ(app_.unlinks, 1);
  // An ordinary sign-out disconnects the recorder unforced; the forced variant is what a revoked
  // installation uses.
  EXPECT_EQ(app_.disconnects, std::vector<bool>{false});
}

TEST_F(LauncherTest, logout_revokes_the_installation_and_clears_the_launcher) {
  sign_in_quietly();
  app_.views.push_back("app-lorvek");
  Json view = act("logout");
  EXPECT_EQ(error_of(view), "");
  EXPECT_TRUE(view["profile"].is_null());
  EXPECT_TRUE(account_.installation_revoked());
  EXPECT_TRUE(account_.refresh_revoked());
  EXPECT_EQ(std::count(app_.views.begin(), app_.views.end(), "app-lorvek"), 0);
  ASSERT_FALSE(app_.published.empty());
  EXPECT_FALSE(app_.published.back().identity);
  // The next action creates a client with a new installation id.
  const std::string before = account_.requests("GET", "/api/mobile/v1/me")[0]
                                 .header("morvelin-installation")
                                 .value_or("")
                                 .data();
  act("load");
  EXPECT_NE(read(root_ / "installation"), before);
}

TEST_F(LauncherTest, logout_while_recording_changes_nothing) {
  sign_in_quietly();
  app_.recording = true;
  Json view = act("logout");
  // The refusal comes before any step of the sign-out: the storage account stays linked, and the
  // token, the profile and the installation id are all still there.
  EXPECT_EQ(error_of(view), "recording_in_progress");
  EXPECT_TRUE(view["profile"].is_object());
  EXPECT_EQ(app_.unlinks, 0);
  EXPECT_TRUE(store_->secret());
  EXPECT_NE(read(root_ / "installation"), "<none>");
}

TEST_F(LauncherTest, logout_with_the_keychain_refusing_still_clears_everything_else) {
  sign_in_quietly();
  app_.views.push_back("app-lorvek");
  // The store starts to refuse after the sign-in has succeeded. The sign-out must carry on past
  // that failure and report it at the end: stopping at it would leave the profile, the files and
  // the open views behind.
  store_->fail_all = true;
  Json view = act("logout");
  EXPECT_EQ(error_of(view), "keychain");
  EXPECT_TRUE(view["profile"].is_null());
  EXPECT_EQ(read(root_ / "installation"), "<none>");
  EXPECT_EQ(std::count(app_.views.begin(), app_.views.end(), "app-lorvek"), 0);
  store_->fail_all = false;
}

}  // namespace

namespace {

using base::json::Json;
using test_support::Reply;

// Follows what the launcher lends to the recorder. Each publication holds an identity or none, and
// a flag that says whether the upload worker is to be woken.
class RecorderIdentityTest : public LoadingTest {
 protected:
  std::vector<bool> wakes() const {
    std::vector<bool> out;
    for (const auto& p : app_.published) out.push_back(p.wake);
    return out;
  }
  // Nothing published yet and a last publication without an identity give the same answer, since
  // the recorder has no account in either case.
  std::optional<std::string> lent_org() const {
    if (app_.published.empty() || !app_.published.back().identity) return std::nullopt;
    return app_.published.back().identity->organization_id;
  }
  // The access holds a plain pointer to the application, so it sees the launcher's state at the
  // time of the call, not as it was when the access was made.
  suite::RecordingAccess access(std::string org, std::string subject = "user-1") {
    return suite::RecordingAccess{&app_, std::move(org), std::move(subject)};
  }
};

TEST_F(RecorderIdentityTest, the_upload_worker_wakes_only_for_a_new_subject_or_organisation_set) {
  // All three have the recorder granted, but `p` is personal, so the set that may record is {a,
  // b}. The wake flag follows changes of this set or of the subject, not of the active
  // organisation.
  serve_profile("user-1", {{"a", "", "granted"}, {"b", "", "granted"}, {"p", "individual", "granted"}});
  sign_in_quietly();
  EXPECT_EQ(lent_org(), "a");
  EXPECT_EQ(wakes(), std::vector<bool>{true});  // the first identity

  // Switching between two organisations that both record: no wake.
  EXPECT_EQ(error_of(act("select", "b")), "");
  EXPECT_EQ(lent_org(), "b");
  EXPECT_EQ(wakes().back(), false);

  // A personal space never records, even with the access granted.
  EXPECT_EQ(error_of(act("select", "p")), "");
  EXPECT_EQ(lent_org(), std::nullopt);
  EXPECT_EQ(wakes().back(), false);
  act("select", "a");

  // A reload after which the recorder is no longer granted in b: wake.
  serve_profile("user-1", {{"a", "", "granted"}, {"b", "", "not_assigned"}});
  // The set shrinks from {a, b} to {a}. The organisation lent is `a` before and after, so
  // comparing identities alone would miss the change.
  act("load");
  EXPECT_EQ(lent_org(), "a");
  EXPECT_EQ(wakes().back(), true);

  // A shell update withdraws the identity and empties the set: wake.
  serve_config(R"({"min_shell":{"macos":"9.0.0"},"apps":[]})");
  act("load");
  EXPECT_EQ(lent_org(), std::nullopt);
  EXPECT_EQ(wakes().back(), true);
  serve_config(R"({"apps":[]})");
  act("load");
  EXPECT_EQ(lent_org(), "a");

  // The recorder product switched off: same as not granted anywhere.
  serve_config(R"({"apps":[{"slug":"lorvek","status":"disabled"}]})");
  act("load");
  EXPECT_EQ(lent_org(), std::nullopt);
  EXPECT_EQ(wakes().back(), true);

  // A suite sign-out withdraws it without waking.
  serve_config(R"({"apps":[]})");
  // This load restores the identity first, so that the sign-out has something to withdraw.
  act("load");
  act("logout");
  EXPECT_EQ(lent_org(), std::nullopt);
  EXPECT_EQ(wakes().back(), false);
  // The launcher also forgets what it last published, so nothing of the old account is left to
  // compare with.
  with_launcher([](suite::Launcher& l) { EXPECT_FALSE(l.published); });
}

TEST_F(RecorderIdentityTest, tokens_for_a_recording_follow_the_launcher) {
  serve_profile("user-1", {{"org-1", "", "granted"}, {"org-2", "", "not_assigned"}});
  sign_in_quietly();

  auto token = run(access("org-1").token(upload::Fresh::No));
  ASSERT_TRUE(token) << token.error().code();
  ASSERT_EQ(products_.app_tokens().size(), 1u);
  EXPECT_EQ(*token, products_.app_tokens()[0]);
  EXPECT_EQ(run(access("org-1").token(upload::Fresh::No)).value(), *token);  // cached

  // The server refused it: the next token is a new one.
  run(access("org-1").rejected(upload::Refusal::InvalidToken));
  auto renewed = run(access("org-1").token(upload::Fresh::No));
  ASSERT_TRUE(renewed);
  EXPECT_NE(*renewed, *token);
  // A refusal from an access of another account changes nothing.
  run(access("org-1", "user-9").rejected(upload::Refusal::InvalidToken));
  EXPECT_EQ(run(access("org-1").token(upload::Fresh::No)).value(), *renewed);

  struct Case {
    const char* name;
    std::function<void()> prepare;
    suite::RecordingAccess access;
    std::string denied;
  };
  // The rows must be refused from the launcher's own state. The count is compared after the loop
  // to show that no ticket was requested for a recording that may not have a token.
  const std::size_t tickets = account_.requests("POST", "/api/mobile/v1/tickets").size();
  auto nothing = [] {};
  const std::vector<Case> cases = {
      {"another suite account", nothing, access("org-1", "user-9"), "account_mismatch"},
      {"not granted there", nothing, access("org-2"), "portal_unavailable"},
      {"an organisation not listed", nothing, access("org-9"), "portal_unavailable"},
      {"a recorder sign-out pending", [this] { app_.logout_pending = true; }, access("org-1"),
       "portal_unavailable"},
      {"a shell update", [this] { with_launcher([](suite::Launcher& l) { l.update_required = true; }); },
       access("org-1"), "shell_update_required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // A fresh token is asked for because one for org-1 is already cached, and a cached answer
    // could hide the refusal.
    auto denied = run(c.access.token(upload::Fresh::Yes));
    ASSERT_FALSE(denied);
    const auto* d = std::get_if<upload::UploadError::Denied>(&denied.error().value());
    ASSERT_TRUE(d) << denied.error().code();
    EXPECT_EQ(d->reason, c.denied);
    // The rows share one signed-in launcher, so the two switches that `prepare` may have set are
    // put back instead of resetting the launcher, which would lose the profile.
    app_.logout_pending = false;
    with_launcher([](suite::Launcher& l) { l.update_required = false; });
  }
  EXPECT_EQ(account_.requests("POST", "/api/mobile/v1/tickets").size(), tickets);  // none asked
}

TEST_F(RecorderIdentityTest, a_revoked_installation_on_a_token_request_signs_everything_out) {
  sign_in_quietly();
  products_.server().route("POST", "/api/mobile/v1/app-token",
                           Reply::json(403, R"({"error":"installation_revoked"})"));
  auto denied = run(access("org-1").token(upload::Fresh::No));
  ASSERT_FALSE(denied);
  const auto* d = std::get_if<upload::UploadError::Denied>(&denied.error().value());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->reason, "installation_revoked");
  EXPECT_EQ(app_.disconnects.back(), true);  // forced: deferred past a recording
  EXPECT_FALSE(store_->secret());
  ASSERT_FALSE(app_.events.empty());
  // The sign-out starts from a token request, not from a launcher action whose answer would carry
  // the new view. The view is therefore sent as an event.
  EXPECT_EQ(app_.events.back().first, "suite://state");
  EXPECT_TRUE(app_.events.back().second["profile"].is_null());
  EXPECT_EQ(app_.events.back().second["error"], "installation_revoked");

  // rate_limited passes as its own failure, not a denial.
  sign_in_quietly();
  products_.server().route("POST", "/api/mobile/v1/app-token",
                           Reply::json(429, R"({"error":"rate_limited"})").header("Retry-After", "600"));
  auto limited = run(access("org-1").token(upload::Fresh::Yes));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().kind(), upload::UploadError::Kind::RateLimited);
}

TEST_F(RecorderIdentityTest, the_upload_worker_reads_the_launcher_through_its_handle) {
  serve_profile("user-1", {{"org-1", "", "granted"}});
  sign_in_quietly();
  // The deleter does nothing because the fixture owns `app_`. The handle made from this pointer
  // must therefore not outlive the test.
  std::shared_ptr<suite::App> shared(&app_, [](suite::App*) {});
  auto handle = suite::upload_access(shared);
  auto identity = run(handle->launcher_identity("org-1"));
  EXPECT_EQ(identity.profile_subject, "user-1");
  EXPECT_TRUE(identity.may_record);
  EXPECT_FALSE(identity.shell_update_required);
  // org-2 is not in the profile: the answer is an identity that may not record, not a failure.
  EXPECT_FALSE(run(handle->launcher_identity("org-2")).may_record);
  // This is the upload side's own access type. It reaches the launcher through the handle, where
  // the other tests call the suite's type directly.
  upload::RecordingAccess access{handle, "org-1", "user-1"};
  EXPECT_TRUE(run(access.token(upload::Fresh::No)));
}

}  // namespace
