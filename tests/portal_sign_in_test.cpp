// The suite sign-in: the browser part over the real loopback server, the token grants with
// their checks and bookkeeping, and the sign-out's revocation task.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/pkce.h"
#include "base/rt/timeout.h"
#include "base/url/form.h"
#include "portal/revocation.h"
#include "portal_support.h"

namespace {

using namespace portal_test;
using portal::PortalError;
using portal::Stronger;
using test_support::Reply;
using test_support::ServerRequest;
using Json = nlohmann::ordered_json;

// Route overrides and the request log both go by these exact paths, so a test that replaces a
// route and one that counts requests mean the same endpoint.
const std::string kToken = "/api/auth/oauth2/token";
const std::string kMe = "/api/mobile/v1/me";
const std::string kInstallation = "/api/mobile/v1/installations/current/revoke";
const std::string kRevoke = "/api/auth/oauth2/revoke";

// A missing query and a missing parameter both give an empty string, so a check against "" means
// absent or empty. An address that does not parse ends the test through the exception from
// `value()`.
std::string query_value(const std::string& url, std::string_view name) {
  auto parsed = base::url::Url::parse(url).value();
  return base::url::form_lookup(parsed.query().value_or(""), name).value_or("");
}

class SignIn : public PortalTest {
 protected:
  // The sender has to outlive the wait, because dropping it ends the sign-in as LoginFailed. It is
  // therefore kept in the fixture, not in this function. A second call replaces the first sender,
  // which is harmless: `run` has blocked until the first sign-in was over.
  std::expected<portal::LoginCode, PortalError> login(Stronger stronger = Stronger::No) {
    auto [tx, rx] = base::rt::oneshot<std::monostate>();
    cancel_ = std::move(tx);
    return run(portal::Portal::login(browser_.opener(), stronger, std::move(rx)));
  }

