// The client of the suite's account service and of the product hosts it hands sessions to.
//
//   PortalSetup setup{.refresh_store = refresh_item};
//   auto portal = portal::Portal::create(installation_id, std::move(setup));
//   if (!portal) return portal.error();                    // invalid_request, app_unavailable
//   auto me = co_await portal->authorized(std::nullopt);   // GET /api/mobile/v1/me, bearer
//
// Every request carries the shell's identification headers (morvelin-shell, -installation,
// -contract), is https only, follows no redirect and has 20 s from connecting to the end of
// its body. The Portal keeps in memory only the current access token (at most 600 s) and the
// recorder app tokens per organisation; the one durable trace of the sign-in is the refresh
// token in the secret store.
//
// Threads: no lock of its own. The suite launcher runs every operation on the runtime with
// its asynchronous mutex held, so two operations never overlap; only `login` (which needs no
// Portal) and the revocation task started by `revoke` run without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "auth/loopback.h"
#include "auth/sign_in.h"
#include "auth/store.h"
#include "base/http/client.h"
#include "base/http/set_cookie.h"
#include "base/json/json.h"
#include "base/rt/clock.h"
#include "base/url/url.h"
#include "portal/error.h"
#include "portal/sign_in.h"
#include "portal/transport.h"
#include "registry/registry.h"

namespace portal {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// What a Portal works with besides its installation identifier.
struct PortalSetup {
  // The item of the suite refresh token (service com.morvelin.desktop, account suite-refresh).
  std::shared_ptr<auth::SecretStore> refresh_store = {};
  // Monotonic time (token expiries) and waits (Retry-After, the revocation's schedule); null:
  // the system clock. Must outlive the Portal and its revocation task.
  base::rt::Clock* clock = nullptr;
  // The wall clock in whole seconds since the Unix epoch, for the ID token's claims; empty:
  // the system's.
  std::function<std::int64_t()> unix_now = {};
  // For tests: extra trusted authorities and host mappings. The Portal sets the headers, the
  // https-only rule and the time-out itself.
  base::http::ClientOptions transport = {};
};

// Whether the caller wants a new app token whatever is cached.
enum class Force { No, Yes };

// What a product's web-session hand-over gives the launcher.
struct ProductSession {
  base::http::Cookie cookie;  // the product's session cookie, domain = its host, path "/"
  base::url::Url start_url;   // where the product's web view goes
};

class Portal {
 public:
  using Instant = base::rt::Clock::Instant;

  // The shell value "macos/<version>" and the installation text become default headers; a
  // byte below 0x20 other than tab, or 0x7F, in either gives invalid_request. A client that
  // cannot be built gives app_unavailable.
  static std::expected<Portal, PortalError> create(std::string_view installation, PortalSetup setup);

  Portal(Portal&&) noexcept = default;
  Portal& operator=(Portal&&) noexcept = default;
  ~Portal();

  // ---- Transport

  // send_request without bearer token and without AllowMissing.
  boost::asio::awaitable<std::expected<base::http::Response, PortalError>> send(
      const base::http::Request& request) const;

  // The bearer-authorized request: the cached access token while it is valid, else a refresh
  // first; an invalid_token answer refreshes and sends once more, a second one is signed_out.
  // Gives the reply body as JSON (not JSON: invalid_request); with `notifications_for`, 404
  // and 503 pass and the reply becomes the list of notification_items for that organisation.
  boost::asio::awaitable<std::expected<base::json::Json, PortalError>> request(
      const base::http::Request& request, std::optional<std::string> notifications_for);

  // Without body: GET /api/mobile/v1/me; with one: POST it as JSON to /api/mobile/v1/tickets.
  boost::asio::awaitable<std::expected<base::json::Json, PortalError>> authorized(
      std::optional<base::json::Json> body);

  // ---- Sign-in and tokens

