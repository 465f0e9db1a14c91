// An HTTP or HTTPS server inside the test process, scripted by the test: the peer that every
// client test talks to (account service, web applications, storage server...).
//
//   test_support::HttpServer server({.names = {"account.suite.test"}});
//   server.route("POST", "/api/auth/oauth2/token",
//                Reply::json(200, R"({"access_token":"a"})"));
//   server.route("GET", "/api/mobile/v1/me", {Reply(429).header("Retry-After", "0"),
//                                              Reply::json(200, "{}")});   // one after another
//   auto client = base::http::Client::create(server.client_options()).value();
//   ... client.send(Request::get(server.url("/api/mobile/v1/me"))) ...
//   EXPECT_EQ(server.requests("GET", "/api/mobile/v1/me").size(), 2u);
//
// It listens on 127.0.0.1 on an ephemeral port and runs on threads of its own, so blocking
// tests can use it as well as coroutines. With TLS (the default) it presents a certificate of
// `TestCa::shared()` (or of `ServerOptions::ca`) for its names and 127.0.0.1; clients reach
// it under those names through `client_options()`, which trusts that CA and maps the names to
// the server's port. All methods are thread-safe. The destructor closes every connection,
// hanging replies included, and joins the threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http/client.h"
#include "base/http/headers.h"
#include "support/test_ca.h"

namespace test_support {

// One request as the server received it.
struct ServerRequest {
  std::string method = {};           // "GET"
  std::string target = {};           // "/path?query" as sent
  std::string path = {};             // "/path"
  std::string query = {};            // "query" (without "?"), empty when none
  base::http::Headers headers = {};  // in order, names as sent
  std::string body = {};
  std::string sni = {};        // the server name of the TLS handshake; empty without
  std::size_t connection = 0;  // number of the connection (1, 2, ...) it came on

  std::optional<std::string_view> header(std::string_view name) const { return headers.get(name); }
};

// What the server does with one request.
struct Reply {
  enum class Action {
    Respond,  // write the reply
    Drop,     // close the connection without a byte of reply
    Hang,     // write nothing and keep the connection open until the server stops
  };

  Reply(std::uint16_t status = 200, std::string body = {}) : status(status), body(std::move(body)) {}

  static Reply json(std::uint16_t status, std::string body);
  static Reply text(std::uint16_t status, std::string body,
                    std::string content_type = "text/plain; charset=utf-8");
  // A redirect with Location; the client must not follow it.
  static Reply redirect(std::uint16_t status, std::string location);
  static Reply drop();
  static Reply hang();

  // Appends a header field (the server writes Content-Length itself, see `content_length`).
  Reply& header(std::string name, std::string value);
  // Waits before the status line.
  Reply& after(std::chrono::milliseconds delay);
  // Writes the header at once, then waits before the body.
  Reply& body_after(std::chrono::milliseconds delay);

  std::uint16_t status;
  base::http::Headers headers;
  std::string body;
  Action action = Action::Respond;
  std::chrono::milliseconds delay{0};
  std::chrono::milliseconds body_delay{0};
  // Sends the body with chunked framing instead of Content-Length.
  bool chunked = false;
  // Declares this Content-Length (instead of the body's size) and closes the connection after
  // the body: larger than the body, a reply that breaks off.
  std::optional<std::uint64_t> content_length;
  // Closes the connection after this reply (and says so with Connection: close).
  bool close = false;
};

using Handler = std::function<Reply(const ServerRequest&)>;

struct ServerOptions {
  bool tls = true;
  // The host names under which clients reach the server (first: the one of `origin()`).
  std::vector<std::string> names = {"server.test"};
  // The authority of the server's certificate; TestCa::shared() when null.
  const TestCa* ca = nullptr;
  // Names in the certificate instead of `names` and 127.0.0.1 (to present a wrong name).
  std::optional<std::vector<std::string>> certificate_names = std::nullopt;
  // Accepts connections but never reads from or writes to them (a peer that stalls in the
  // TLS handshake or never answers).
  bool silent = false;
  // Server threads.
  int threads = 2;
};

class HttpServer {
 public:
  explicit HttpServer(ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  bool is_tls() const;
  // "https://server.test" for the first name (or `host`), without port: reached through
  // `client_options()`.
  std::string origin() const;
  std::string origin(std::string_view host) const;
  // origin() followed by `path_and_query` ("/a?b").
  std::string url(std::string_view path_and_query) const;
  // "https://127.0.0.1:PORT": reachable without name mapping (the certificate names the IP).
  std::string local_origin() const;

  // Client options that trust this server's CA and connect its names to its port.
  base::http::ClientOptions client_options() const;
  // Adds the same to `options` (to reach several servers with one client).
  void configure(base::http::ClientOptions& options) const;
  // The CA certificate that a client must trust.
  const std::string& ca_pem() const;
  // The server's own (leaf) certificate, PEM; empty without TLS. For clients that pin one
  // certificate per host instead of trusting the CA.
  const std::string& certificate_pem() const;

  // ---- Script. A route matches a method ("*": any) and a path ("*" as a whole segment
  // matches any one segment: "/uploads/*/segments/*"). The route added last wins.
  void route(std::string_view method, std::string_view path, Handler handler);
  void route(std::string_view method, std::string_view path, Reply reply);
  // These replies one after another for the matching requests; the last one repeats.
  void route(std::string_view method, std::string_view path, std::vector<Reply> replies);
  // What requests that no route matches get (404 with an empty body unless set).
  void fallback(Handler handler);
  void clear_routes();

  // ---- Log of every complete request received, in order of arrival.
  std::vector<ServerRequest> requests() const;
  std::vector<ServerRequest> requests(std::string_view method, std::string_view path) const;
  std::size_t request_count() const;
  // Waits until at least `n` requests were received; false on time-out.
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear_log();
  // Connections accepted so far.
  std::size_t connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