  // Refers to the base fixture's fake, which is built before this member and destroyed after it.
  // The destructor joins the threads still following a redirect, so they end while the fake is
  // alive.
  Browser browser_{account_};
  auth::CancelSender cancel_;
};

// Checks the code against the address the browser was given, then the grant's form against the
// code, so a value that changes between the two steps shows up.
TEST_F(SignIn, the_browser_sign_in_and_its_grant_store_the_refresh_token) {
  auto portal = make_portal();
  auto code = login();
  ASSERT_TRUE(code.has_value()) << portal::code(code.error());
  ASSERT_EQ(browser_.opened().size(), 1u);
  const std::string page = browser_.opened()[0];
  EXPECT_EQ(code->redirect_uri, query_value(page, "redirect_uri"));
  EXPECT_TRUE(code->redirect_uri.starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(code->redirect_uri.ends_with("/mobile/callback"));
  EXPECT_EQ(code->nonce, query_value(page, "nonce"));
  // The page carries only the challenge. Recomputing it from the returned verifier shows that the
  // two belong together.
  EXPECT_EQ(base::crypto::challenge_for(code->verifier), query_value(page, "code_challenge"));
  // state, nonce and verifier are three separate 43-character tokens.
  const std::string state = query_value(page, "state");
  // 43 is the length of 32 bytes in unpadded base64url: 256 bits at 6 per character is 42.67,
  // rounded up.
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(code->nonce.size(), 43u);
  EXPECT_EQ(code->verifier.size(), 43u);
  EXPECT_NE(state, code->nonce);
  EXPECT_NE(code->nonce, code->verifier);
  EXPECT_EQ(query_value(page, "acr_values"), "");

  ASSERT_TRUE(run(portal.complete(*code)).has_value());
  EXPECT_EQ(store_->secret(), account_.refresh_token());
  auto grant = account_.requests("POST", kToken).at(0);
  auto form = base::url::form_parse(grant.body);
  // The pairs are compared in order. The code is copied from the form itself, so for that pair
  // only the name and the position are checked.
  const base::url::FormPairs expected = {
      {"grant_type", "authorization_code"}, {"code", form[1].second},
      {"code_verifier", code->verifier},    {"redirect_uri", code->redirect_uri},
      {"client_id", "morvelin-mobile"},     {"resource", std::string(config::ACCOUNT_BASE) + "/mobile"},
  };
  EXPECT_EQ(form, expected);

  // The granted access token serves the next request: no refresh.
  ASSERT_TRUE(run(portal.authorized(std::nullopt)).has_value());
  // Still the one request made by `complete`; a refresh would have made it two.
  EXPECT_EQ(account_.requests("POST", kToken).size(), 1u);

  // A stronger sign-in asks for the second factor.
  ASSERT_TRUE(login(Stronger::Yes).has_value());
  EXPECT_EQ(query_value(browser_.opened()[1], "acr_values"), "urn:morvelin:2fa");
}

// Each redirect carries the right loopback address and state, so the refusal can only come from
// the error or the code itself. `complete` is not called here.
TEST_F(SignIn, a_sign_in_that_ends_without_an_accepted_code_is_login_failed) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&, const std::string&)> redirect;  // (uri, state)
  };
  // In a query a plus sign decodes to a space, so "a+b" arrives as "a b", which is not an
  // acceptable code.
  const std::vector<Case> cases = {
      {"refused in the browser",
       [](auto& uri, auto& state) { return uri + "?error=access_denied&state=" + state; }},
      {"empty code", [](auto& uri, auto& state) { return uri + "?code=&state=" + state; }},
      {"code with a space", [](auto& uri, auto& state) { return uri + "?code=a+b&state=" + state; }},
  };
  for (const auto& c : cases) {
    // Capturing `c` by reference works because the opener calls this before `login` returns,
    // within the same turn of the loop.
    browser_.redirect_for = [&](const std::string& page) {
      return c.redirect(query_value(page, "redirect_uri"), query_value(page, "state"));
    };
    EXPECT_EQ(login().error(), PortalError::LoginFailed) << c.what;
  }
  // A code of one printable character is accepted.
  browser_.redirect_for = [&](const std::string& page) {
    // %21 decodes to "!", the first printable ASCII character after the space, so this is the
    // lower edge of what a code may contain.
    return query_value(page, "redirect_uri") + "?code=%21&state=" + query_value(page, "state");
  };
  EXPECT_EQ(login().value().code, "!");

  // A cancel sender dropped without sending ends the wait (a newer sign-in replaced this one).
  // What the opener gave lives until then.
  std::weak_ptr<void> kept;
  // Atomic because the opener runs in a task on the runtime while this thread polls the flag.
  std::atomic<bool> opened{false};
  auto opener = [&](const std::string&) -> std::optional<auth::Opened> {
    // The local pointer goes when the opener returns, so from then on `kept` stays alive only
    // through what the sign-in holds.
    auto page = std::make_shared<int>(0);
    kept = page;
    opened = true;
    return page;
  };
  auto [tx, rx] = base::rt::oneshot<std::monostate>();
  auto waiting = rt_.spawn(portal::Portal::login(opener, Stronger::No, std::move(rx)));
  while (!opened) std::this_thread::sleep_for(1ms);
  // Gives the sign-in real time to let go of the page too early; without the pause the next check
  // could pass before that had happened.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(kept.expired());
  { auto dropped = std::move(tx); }
  EXPECT_EQ(rt_.block_on(waiting.join()).value().error(), PortalError::LoginFailed);
  // Checked after the join, when the sign-in has finished and must have released the page.
  EXPECT_TRUE(kept.expired());

  // An opener that cannot start the browser.
  auto refused = rt_.block_on(
      portal::Portal::login([](const std::string&) { return std::optional<auth::Opened>(); },
                            Stronger::No, base::rt::oneshot<std::monostate>().second));
  EXPECT_EQ(refused.error(), PortalError::Browser);
  EXPECT_EQ(account_.requests("POST", kToken).size(), 0u);
}

