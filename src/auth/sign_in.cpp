/*
 * Runs a PKCE sign-in from fresh random values to a checked token and profile. sign_in binds the
 * loopback server, opens the address from authorize_url, waits for the code and passes it with the
 * verifier to exchange. exchange turns the HTTP outcome into an error or hands the body of a 200
 * to read_exchange_reply. The server has to be bound before the browser opens, because its port is
 * part of the redirect address. The functions share no state beyond their arguments.
 */
#include "auth/sign_in.h"

#include <optional>
#include <utility>

#include "base/crypto/pkce.h"
#include "base/http/request.h"
#include "base/json/json.h"
#include "base/text/clean_title.h"
#include "base/text/utf8.h"
#include "base/text/whitespace.h"
#include "config/config.h"

namespace auth {

namespace json = base::json;

namespace {

constexpr std::size_t kMaxTokenBytes = 512;
constexpr std::size_t kProfileChars = 120;

// Goes character by character, not byte by byte, so that white space of several bytes is found
// too, such as U+00A0, which is C2 A0 in UTF-8. Invalid sequences are stepped over, not refused.
// The loop relies on decode_front giving a length of at least 1.
bool token_is_acceptable(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  for (std::size_t i = 0; i < token.size();) {
    auto d = base::text::decode_front(token.substr(i));
    if (d.valid && base::text::is_white_space(d.c)) return false;
    i += d.length;
  }
  return true;
}

// A text that cleaning empties counts as absent, so the account never holds an empty string.
std::optional<std::string> profile_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string cleaned = base::text::clean_title(*value, kProfileChars);
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

// A member that must be an object, null or missing: its members, or nullptr.
std::expected<const json::Json*, AuthError> optional_object(const json::Json& doc,
                                                            std::string_view key) {
  auto member = json::get_optional_object(doc, key);
  if (!member) return std::unexpected(AuthError::Network);
  return *member;
}

std::expected<std::optional<std::string>, AuthError> optional_string(const json::Json* object,
                                                                     std::string_view key) {
  // A missing or null parent object reads as a missing text, so a reply with only a token is valid
  // and gives an empty account.
  if (object == nullptr) return std::optional<std::string>{};
  auto value = json::get_optional_string(*object, key);
  if (!value) return std::unexpected(AuthError::Network);
  return *value;
}

}  // namespace

base::url::Url authorize_url(const base::url::Url& base, std::string_view challenge,
                             std::string_view state, std::string_view redirect_uri) {
  // Works on a copy, so the caller's base can serve again for the exchange.
  base::url::Url url = base;
  url.set_pathname(kStartPath);
  url.set_search_params({
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
      {"state", std::string(state)},
      {"redirect_uri", std::string(redirect_uri)},
      {"deviceName", std::string(config::DEVICE_NAME)},
  });
  return url;
}

std::expected<Exchanged, AuthError> read_exchange_reply(std::string_view body) {
  auto doc = json::parse_strict(body);
  if (!doc || !doc->is_object()) return std::unexpected(AuthError::Network);
  auto token = json::get_string(*doc, "token");
  if (!token) return std::unexpected(AuthError::Network);
  auto user = optional_object(*doc, "user");
  if (!user) return std::unexpected(user.error());
  auto organization = optional_object(*doc, "organization");
  if (!organization) return std::unexpected(organization.error());
  auto name = optional_string(*user, "name");
  auto email = optional_string(*user, "email");
  auto org_name = optional_string(*organization, "name");
  if (!name || !email || !org_name) return std::unexpected(AuthError::Network);

  // Judged only after the shape of the whole reply. With an empty token and "user":"ana" the
  // result is therefore Network, not Rejected.
  if (!token_is_acceptable(*token)) return std::unexpected(AuthError::Rejected);
  Exchanged result;
  result.token = std::move(*token);
  result.account.name = profile_text(*name);
  result.account.email = profile_text(*email);
  result.account.organization = profile_text(*org_name);
  return result;
}

boost::asio::awaitable<std::expected<Exchanged, AuthError>> exchange(const base::http::Client& client,
                                                                     const base::url::Url& base,
                                                                     std::string code,
                                                                     std::string verifier) {
  base::url::Url url = base;
  url.set_pathname(kExchangePath);
  // Drops whatever query or fragment the base address came with, so that only its path is the
  // exchange's own.
  url.set_query(std::nullopt);
  url.clear_fragment();

  json::Json body = json::Json::object();
  body["code"] = std::move(code);
  body["code_verifier"] = std::move(verifier);
  auto request = base::http::Request::post(url.href());
  request.header("Morvelin-Client", std::string(config::lorvek_client()));
  request.json(body);

  // The status decides even when the body breaks: only a 200's body is read.
  auto reply = co_await client.send(std::move(request), base::http::BodyFailure::InReply);
  if (!reply) co_return std::unexpected(AuthError::Network);
  // Only the listed refusals mean that the code was turned down. A 500 gives Unavailable, and so
  // does a 204, although it is a success status.
  switch (reply->status) {
    case 200: break;
    case 400:
    case 401:
    case 403:
    case 404: co_return std::unexpected(AuthError::Rejected);
    default: co_return std::unexpected(AuthError::Unavailable);
  }
  if (reply->body_error) co_return std::unexpected(AuthError::Network);
  co_return read_exchange_reply(reply->body);
}

boost::asio::awaitable<std::expected<Exchanged, AuthError>> sign_in(
    OpenUrl open, base::http::Client client, base::url::Url base,
    std::chrono::steady_clock::duration limit, CancelReceiver cancel) {
  base::crypto::Pkce pkce;
  pkce.verifier = base::crypto::random_token(64);
  pkce.challenge = base::crypto::challenge_for(pkce.verifier);
  std::string state = base::crypto::random_token(32);

  auto server = LoopbackServer::bind();
  if (!server) co_return std::unexpected(AuthError::Local);
  // Taken now, because the server is moved into the wait below.
  const std::string redirect_uri = server->redirect_uri();
  const base::url::Url start = authorize_url(base, pkce.challenge, state, redirect_uri);
  std::optional<Opened> opened;
  // Calling an empty std::function would throw, so a missing opener ends as Browser. An opener
  // that returns a null pointer still counts as success, since the optional has a value.
  if (open) opened = open(start.href());
  if (!opened) co_return std::unexpected(AuthError::Browser);

  auto code = co_await LoopbackServer::wait_for_code(std::move(*server), std::move(state), limit,
                                                     std::move(cancel));
  // Releases what the opener kept as soon as the wait is over, on failure as well, and before the
  // exchange starts.
  opened.reset();
  if (!code) co_return std::unexpected(code.error());
  // exchange takes the client and base by reference; both live in this coroutine's frame, which
  // stays until the awaited call is done.
  co_return co_await exchange(client, base, std::move(*code), std::move(pkce.verifier));
}

}  // namespace auth