  // The browser part of the sign-in: the loopback listener on "/mobile/callback", the
  // authorize page opened with `open` (what it gives is kept until the wait has ended), the
  // wait for the redirect (300 s, or until `cancel` fires or its sender is dropped). Needs no
  // Portal and holds no lock. Codes: invalid_request (no listener), browser (open failed),
  // login_failed (any end without an accepted code).
  static boost::asio::awaitable<std::expected<LoginCode, PortalError>> login(
      auth::OpenUrl open, Stronger stronger, auth::CancelReceiver cancel);

  // The authorization-code grant of a finished browser sign-in.
  boost::asio::awaitable<std::expected<void, PortalError>> complete(LoginCode code);

  // One call of the token endpoint with `pairs` (client_id and resource appended) and its
  // bookkeeping: the ID token checked when `nonce` is given (the authorization-code grant), the
  // refresh token stored (required with a nonce; without one, a reply that leaves it out keeps
  // the stored one), the app tokens dropped after an authorization-code grant, the access token
  // kept at most 600 s.
  // invalid_grant and invalid_token become signed_out; an unusable reply is login_failed.
  // A failure changes nothing.
  boost::asio::awaitable<std::expected<void, PortalError>> exchange(FormPairs pairs,
                                                                    std::optional<std::string> nonce);

  // The refresh-token grant with the stored refresh token (signed_out when none).
  boost::asio::awaitable<std::expected<void, PortalError>> refresh();

  // Sign-out: takes the access token out, reads the refresh token and starts the revocation
  // task on the runtime; returns when it ended or after 2 s, whichever comes first. The task
  // goes on alone and reports nothing. Must run on a base::rt::Runtime.
  boost::asio::awaitable<void> revoke();

  // ---- Product sessions and recorder app tokens

  // A one-time ticket for the product (by identifier) and organisation, bound to a fresh
  // verifier: the parsed reply and the verifier.
  boost::asio::awaitable<std::expected<std::pair<base::json::Json, std::string>, PortalError>> ticket(
      std::string_view product_id, std::string_view organization_id);

  // The product's web session for the organisation: a ticket redeemed at the product's
  // web-session address, the first session cookie that the product's rule accepts and the
  // start address. Anything of the replies that is missing or not the product's:
  // invalid_request.
  boost::asio::awaitable<std::expected<ProductSession, PortalError>> session(
      const suite::registry::Product& product, std::string_view organization_id,
      std::string_view return_path);

  // The recorder app token of the organisation: the cached one unless forced, else a ticket
  // redeemed at the recorder product's app-token endpoint (once more after an invalid_grant),
  // checked and cached until 60 s before its end.
  boost::asio::awaitable<std::expected<std::string, PortalError>> recording_token(
      const suite::registry::Product& recorder, std::string_view organization_id, Force force);

  // The cached app token of the organisation when not forced and still valid at `now`;
  // otherwise the entry, if any, is dropped and nothing is given.
  std::optional<std::string> cached_recording(std::string_view organization_id, Force force,
                                              Instant now);
  void forget_recording_token(std::string_view organization_id);
  void forget_recording_tokens();

  // ---- Account API

  // GET /api/mobile/v1/config, without bearer token.
  boost::asio::awaitable<std::expected<base::json::Json, PortalError>> config();
  // PUT {"layout": layout} to /api/mobile/v1/home/widgets?organization_id=...
  boost::asio::awaitable<std::expected<base::json::Json, PortalError>> put_home_layout(
      std::string_view organization_id, base::json::Json layout);

 private:
  struct Expiring {
    std::string token;
    Instant expiry;
  };

  Portal(base::http::Client client, PortalSetup setup);
  std::int64_t unix_now() const;

  std::optional<Expiring> access_;
  std::unordered_map<std::string, Expiring> apps_;
  base::http::Client client_;
  std::shared_ptr<auth::SecretStore> store_;
  base::rt::Clock* clock_;
  std::function<std::int64_t()> unix_now_;
};

// The account-service base address (an https origin without path) followed by `path`.
std::string account_url(std::string_view path);

}  // namespace portal