TEST_F(SignIn, an_unusable_token_reply_is_refused_and_changes_nothing) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Starts from claims that fit the sign-in below and overwrites the ones given, so a case differs
  // from a good token in a single claim. An empty change gives the good token.
  auto id_token = [&](Json changes) {
    Json claims = {{"iss", std::string(config::ACCOUNT_BASE)},
                   {"sub", "user-1"},
                   {"aud", "morvelin-mobile"},
                   {"nonce", "nonce-1"},
                   {"iat", now},
                   {"exp", now + 600}};
    for (auto& [k, v] : changes.items()) claims[k] = v;
    return test_support::make_id_token(claims);
  };
  auto reply = [](Json body) { return Reply::json(200, body.dump()); };
  // Can replace or add members but not remove them, which is why the cases with a missing member
  // spell out their whole body.
  auto with = [](Json body, Json changes) {
    body.update(changes);
    return body;
  };
  const Json good = {{"access_token", "at-new"},
                     {"refresh_token", "rt-new"},
                     {"expires_in", 600},
                     {"id_token", id_token({})}};
  struct Case {
    const char* what;
    Reply reply;
    PortalError expected;
  };
  // The 200 replies fail on their content and give LoginFailed. For the others the status is not
  // enough: a 400 means SignedOut with invalid_grant but MfaRequired with mfa_required, so the
  // body's error decides.
  std::vector<Case> cases = {
      {"not JSON", Reply::text(200, "<html>"), PortalError::LoginFailed},
      {"a member twice",
       Reply::json(200, R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_in":5})"),
       PortalError::LoginFailed},
      {"no id token", reply(Json{{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", 5}}),
       PortalError::LoginFailed},
      {"expires_in 0", reply(with(good, Json{{"expires_in", 0}})), PortalError::LoginFailed},
      {"empty access token", reply(with(good, Json{{"access_token", ""}})), PortalError::LoginFailed},
      {"empty refresh token", reply(with(good, Json{{"refresh_token", ""}})), PortalError::LoginFailed},
      {"no refresh token",
       reply(Json{{"access_token", "at-new"}, {"expires_in", 600}, {"id_token", id_token({})}}),
       PortalError::LoginFailed},
      {"wrong nonce", reply(with(good, Json{{"id_token", id_token({{"nonce", "other"}})}})),
       PortalError::LoginFailed},
      {"wrong issuer", reply(with(good, Json{{"id_token", id_token({{"iss", "https://evil.test"}})}})),
       PortalError::LoginFailed},
      {"expired", reply(with(good, Json{{"id_token", id_token({{"exp", now - 121}})}})),
       PortalError::LoginFailed},
      {"code refused", Reply::json(400, R"({"error":"invalid_grant"})"), PortalError::SignedOut},
      {"token refused", Reply::json(401, "{}"), PortalError::SignedOut},
      {"unavailable", Reply(502), PortalError::AppUnavailable},
      {"mfa", Reply::json(400, R"({"error":"mfa_required"})"), PortalError::MfaRequired},
  };
  auto portal = signed_in_portal();
  // Without a stored refresh token and an access token in use, a bad reply would have nothing to
  // damage and the checks below would prove nothing.
  ASSERT_TRUE(run(portal.authorized(std::nullopt)).has_value());  // holds an access token
  const auto stored = store_->secret();
  const std::string access = account_.access_token();
  // The nonce must equal the one in the default claims. Otherwise every case with an ID token
  // would fail on the nonce and hide the fault it is meant to show.
  const portal::LoginCode login{"code-1", "verifier-1", "nonce-1", "http://127.0.0.1:1/mobile/callback"};
  for (auto& c : cases) {
    account_.server().route("POST", kToken, c.reply);
    EXPECT_EQ(run(portal.complete(login)).error(), c.expected) << c.what;
    EXPECT_EQ(store_->secret(), stored) << c.what;
  }
  // The access token in use did not change.
  ASSERT_TRUE(run(portal.authorized(std::nullopt)).has_value());
  // The token route still gives the last case's mfa_required reply, so a Portal that had dropped
  // its access token could not have refreshed. The header also shows that "at-new" was not taken
  // over.
  EXPECT_EQ(account_.requests("GET", kMe).back().header("Authorization"), "Bearer " + access);

  // The good reply passes; with the keychain failing it is refused and nothing is kept.
  store_->fail_next = true;
  // This reply stays in place for both calls below. The first meets the single store failure, the
  // second finds the store working again, so the failure alone explains the different results.
  account_.server().route("POST", kToken, reply(good));
  EXPECT_EQ(run(portal.complete(login)).error(), PortalError::Keychain);
  ASSERT_TRUE(run(portal.authorized(std::nullopt)).has_value());
  // The grant itself was good, yet its access token is not used: nothing from a grant takes effect
  // unless its refresh token could be stored.
  EXPECT_EQ(account_.requests("GET", kMe).back().header("Authorization"), "Bearer " + access);
  ASSERT_TRUE(run(portal.complete(login)).has_value());
  EXPECT_EQ(store_->secret(), "rt-new");
}

// A refusal by the service does not delete the item; `forget` does. Afterwards a missing item is
// an ordinary false or SignedOut, while a failing store is reported as Keychain and not as "no
// token".
TEST_F(SignIn, a_refused_refresh_token_is_signed_out_and_stays_stored) {
  auto portal = signed_in_portal();
  account_.server().route("POST", kToken, Reply::json(400, R"({"error":"invalid_grant"})"));
  EXPECT_EQ(run(portal.refresh()).error(), PortalError::SignedOut);
  EXPECT_EQ(store_->secret(), "rt-initial");
  EXPECT_EQ(portal::has_refresh(*store_), true);
  ASSERT_TRUE(portal::forget(*store_).has_value());
  EXPECT_EQ(portal::has_refresh(*store_), false);
  EXPECT_EQ(portal::refresh_token(*store_).error(), PortalError::SignedOut);
  EXPECT_TRUE(portal::forget(*store_).has_value());  // nothing to delete: done
  store_->fail_all = true;
  EXPECT_EQ(portal::has_refresh(*store_).error(), PortalError::Keychain);
  EXPECT_EQ(portal::forget(*store_).error(), PortalError::Keychain);
}

// ---- Revocation

class Revocation : public PortalTest {
 protected:
  // The offsets from `start` at which each request arrived, per path.
  void time_requests(base::rt::Clock::Instant start) {
    // Each path answers 500, so no step succeeds and the task goes through its whole schedule. The
    // path is captured by value because the list it comes from is gone when the handlers run.
    for (const std::string& path : {kToken, kInstallation, kRevoke})
      account_.server().route("POST", path, [this, start, path](const ServerRequest&) {
        std::lock_guard lock(mutex_);
        // The cast drops fractions of a second, so small steps of the clock do not disturb the
        // comparison with whole seconds.
        arrivals_.emplace_back(path,
                               std::chrono::duration_cast<std::chrono::seconds>(clock_.now() - start));
        return Reply(500);
      });
  }

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::chrono::seconds>> arrivals_;
};

TEST_F(Revocation, with_a_valid_access_token_it_revokes_the_installation_then_the_refresh_token) {
  auto portal = signed_in_portal();
  ASSERT_TRUE(run(portal.authorized(std::nullopt)).has_value());
  const std::string refresh = account_.refresh_token();
  // Removes the requests made while getting the access token, so the count below covers the
  // sign-out alone.
  account_.server().clear_log();
  const auto start = clock_.now();
  run(portal.revoke());  // the clock never moves: only the task's end lets revoke return
  EXPECT_EQ(clock_.now(), start);
  auto all = account_.server().requests();
  // Two requests and no token request: the access token in hand is used as it is.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].path, kInstallation);
  EXPECT_EQ(all[0].header("Authorization"), "Bearer " + account_.access_token());
  EXPECT_EQ(all[0].header("morvelin-contract"), "1");
  EXPECT_EQ(all[1].path, kRevoke);
  EXPECT_EQ(all[1].body,
            "client_id=morvelin-mobile&token=" + refresh + "&token_type_hint=refresh_token");
  EXPECT_TRUE(account_.installation_revoked());
  EXPECT_TRUE(account_.refresh_revoked());

  // The access token went with the sign-out: the next request needs a refresh, which the
  // revoked refresh token no longer gets.
  EXPECT_EQ(run(portal.authorized(std::nullopt)).error(), PortalError::SignedOut);
}

TEST_F(Revocation, without_an_access_token_the_refresh_token_gets_one_first) {
  // Only a refresh token is stored at this point; no request has yet fetched an access token.
  auto portal = signed_in_portal();
  run(portal.revoke());
  auto all = account_.server().requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].path, kToken);
  EXPECT_EQ(all[1].path, kInstallation);
  EXPECT_EQ(all[2].path, kRevoke);
  EXPECT_TRUE(account_.installation_revoked());
  EXPECT_TRUE(account_.refresh_revoked());
  // The Keychain is not touched by the task.
  EXPECT_EQ(store_->secret(), "rt-initial");
}

