/*
 * Runs the browser sign-in and keeps the tokens it yields. Portal::login builds the page with
 * authorize and waits on a loopback listener for the code; its LoginCode goes to Portal::complete,
 * which trades the code for tokens. Portal::refresh starts from the stored refresh token instead,
 * and both end in Portal::exchange. There the reply is parsed and checked, for a sign-in also with
 * verify, before the refresh token goes to the secret store and the access token to access_.
 */
#include "portal/sign_in.h"

#include <algorithm>
#include <limits>

#include "base/crypto/base64.h"
#include "base/crypto/pkce.h"
#include "base/text/whitespace.h"
#include "base/url/form.h"
#include "config/config.h"
#include "portal/portal.h"

namespace portal {

namespace json = base::json;

namespace {

constexpr std::string_view kAuthorizePath = "/api/auth/oauth2/authorize";
constexpr std::string_view kTokenPath = "/api/auth/oauth2/token";

// Tests the room left before adding, since signed overflow is undefined behaviour. Near a limit
// the result stays at the limit: the minimum plus -120 is the minimum.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
    return std::numeric_limits<std::int64_t>::max();
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
    return std::numeric_limits<std::int64_t>::min();
  return a + b;
}

// A JSON integer that fits a signed 64-bit number; floats and larger values give nothing.
std::optional<std::int64_t> claim_integer(const json::Json* v) {
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  // Unsigned values are also integers to the JSON type, so they are range-checked first:
  // 9223372036854775807 passes, one more is refused instead of wrapping to a negative number.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return v->get<std::int64_t>();
}

// A missing member or one of another type simply does not match, so callers can pass the result of
// find_member unchecked.
bool is_string(const json::Json* v, std::string_view expected) {
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == expected;
}

bool audience_passes(const json::Json& claims) {
  const json::Json* aud = json::find_member(claims, "aud");
  if (aud == nullptr) return false;
  if (aud->is_string()) return aud->get_ref<const std::string&>() == kClientId;
  if (!aud->is_array()) return false;
  // Entries that are not strings are skipped here but still count in the size below, so an array
  // with our id and the number 1 needs azp.
  const bool listed = std::ranges::any_of(*aud, [](const json::Json& a) {
    return a.is_string() && a.get_ref<const std::string&>() == kClientId;
  });
  if (!listed) return false;
  return aud->size() == 1 || is_string(json::find_member(claims, "azp"), kClientId);
}

}  // namespace

