/*
 * Plays an OAuth account service and the product hosts behind it for tests. approve() stores a
 * code with its challenge, nonce and redirect URI, the token route trades that code for an access
 * and a refresh token, and a caller holding the access token can ask for tickets. A product host
 * spends such a ticket through redeem(), which ties it to the verifier, then answers with a start
 * URL or an app token. Codes, tokens and tickets live in one State behind one mutex, which the
 * product routes reach only through redeem(). The test's callbacks are called with neither that
 * mutex nor the product hosts' own one held.
 */
#include "support/fake_account.h"

#include <map>

#include "base/crypto/base64.h"
#include "base/crypto/pkce.h"
#include "base/json/json.h"
#include "base/url/form.h"
#include "base/url/url.h"

namespace test_support {

namespace {

using Json = nlohmann::ordered_json;

// The first pair with the name wins. An absent field and an empty one both come back as an empty
// string, so callers can't tell them apart.
std::string lookup(const base::url::FormPairs& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return {};
}

// The error code goes into the JSON text unescaped, so pass only plain words without quotes or
// backslashes.
Reply error_reply(std::uint16_t status, std::string_view error) {
  return Reply::json(status, R"({"error":")" + std::string(error) + R"("})");
}

std::string fresh(std::string_view prefix) {
  return std::string(prefix) + base::crypto::random_token(32);
}

}  // namespace

// Joins three parts with dots: the encoded header, the encoded claims and a fixed third part.
// Nothing in it is random, so equal claims in the same order give the same token.
std::string make_id_token(const nlohmann::ordered_json& claims) {
  return base::crypto::base64url_encode(std::string_view(R"({"alg":"RS256","typ":"JWT"})")) + "." +
         base::crypto::base64url_encode(claims.dump()) + ".c2lnbmF0dXJl";
}

// What the route handlers and the public accessors share. Hold the mutex for every access; it is
// not recursive, so code that holds it must not call a member that locks it again.
struct FakeAccountService::State {
  mutable std::mutex mutex;
  struct Pending {
    std::string challenge, nonce, redirect_uri;
  };
  std::map<std::string, Pending> codes;  // code -> what it was issued for
  // Only the latest pair is kept, so a new grant makes the previous tokens invalid at once. Both
  // are empty until a grant, or accept_refresh() for the refresh token.
  std::string access, refresh;
  bool refresh_revoked = false;
  bool installation_revoked = false;
  struct Issued {
    Ticket ticket;
    std::string challenge;
  };
  std::map<std::string, Issued> tickets;
};

// host_ is declared before server_, so it is already filled when the server takes its name from
// it; the parameter has been moved from by then.
FakeAccountService::FakeAccountService(std::string host)
    : host_(std::move(host)), server_({.names = {host_}}), state_(std::make_unique<State>()) {
  const std::string issuer = origin();
  const std::string resource = issuer + "/mobile";

  // Grants both tokens anew; the caller holds the mutex.
  auto grant = [this, issuer](std::optional<std::string> nonce) {
    state_->access = fresh("at-");
    state_->refresh = fresh("rt-");
    Json body = {{"access_token", state_->access},
                 {"token_type", "Bearer"},
                 {"expires_in", expires_in.load()},
                 {"refresh_token", state_->refresh}};
    // Only the code exchange passes a nonce, so a refresh reply carries no id_token. The ID token
    // lasts 600 seconds from now, whatever expires_in is set to.
    if (nonce) {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      body["id_token"] = make_id_token({{"iss", issuer},
                                        {"sub", subject},
                                        {"aud", "morvelin-mobile"},
                                        {"nonce", *nonce},
                                        {"iat", now},
                                        {"exp", now + 600}});
    }
    return Reply::json(200, body.dump());
  };

  server_.route("POST", "/api/auth/oauth2/token", [this, grant, resource](const ServerRequest& r) {
    auto form = base::url::form_parse(r.body);
    std::lock_guard lock(state_->mutex);
    // Both fields are compared as exact strings, before the grant type is looked at, so a mismatch
    // leaves a code unspent.
    if (lookup(form, "client_id") != "morvelin-mobile" || lookup(form, "resource") != resource)
      return error_reply(400, "invalid_request");
    const std::string type = lookup(form, "grant_type");
    if (type == "authorization_code") {
      auto it = state_->codes.find(lookup(form, "code"));
      if (it == state_->codes.end()) return error_reply(400, "invalid_grant");
      // Copied first, because erase() invalidates the iterator. The code is gone before the checks
      // below, so an exchange with a wrong verifier or redirect URI uses it up too.
      State::Pending pending = it->second;
      state_->codes.erase(it);
      if (base::crypto::challenge_for(lookup(form, "code_verifier")) != pending.challenge ||
          lookup(form, "redirect_uri") != pending.redirect_uri)
        return error_reply(400, "invalid_grant");
      return grant(pending.nonce);
    }
    if (type == "refresh_token") {
      // The empty check matters before any token exists: a request without refresh_token would
      // otherwise equal the empty stored value.
      if (state_->refresh.empty() || state_->refresh_revoked ||
          lookup(form, "refresh_token") != state_->refresh)
        return error_reply(400, "invalid_grant");
      return grant(std::nullopt);
    }
    return error_reply(400, "unsupported_grant_type");
  });

  // The bearer endpoints answer 401 for anything but the current access token (or one that
  // `accepts_bearer` takes).
  auto bearer_ok = [this](const ServerRequest& r) {
    // The callback sees the token without its prefix, "Bearer " being 7 characters long. It runs
    // before the lock, so it may itself call access_token(). The lock is released on return, so
    // handlers call this first and lock afterwards.
    const std::string_view header = r.header("Authorization").value_or("");
    if (accepts_bearer && header.starts_with("Bearer ") && accepts_bearer(header.substr(7))) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->access.empty() && header == "Bearer " + state_->access;
  };

  server_.route("GET", "/api/mobile/v1/me", [this, bearer_ok](const ServerRequest& r) {
    if (!bearer_ok(r)) return error_reply(401, "invalid_token");
    Json me = {{"user", {{"name", "Ana Lima"}, {"email", "ana@example.test"}, {"sub", subject}}},
               {"organizations",
                Json::array({{{"id", "org-1"},
                              {"name", "Atelier Nord"},
                              {"audience", "team"},
                              {"apps", Json::array({{{"slug", "lorvek"}, {"access", "granted"}}})}}})}};
    return Reply::json(200, me.dump());
  });

  server_.route("POST", "/api/mobile/v1/tickets", [this, bearer_ok](const ServerRequest& r) {
    if (!bearer_ok(r)) return error_reply(401, "invalid_token");
    auto body = base::json::parse_strict(r.body);
    if (!body || !body->is_object()) return error_reply(400, "invalid_request");
    auto app = base::json::get_string(*body, "app");
    auto org = base::json::get_string(*body, "organization_id");
    auto challenge = base::json::get_string(*body, "code_challenge");
    auto method = base::json::get_string(*body, "code_challenge_method");
    // All four strings must be present, and S256 is the only challenge method taken.
    if (!app || !org || !challenge || !method || *method != "S256")
      return error_reply(400, "invalid_request");
    const std::string ticket = fresh("tk-");
    {
      std::lock_guard lock(state_->mutex);
      state_->tickets[ticket] = {{*app, *org}, *challenge};
    }
    Json reply = {{"ticket", ticket}};
    // The field is left out when no callback is set.
    if (web_session_url) reply["web_session_url"] = web_session_url(*app);
    return Reply::json(200, reply.dump());
  });

  server_.route(
      "GET", "/api/mobile/v1/config",
      Reply::json(200,
                  R"({"min_shell":{"macos":"1.0.0"},"apps":[{"slug":"lorvek","status":"enabled"}]})"));

  server_.route("POST", "/api/mobile/v1/installations/current/revoke",
                [this, bearer_ok](const ServerRequest& r) {
                  if (!bearer_ok(r)) return error_reply(401, "invalid_token");
                  std::lock_guard lock(state_->mutex);
                  // Only the flag changes here; the current tokens stay as they are.
                  state_->installation_revoked = true;
                  return Reply::json(200, "{}");
                });

  server_.route("POST", "/api/auth/oauth2/revoke", [this](const ServerRequest& r) {
    auto form = base::url::form_parse(r.body);
    std::lock_guard lock(state_->mutex);
    // A token that doesn't match changes nothing and still gets 200, so the caller can't learn
    // from the status whether it was known.
    if (lookup(form, "token") == state_->refresh && lookup(form, "client_id") == "morvelin-mobile")
      state_->refresh_revoked = true;
    return Reply(200);
  });
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
FakeAccountService::~FakeAccountService() = default;

std::string FakeAccountService::approve(const std::string& authorize_url) {
  auto url = base::url::Url::parse(authorize_url);
  // An address that can't be parsed gives an empty string and issues no code.
  if (!url) return {};
  auto query = base::url::form_parse(url->query().value_or(""));
  const std::string code = fresh("code-");
  const std::string redirect = lookup(query, "redirect_uri");
  {
    std::lock_guard lock(state_->mutex);
    // The token route compares the challenge and redirect URI with these and copies the nonce into
    // the ID token. The state isn't stored, only echoed in the returned address.
    state_->codes[code] = {lookup(query, "code_challenge"), lookup(query, "nonce"), redirect};
  }
  return redirect + "?" + base::url::form_urlencode({{"code", code}, {"state", lookup(query, "state")}});
}

// Also clears an earlier revocation, so the token given here can be refreshed. The access token is
// left alone.
void FakeAccountService::accept_refresh(std::string refresh_token) {
  std::lock_guard lock(state_->mutex);
  state_->refresh = std::move(refresh_token);
  state_->refresh_revoked = false;
}

std::string FakeAccountService::access_token() const {
  std::lock_guard lock(state_->mutex);
  return state_->access;
}

std::string FakeAccountService::refresh_token() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh;
}

bool FakeAccountService::refresh_revoked() const {
  std::lock_guard lock(state_->mutex);
  return state_->refresh_revoked;
}

bool FakeAccountService::installation_revoked() const {
  std::lock_guard lock(state_->mutex);
  return state_->installation_revoked;
}

std::optional<FakeAccountService::Ticket> FakeAccountService::redeem(std::string_view ticket,
                                                                     std::string_view verifier) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->tickets.find(std::string(ticket));
  if (it == state_->tickets.end()) return std::nullopt;
  // Taken out before the verifier is checked, so a second attempt finds nothing, even after a
  // first one with the wrong verifier.
  auto issued = it->second;
  state_->tickets.erase(it);
  if (base::crypto::challenge_for(verifier) != issued.challenge) return std::nullopt;
  return issued.ticket;
}

