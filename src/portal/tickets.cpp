/*
 * Obtains one-time tickets from the account service and trades them for a product's web session or
 * the recorder's app token. session and recording_token both start with ticket, which returns the
 * service's reply together with the PKCE verifier, and both send that verifier with the ticket to
 * the product. recording_token keeps its results in apps_, keyed by organization; cached_recording
 * reads and prunes that map, and the forget methods empty it wholly or for one organization.
 */
#include "portal/tickets.h"

#include <algorithm>

#include "base/crypto/pkce.h"
#include "portal/portal.h"

namespace portal {

namespace json = base::json;
namespace registry = suite::registry;

namespace {

constexpr std::size_t kMinAppToken = 43;
constexpr std::uint64_t kLongestAppToken = 3600;
constexpr std::uint64_t kAppTokenMargin = 60;

// A Set-Cookie value that may be looked at: visible ASCII and tabs only.
bool plain_header(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    // With the cast, bytes above 0x7F count as 128 to 255 and fail the upper bound whether or not
    // char is signed.
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
}

std::optional<std::string> string_member(const json::Json& object, std::string_view key) {
  const json::Json* v = json::find_member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

std::string_view ticket_app(std::string_view product_id) {
  // Compares identifiers rather than indexes, so an identifier that is not in the registry simply
  // comes back unchanged. The result may view the caller's text and must not outlive it.
  if (product_id == registry::PRODUCTS[registry::EVENTS].id)
    return registry::PRODUCTS[registry::CONTACTS].id;
  return product_id;
}

std::optional<AppToken> AppToken::parse(std::string_view body) {
  auto doc = json::parse_strict(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto access = json::get_string(*doc, "access_token");
  auto type = json::get_string(*doc, "token_type");
  auto expires = json::get_uint64(*doc, "expires_in");
  auto scope = json::get_string(*doc, "scope");
  if (!access || !type || !expires || !scope) return std::nullopt;
  return AppToken{std::move(*access), std::move(*type), *expires, std::move(*scope)};
}

// parse checks only that the members exist with the right types; this decides whether their values
// may be used. The comparisons are exact, so "bearer" or a scope with a trailing space fails.
bool AppToken::acceptable() const {
  if (token_type != "Bearer" || scope != kAppTokenScope) return false;
  if (access_token.size() < kMinAppToken) return false;
  if (!std::ranges::all_of(access_token, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x21 && b <= 0x7E;
      }))
    return false;
  return expires_in >= 1 && expires_in <= kLongestAppToken;
}

// Sends only the challenge and returns the verifier beside the reply. The caller has to send that
// same verifier with the ticket, so the two must stay together.
boost::asio::awaitable<std::expected<std::pair<json::Json, std::string>, PortalError>> Portal::ticket(
    std::string_view product_id, std::string_view organization_id) {
  std::string verifier = base::crypto::random_token(32);
  json::Json body = json::Json::object();
  body["app"] = std::string(ticket_app(product_id));
  body["code_challenge"] = base::crypto::challenge_for(verifier);
  body["code_challenge_method"] = "S256";
  body["organization_id"] = std::string(organization_id);
  auto reply = co_await authorized(std::move(body));
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::pair{std::move(*reply), std::move(verifier)};
}

boost::asio::awaitable<std::expected<ProductSession, PortalError>> Portal::session(
    const registry::Product& product, std::string_view organization_id, std::string_view return_path) {
  // Copied before the first suspension, because the text is needed after the ticket request, when
  // the caller's buffer may be gone.
  const std::string return_to(return_path);
  auto issued = co_await ticket(product.id, organization_id);
  if (!issued) co_return std::unexpected(issued.error());
  auto& [reply, verifier] = *issued;

  auto address = string_member(reply, "web_session_url");
  auto ticket_text = string_member(reply, "ticket");
  if (!address || !ticket_text) co_return std::unexpected(PortalError::InvalidRequest);
  // The address comes from the reply, so the product's own check has to accept it before the
  // ticket and verifier are posted there.
  auto web_session = product.checked_url(*address);
  if (!web_session) co_return std::unexpected(PortalError::InvalidRequest);

  json::Json body = json::Json::object();
  body["code_verifier"] = std::move(verifier);
  body["return_to"] = return_to;
  body["ticket"] = std::move(*ticket_text);
  auto request = base::http::Request::post(web_session->href());
  request.json(body);
  auto answer = co_await send(request);
  if (!answer) co_return std::unexpected(answer.error());

  std::optional<base::http::Cookie> cookie;
  // The first cookie that the product accepts for this address wins, and the loop stops there.
  // Headers with other bytes are passed over, not treated as a failure of the whole answer.
  for (const std::string& value : answer->set_cookies()) {
    if (!plain_header(value)) continue;
    if (auto accepted = product.session_cookie(*web_session, value)) {
      cookie = std::move(*accepted);
      break;
    }
  }
  if (!cookie) co_return std::unexpected(PortalError::InvalidRequest);

  auto doc = json::parse_strict(answer->body);
  if (!doc || !doc->is_object()) co_return std::unexpected(PortalError::InvalidRequest);
  auto start_text = string_member(*doc, "start_url");
  if (!start_text) co_return std::unexpected(PortalError::InvalidRequest);
  // The start address gets the same product check as the session address, so a ProductSession is
  // returned only when both its cookie and its start page were accepted.
  auto start = product.checked_url(*start_text);
  if (!start) co_return std::unexpected(PortalError::InvalidRequest);
  co_return ProductSession{std::move(*cookie), std::move(*start)};
}

boost::asio::awaitable<std::expected<std::string, PortalError>> Portal::recording_token(
    const registry::Product& recorder, std::string_view organization_id, Force force) {
  // An owned copy, since the name is used again after suspensions, both for a second ticket and as
  // the key in apps_.
  const std::string org(organization_id);
  auto endpoint =
      recorder.checked_url("https://" + std::string(recorder.host) + std::string(kAppTokenPath));
  if (!endpoint) co_return std::unexpected(PortalError::InvalidRequest);
  // A usable cached token ends the call here, without a request. The endpoint check above comes
  // first, so a refused endpoint is an error even when a token is cached.
  if (auto cached = cached_recording(org, force, clock_->now())) co_return std::move(*cached);

  // Taken before any request and not renewed for the second round, so time spent on requests and
  // on a retry counts against the token's life, and the computed expiry errs on the early side.
  const Instant t0 = clock_->now();
  // At most two rounds. Only InvalidGrant in the first one leads to another, whether it comes from
  // the ticket request or from the exchange; each round gets a new ticket and verifier.
  for (int round = 0; round < 2; ++round) {
    const bool may_retry = round == 0;
    auto issued = co_await ticket(recorder.id, org);
    if (!issued) {
      if (issued.error() == PortalError::InvalidGrant && may_retry) continue;
      co_return std::unexpected(issued.error());
    }
    auto& [reply, verifier] = *issued;
    auto ticket_text = string_member(reply, "ticket");
    if (!ticket_text || ticket_text->empty()) co_return std::unexpected(PortalError::InvalidRequest);

    json::Json body = json::Json::object();
    body["code_verifier"] = std::move(verifier);
    body["scope"] = std::string(kAppTokenScope);
    body["ticket"] = std::move(*ticket_text);
    auto request = base::http::Request::post(endpoint->href());
    request.json(body);
    auto answer = co_await send(request);
    if (!answer) {
      if (answer.error() == PortalError::InvalidGrant && may_retry) continue;
      co_return std::unexpected(answer.error());
    }
    if (answer->status != 200) co_return std::unexpected(PortalError::InvalidRequest);
    auto token = AppToken::parse(answer->body);
    if (!token || !token->acceptable()) co_return std::unexpected(PortalError::InvalidRequest);

    // The margin is subtracted only when it fits, because the unsigned difference would otherwise
    // wrap to a huge number. An expires_in of 3600 gives t0 + 3540 s; one of 59 gives t0 itself,
    // so the token goes to this caller but is not served from the cache later.
    const Instant expiry = token->expires_in < kAppTokenMargin
                               ? t0
                               : t0 + std::chrono::seconds(token->expires_in - kAppTokenMargin);
    // The map gets a copy, because the original is moved out to the caller on the next line.
    apps_[org] = Expiring{token->access_token, expiry};
    co_return std::move(token->access_token);
  }
  co_return std::unexpected(PortalError::InvalidGrant);
}

std::optional<std::string> Portal::cached_recording(std::string_view organization_id, Force force,
                                                    Instant now) {
  auto it = apps_.find(std::string(organization_id));
  if (it == apps_.end()) return std::nullopt;
  // The expiry already includes the margin, so a plain comparison is enough. An entry whose expiry
  // equals now counts as expired.
  if (force == Force::No && it->second.expiry > now) return it->second.token;
  // Reached for an expired entry or a forced renewal. The old token is dropped before the new
  // request, so if that request fails, later calls do not get it back.
  apps_.erase(it);
  return std::nullopt;
}

void Portal::forget_recording_token(std::string_view organization_id) {
  apps_.erase(std::string(organization_id));
}

void Portal::forget_recording_tokens() { apps_.clear(); }

}  // namespace portal