// The optional strings come back in two layers: the outer one is empty for a wrong type, which
// refuses the reply, the inner one for an absent or null member, which is accepted. Empty strings
// and an expires_in of 0 pass; Portal::exchange refuses those itself.
std::optional<Tokens> Tokens::parse(std::string_view body) {
  auto doc = json::parse_strict(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto access = json::get_string(*doc, "access_token");
  auto refresh = json::get_optional_string(*doc, "refresh_token");
  auto expires = json::get_uint64(*doc, "expires_in");
  auto id = json::get_optional_string(*doc, "id_token");
  if (!access || !refresh || !expires || !id) return std::nullopt;
  return Tokens{std::move(*access), std::move(*refresh), *expires, std::move(*id)};
}

// Shared by the authorize page and the token requests, so that they all name the same resource.
std::string resource() { return account_url("/mobile"); }

std::string authorize(std::string_view redirect_uri, std::string_view state, std::string_view nonce,
                      std::string_view challenge, Stronger stronger) {
  base::url::FormPairs pairs = {
      {"response_type", "code"},
      {"client_id", std::string(kClientId)},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", std::string(kScope)},
      {"resource", resource()},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
      {"state", std::string(state)},
      {"nonce", std::string(nonce)},
  };
  // Appended after the fixed pairs, which keeps their order the same with and without it.
  if (stronger == Stronger::Yes) pairs.emplace_back("acr_values", std::string(kStrongerAcr));
  return account_url(kAuthorizePath) + "?" + base::url::form_urlencode(pairs);
}

bool verify(std::string_view id_token, std::string_view nonce, std::int64_t now) {
  // Exactly two dots mean that both searches below succeed and that the last part holds no further
  // dot.
  if (std::ranges::count(id_token, '.') != 2) return false;
  const auto first = id_token.find('.');
  const auto second = id_token.find('.', first + 1);
  const std::string_view header = id_token.substr(0, first);
  // For "h.p.s" the dots are at 1 and 3, so the payload starts at 2 and is 3 - 1 - 1 = 1 long.
  const std::string_view payload = id_token.substr(first + 1, second - first - 1);
  const std::string_view signature = id_token.substr(second + 1);
  if (header.empty() || signature.empty()) return false;

  // The claims are read from the decoded bytes through a view, so bytes has to stay alive until
  // the parse is done.
  auto bytes = base::crypto::base64url_decode(payload);
  if (!bytes) return false;
  auto claims =
      json::parse_strict(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!claims || !claims->is_object()) return false;

  if (!is_string(json::find_member(*claims, "iss"), config::ACCOUNT_BASE)) return false;
  if (!is_string(json::find_member(*claims, "nonce"), nonce)) return false;
  const json::Json* sub = json::find_member(*claims, "sub");
  if (sub == nullptr || !sub->is_string() ||
      base::text::trim(sub->get_ref<const std::string&>()).empty())
    return false;
  if (!audience_passes(*claims)) return false;
  auto exp = claim_integer(json::find_member(*claims, "exp"));
  // The leeway tolerates clocks that differ: at now = 1000 an exp of 881 passes and 880 is
  // refused.
  if (!exp || *exp <= saturating_add(now, -kIdTokenLeeway)) return false;
  auto iat = claim_integer(json::find_member(*claims, "iat"));
  // Here the leeway goes the other way: at now = 1000 an iat of 1120 passes and 1121 is refused.
  if (!iat || *iat <= 0 || *iat > saturating_add(now, kIdTokenLeeway)) return false;
  return true;
}

// The store answers in two layers: the outer one is empty when the read failed, the inner one when
// nothing is stored. Keeping them apart stops a locked or failing store from looking like a
// sign-out.
std::expected<std::string, PortalError> refresh_token(auth::SecretStore& store) {
  auto stored = store.get();
  if (!stored) return std::unexpected(PortalError::Keychain);
  if (!*stored) return std::unexpected(PortalError::SignedOut);
  return std::move(**stored);
}

// Turns SignedOut into a plain false, so an error here always means that the store could not tell.
std::expected<bool, PortalError> has_refresh(auth::SecretStore& store) {
  auto token = refresh_token(store);
  if (token) return true;
  if (token.error() == PortalError::SignedOut) return false;
  return std::unexpected(token.error());
}

std::expected<void, PortalError> forget(auth::SecretStore& store) {
  if (!store.remove()) return std::unexpected(PortalError::Keychain);
  return {};
}

// ---- Portal's sign-in operations

boost::asio::awaitable<std::expected<LoginCode, PortalError>> Portal::login(
    auth::OpenUrl open, Stronger stronger, auth::CancelReceiver cancel) {
  // The listener comes first because the page must carry its redirect address.
  auto server = auth::LoopbackServer::mobile();
  if (!server) co_return std::unexpected(PortalError::InvalidRequest);
  std::string redirect_uri = server->redirect_uri();
  std::string state = base::crypto::random_token(32);
  std::string nonce = base::crypto::random_token(32);
  std::string verifier = base::crypto::random_token(32);
  // The browser sees only the challenge. The verifier stays here and goes out in LoginCode, so
  // that the token request can prove it comes from the same sign-in.
  const std::string page =
      authorize(redirect_uri, state, nonce, base::crypto::challenge_for(verifier), stronger);
  // A failed opening closes the listener with the server object. What the opener gives is
  // kept while the browser may still need it: until the wait has ended.
  std::optional<auth::Opened> opened;
  // A missing opener leaves opened empty and ends like a failed one, with Browser.
  if (open) opened = open(page);
  if (!opened) co_return std::unexpected(PortalError::Browser);

  auto code = co_await auth::LoopbackServer::wait_for_code(std::move(*server), std::move(state),
                                                           kBrowserWait, std::move(cancel));
  opened.reset();
  // Whatever ended the wait without a code, the caller sees only LoginFailed.
  if (!code) co_return std::unexpected(PortalError::LoginFailed);
  co_return LoginCode{std::move(*code), std::move(verifier), std::move(nonce), std::move(redirect_uri)};
}

// The redirect address has to be the one the authorize page carried, as OAuth compares the two;
// that is why LoginCode brings it along.
boost::asio::awaitable<std::expected<void, PortalError>> Portal::complete(LoginCode code) {
  FormPairs pairs;
  pairs.emplace_back("grant_type", "authorization_code");
  pairs.emplace_back("code", std::move(code.code));
  pairs.emplace_back("code_verifier", std::move(code.verifier));
  pairs.emplace_back("redirect_uri", std::move(code.redirect_uri));
  co_return co_await exchange(std::move(pairs), std::move(code.nonce));
}

// A nonce marks the authorization-code grant, its absence a refresh grant. That one difference
// decides whether a refresh token is required, the ID token is checked and apps_ is emptied.
boost::asio::awaitable<std::expected<void, PortalError>> Portal::exchange(
    FormPairs pairs, std::optional<std::string> nonce) {
  pairs.emplace_back("client_id", std::string(kClientId));
  pairs.emplace_back("resource", resource());
  auto request = base::http::Request::post(account_url(kTokenPath));
  form(request, pairs);
  auto reply = co_await send(request);
  if (!reply) {
    // A refused grant or token cannot be cured by retrying, so it is reported as signed out; other
    // errors pass through unchanged.
    if (reply.error() == PortalError::InvalidGrant || reply.error() == PortalError::InvalidToken)
      co_return std::unexpected(PortalError::SignedOut);
    co_return std::unexpected(reply.error());
  }
  auto tokens = Tokens::parse(reply->body);
  if (!tokens || tokens->access_token.empty() || tokens->expires_in == 0)
    co_return std::unexpected(PortalError::LoginFailed);
  // Only a refresh grant may leave the refresh token out: the stored one stays.
  const bool code_grant = nonce.has_value();
  // A refresh token that is present must not be empty in either grant; a missing one fails only
  // the code grant.
  if (tokens->refresh_token ? tokens->refresh_token->empty() : code_grant)
    co_return std::unexpected(PortalError::LoginFailed);
  // Checked before anything is stored, so a refused ID token leaves the store, apps_ and access_
  // as they were.
  if (nonce && !verify(tokens->id_token.value_or(""), *nonce, unix_now()))
    co_return std::unexpected(PortalError::LoginFailed);
  if (!store_) co_return std::unexpected(PortalError::Keychain);
  // Written before access_ changes: if the store fails, the call fails without taking up the new
  // access token.
  if (tokens->refresh_token && !store_->set(*tokens->refresh_token))
    co_return std::unexpected(PortalError::Keychain);
  if (nonce) apps_.clear();
  // Limits how long the access token is used, whatever the server grants: 3600 becomes 600, 300
  // stays 300. Taking the minimum before the conversion keeps a huge value from turning negative.
  const auto kept =
      std::chrono::seconds(std::min<std::uint64_t>(tokens->expires_in, kLongestAccess.count()));
  access_ = Expiring{std::move(tokens->access_token), clock_->now() + kept};
  co_return std::expected<void, PortalError>{};
}

// Sends the stored token without removing it, so a failed request leaves it in place; exchange
// overwrites it only when the reply brings a new one.
boost::asio::awaitable<std::expected<void, PortalError>> Portal::refresh() {
  if (!store_) co_return std::unexpected(PortalError::Keychain);
  auto stored = refresh_token(*store_);
  if (!stored) co_return std::unexpected(stored.error());
  FormPairs pairs;
  pairs.emplace_back("grant_type", "refresh_token");
  pairs.emplace_back("refresh_token", std::move(*stored));
  co_return co_await exchange(std::move(pairs), std::nullopt);
}

}  // namespace portal