FakeProductHosts::FakeProductHosts(FakeAccountService& account, std::vector<std::string> hosts)
    : account_(account),
      owned_(std::make_unique<HttpServer>(ServerOptions{.names = hosts})),
      server_(owned_.get()) {
  account_.web_session_url = [first = hosts.front()](const std::string&) {
    return "https://" + first + "/api/mobile/v1/web-session";
  };
  add_routes();
}

FakeProductHosts::FakeProductHosts(FakeAccountService& account, HttpServer& server)
    : account_(account), server_(&server) {
  add_routes();
}

void FakeProductHosts::add_routes() {
  server_->route("POST", "/api/mobile/v1/web-session", [this](const ServerRequest& r) {
    auto body = base::json::parse_strict(r.body);
    if (!body || !body->is_object()) return error_reply(400, "invalid_request");
    auto ticket = base::json::get_string(*body, "ticket");
    auto verifier = base::json::get_string(*body, "code_verifier");
    auto return_to = base::json::get_string(*body, "return_to");
    if (!ticket || !verifier || !return_to) return error_reply(400, "invalid_request");
    // Redeemed only after the body has passed its checks, so a malformed request doesn't cost the
    // ticket.
    if (!account_.redeem(*ticket, *verifier)) return error_reply(400, "invalid_grant");
    const std::string host(r.header("Host").value_or(""));
    Reply reply = Reply::json(200, Json{{"start_url", "https://" + host + *return_to}}.dump());
    if (cookies)
      for (auto& c : cookies(host)) reply.header("Set-Cookie", c);
    return reply;
  });

  server_->route("POST", "/api/mobile/v1/app-token", [this](const ServerRequest& r) {
    auto body = base::json::parse_strict(r.body);
    if (!body || !body->is_object()) return error_reply(400, "invalid_request");
    auto ticket = base::json::get_string(*body, "ticket");
    auto verifier = base::json::get_string(*body, "code_verifier");
    auto scope = base::json::get_string(*body, "scope");
    if (!ticket || !verifier || !scope || *scope != "lorvek:recordings")
      return error_reply(400, "invalid_request");
    if (!account_.redeem(*ticket, *verifier)) return error_reply(400, "invalid_grant");
    const std::string token = fresh("lvk_");
    {
      // redeem() has already released the account's mutex, so the two locks are never held
      // together here.
      std::lock_guard lock(mutex_);
      issued_.push_back(token);
    }
    // Called after the lock is released and the token is listed, so the callback can call
    // app_tokens() and find it there.
    if (on_app_token) on_app_token(token);
    return Reply::json(200, Json{{"access_token", token},
                                 {"token_type", "Bearer"},
                                 {"expires_in", app_token_expires_in.load()},
                                 {"scope", "lorvek:recordings"}}
                                .dump());
  });
}

std::vector<std::string> FakeProductHosts::app_tokens() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

}  // namespace test_support
