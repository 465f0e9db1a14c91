/*
 * Configures one HTTP client at creation and sends the account-service calls through it.
 * authorized and put_home_layout go through request, which puts the token of access_ on a copy of
 * the request and calls refresh when that token is missing, expired or refused. send takes the
 * same client without a token and never touches access_.
 */
#include "portal/portal.h"

#include <chrono>

#include "config/config.h"
#include "config/sandbox.h"
#include "portal/account_api.h"

namespace portal {

namespace {

constexpr std::chrono::seconds kRequestTimeout{20};
constexpr std::string_view kMePath = "/api/mobile/v1/me";
constexpr std::string_view kTicketsPath = "/api/mobile/v1/tickets";

// A header value that the shell may send: no control byte but the tab; bytes from 0x80 on pass.
bool sendable(std::string_view value) {
  for (char c : value) {
    // char may be signed: without the cast, byte 0xC3 would be negative, count as below 0x20 and
    // be refused.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::string account_url(std::string_view path) {
  std::string url(config::ACCOUNT_BASE);
  url += path;
  return url;
}

std::expected<Portal, PortalError> Portal::create(std::string_view installation, PortalSetup setup) {
  const std::string shell(config::shell_header_value());
  // Checked before either text becomes a header value, where a line break could end the header
  // early.
  if (!sendable(shell) || !sendable(installation)) return std::unexpected(PortalError::InvalidRequest);

  // Only `transport` is moved out here; the other members of `setup` are still needed by the
  // constructor call at the end.
  base::http::ClientOptions options = std::move(setup.transport);
  config::sandbox::apply(options);
  // These assignments must follow sandbox::apply and the caller's options, because they overwrite
  // what either has put in the same fields.
  options.user_agent.clear();
  options.default_headers = {};
  options.default_headers.append(std::string(config::SHELL_HEADER), shell);
  options.default_headers.append(std::string(config::INSTALLATION_HEADER), std::string(installation));
  options.default_headers.append(std::string(config::CONTRACT_HEADER), std::string(config::CONTRACT));
  options.https_only = true;
  options.total_timeout = kRequestTimeout;
  // A connect limit of 30 s is cut to 20 s; one of 5 s stays.
  if (options.connect_timeout > kRequestTimeout) options.connect_timeout = kRequestTimeout;
  auto client = base::http::Client::create(std::move(options));
  if (!client) return std::unexpected(PortalError::AppUnavailable);
  return Portal(std::move(*client), std::move(setup));
}

// The fallback keeps clock_ from being null, which the other methods rely on when they dereference
// it unchecked.
Portal::Portal(base::http::Client client, PortalSetup setup)
    : client_(std::move(client)),
      store_(std::move(setup.refresh_store)),
      clock_(setup.clock != nullptr ? setup.clock : &base::rt::system_clock()),
      unix_now_(std::move(setup.unix_now)) {}

Portal::~Portal() = default;

std::int64_t Portal::unix_now() const {
  if (unix_now_) return unix_now_();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

boost::asio::awaitable<std::expected<base::http::Response, PortalError>> Portal::send(
    const base::http::Request& request) const {
  co_return co_await send_request(client_, *clock_, request, AllowMissing::No);
}

boost::asio::awaitable<std::expected<base::json::Json, PortalError>> Portal::request(
    const base::http::Request& request, std::optional<std::string> notifications_for) {
  const AllowMissing allow = notifications_for ? AllowMissing::Yes : AllowMissing::No;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second pass refreshes whatever the expiry says, since the service has just refused the
    // token. A token with 300 s left that is answered with InvalidToken is replaced and the
    // request sent again; a second refusal leaves the loop as SignedOut.
    if (attempt == 1 || !access_ || access_->expiry <= clock_->now()) {
      auto refreshed = co_await refresh();
      if (!refreshed) co_return std::unexpected(refreshed.error());
    }
    // A fresh copy per attempt, so the retry starts from the caller's request without the refused
    // token.
    base::http::Request authorized = request;
    authorized.bearer(access_->token);
    auto reply = co_await send_request(client_, *clock_, authorized, allow);
    if (!reply) {
      if (reply.error() != PortalError::InvalidToken) co_return std::unexpected(reply.error());
      continue;
    }
    auto doc = base::json::parse_strict(reply->body);
    if (notifications_for) {
      // A body that is not JSON becomes null here, so a notification call gives an empty list
      // where other calls give InvalidRequest.
      const base::json::Json body = doc ? std::move(*doc) : base::json::Json();
      co_return notification_items(reply->status, body, *notifications_for);
    }
    if (!doc) co_return std::unexpected(PortalError::InvalidRequest);
    co_return std::move(*doc);
  }
  co_return std::unexpected(PortalError::SignedOut);
}

boost::asio::awaitable<std::expected<base::json::Json, PortalError>> Portal::authorized(
    std::optional<base::json::Json> body) {
  if (!body) co_return co_await request(base::http::Request::get(account_url(kMePath)), std::nullopt);
  auto post = base::http::Request::post(account_url(kTicketsPath));
  post.json(*body);
  co_return co_await request(post, std::nullopt);
}

}  // namespace portal
