// A fake of the suite's account service and of the product hosts that redeem its tickets,
// over the test CA's TLS. Both behave like the real services out of the box (PKCE and nonce
// checked, tokens rotated, bearer tokens checked, tickets redeemed once with their verifier);
// a test scripts the faults it wants on top with `server().route(...)` (the route added last
// wins).
//
//   test_support::FakeAccountService account("account.suite.test");
//   test_support::FakeProductHosts products(account, {"contacts.suite.test"});
//   auto options = account.client_options();  products.configure(options);
//   auto redirect = account.approve(authorize_url);      // plays the user in the browser
//   EXPECT_EQ(account.requests("POST", "/api/auth/oauth2/token").size(), 1u);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/http/client.h"
#include "support/http_server.h"

namespace test_support {

// An ID token "header.payload.signature" carrying `claims` (the signature is not a real one:
// the client checks none).
std::string make_id_token(const nlohmann::ordered_json& claims);

class FakeAccountService {
 public:
  // `host`: the account service's host name; its https origin is the expected issuer.
  explicit FakeAccountService(std::string host);
  ~FakeAccountService();

  HttpServer& server() { return server_; }
  std::string origin() const { return "https://" + host_; }
  base::http::ClientOptions client_options() const { return server_.client_options(); }
  std::vector<ServerRequest> requests(std::string_view method, std::string_view path) const {
    return server_.requests(method, path);
  }

  // ---- The browser's side of a sign-in. Reads the authorize page's address (client id,
  // challenge, state, nonce, redirect_uri), issues a code bound to them and gives the address
  // the browser is sent back to: "<redirect_uri>?code=…&state=…".
  std::string approve(const std::string& authorize_url);

  // ---- Tokens. Every grant rotates both tokens.
  std::atomic<std::uint64_t> expires_in{600};  // of the access tokens granted
  std::string subject = "user-1";              // `sub` of the ID tokens
  // Puts the service in the state of a signed-in installation: this refresh token is valid.
  void accept_refresh(std::string refresh_token);
  std::string access_token() const;
  std::string refresh_token() const;
  // Access tokens that the bearer endpoints take besides the service's own (tokens granted by
  // another authorization server in front of this API); none when empty.
  std::function<bool(std::string_view access_token)> accepts_bearer;
  // Whether the refresh token was revoked (POST /api/auth/oauth2/revoke).
  bool refresh_revoked() const;
  bool installation_revoked() const;

  // ---- Tickets, asked with a bearer token and redeemed by a product host.
  struct Ticket {
    std::string app;
    std::string organization_id;
  };
  // The ticket's app and organisation when it exists, was not redeemed yet and `verifier` is
  // the one whose challenge it was asked with; it is used up either way.
  std::optional<Ticket> redeem(std::string_view ticket, std::string_view verifier);
  // The web_session_url of a ticket reply for an app; set by FakeProductHosts.
  std::function<std::string(const std::string& app)> web_session_url;

 private:
  struct State;
  std::string host_;
  HttpServer server_;
  std::unique_ptr<State> state_;
};

class FakeProductHosts {
 public:
  // Serves every host of `hosts` on one server: the web-session hand-over at
  // "/api/mobile/v1/web-session" and the recorder's app tokens at "/api/mobile/v1/app-token".
  FakeProductHosts(FakeAccountService& account, std::vector<std::string> hosts);
  // The same two routes on a server of another fake (a product host that is also a web
  // application with an API of its own); `server` must outlive this object.
  FakeProductHosts(FakeAccountService& account, HttpServer& server);

  HttpServer& server() { return *server_; }
  void configure(base::http::ClientOptions& options) const { server_->configure(options); }
  std::vector<ServerRequest> requests(std::string_view method, std::string_view path) const {
    return server_->requests(method, path);
  }

  // The Set-Cookie values of a web-session answer from `host` (none unless set).
  std::function<std::vector<std::string>(const std::string& host)> cookies;
  // expires_in of the app tokens issued.
  std::atomic<std::uint64_t> app_token_expires_in{3600};
  // The app tokens issued, in order.
  std::vector<std::string> app_tokens() const;
  // Called with each app token as it is issued, before the reply goes out.
  std::function<void(const std::string& token)> on_app_token;

 private:
  void add_routes();

  FakeAccountService& account_;
  std::unique_ptr<HttpServer> owned_;
  HttpServer* server_;
  mutable std::mutex mutex_;
  std::vector<std::string> issued_;
};

}  // namespace test_support