TEST_F(Revocation, without_any_token_it_ends_at_once) {
  auto portal = make_portal();
  run(portal.revoke());
  EXPECT_EQ(account_.server().request_count(), 0u);
}

TEST_F(Revocation, the_sign_out_waits_at_most_2_s_for_a_server_that_never_answers) {
  // The shared fake always answers, so this test needs a server of its own and a Portal whose
  // transport leads there.
  test_support::HttpServer silent({.names = {kAccountHost}, .silent = true});
  portal::PortalSetup setup;
  setup.refresh_store = store_;
  setup.clock = &clock_;
  setup.transport = silent.client_options();
  auto portal = portal::Portal::create("inst", std::move(setup)).value();
  store_->put("rt-initial");

  const auto start = clock_.now();
  auto signing_out = rt_.spawn(portal.revoke());
  // The clock may move only once the sign-out is sleeping on it. A wait that began after the
  // advance would count its 2 s from the later time and not end below.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // Stopping 1 ms short and then adding it pins the limit from both sides: not finished at 1999
  // ms, finished at 2000 ms.
  clock_.advance(1999ms);
  EXPECT_FALSE(signing_out.is_finished());
  clock_.advance(1ms);
  ASSERT_TRUE(rt_.block_on(signing_out.join()).has_value());
  EXPECT_EQ(clock_.now() - start, 2s);
  // The detached task still waits for its first answer: its connection may come after the
  // sign-out has given up waiting, so look for it a while.
  for (int i = 0; i < 3000 && silent.connections() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(silent.connections(), 1u);
}

// Calls the task directly, without the Portal's 2 s limit, so that it can be followed to its end.
TEST_F(Revocation, a_failing_server_gets_seven_attempts_then_one_last_revocation) {
  auto client = base::http::Client::create(account_.client_options()).value();
  const auto start = clock_.now();
  time_requests(start);
  // `run` blocks this thread for the whole task, so the clock has to move by itself for the waits
  // to pass.
  clock_.set_auto_advance(true, 2ms);
  portal::RevocationTokens tokens;
  // 600 s outlasts the last attempt at 470 s, so the token does not expire on the way and no token
  // request appears among the arrivals.
  tokens.access = portal::RevocationTokens::Access{"at-1", start + 600s};
  tokens.refresh = "rt-1";
  run(portal::revocation_task(std::move(tokens), client, clock_));

  std::vector<std::pair<std::string, std::chrono::seconds>> expected;
  // The waits between attempts are 5, 15, 30, 60, 120 and 240 s, which add up to these offsets.
  // The refresh token's revocation follows the seventh attempt with no further wait, also at 470
  // s.
  for (auto at : {0s, 5s, 20s, 50s, 110s, 230s, 470s}) expected.emplace_back(kInstallation, at);
  expected.emplace_back(kRevoke, 470s);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(arrivals_, expected);
}

TEST_F(Revocation, a_refused_installation_token_falls_back_on_the_refresh_token) {
  auto client = base::http::Client::create(account_.client_options()).value();
  account_.accept_refresh("rt-1");
  // 401 for the installation with the old token: forgotten; the next attempt gets a new one.
  clock_.set_auto_advance(true, 2ms);
  portal::RevocationTokens tokens;
  // By its expiry this token is still good for 600 s, so the task has no reason to replace it
  // before the service answers 401.
  tokens.access = portal::RevocationTokens::Access{"at-stale", clock_.now() + 600s};
  tokens.refresh = "rt-1";
  run(portal::revocation_task(std::move(tokens), client, clock_));
  auto all = account_.server().requests();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].path, kInstallation);
  EXPECT_EQ(all[1].path, kToken);
  EXPECT_EQ(all[2].path, kInstallation);
  EXPECT_EQ(all[3].path, kRevoke);
  EXPECT_TRUE(account_.installation_revoked());
  EXPECT_TRUE(account_.refresh_revoked());
}

}  // namespace
