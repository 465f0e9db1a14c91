// The HTTP/1.1 client of every module that talks to a server: Boost.Beast over TLS.
//
//   ClientOptions o;
//   o.user_agent = "lorvek-desktop/1.0.11 (macos)";
//   o.https_only = true;
//   o.connect_timeout = std::chrono::seconds(15);
//   o.total_timeout = std::chrono::seconds(120);
//   auto client = Client::create(std::move(o));        // once; copies share one pool
//   ...
//   auto reply = co_await client->send(Request::get(url));   // in a coroutine
//
// What it promises:
// - Redirects are never followed: a 3xx reply is given back as it came.
// - TLS always verifies the peer's chain against the system's trust store (plus, in tests,
//   the extra authorities of the options), sends SNI for host names and checks that the
//   certificate names the host of the address. There is no way to turn this off.
// - Every exchange has a connect time-out (resolve, TCP connect and TLS handshake) and a total
//   time-out (from the start until the whole body has been read); a request may replace the
//   total one. The reply's body is read whole, up to `max_body_bytes`.
// - A reply whose header arrived but whose body then broke (cut off, over the cap, too slow)
//   is a transport failure, unless the caller asks for it with `BodyFailure::InReply`: it then
//   comes back with its status, its header fields and `Response::body_error`, for callers that
//   decide by the status and read an error reply's body only when there is one.
// - Failures are values (`TransportError`); nothing throws. Sensitive header values (and
//   Authorization, Cookie, Set-Cookie always) appear in no log and no error text.
// - Idle keep-alive connections are kept per host for reuse by the copies of one client (and
//   only by them), for at most `idle_timeout`. A reused connection that turns out closed before
//   any byte of the reply arrived is replaced once, for requests whose method is idempotent.
//
// Threads: `send` runs on the executor of the awaiting coroutine (the runtime's thread pool);
// a client may be used from several coroutines and threads at once. Cancelling the awaiting
// coroutine (for example by `||` with a timer) ends the exchange with kind `cancelled`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http/error.h"
#include "base/http/headers.h"
#include "base/http/request.h"
#include "base/http/response.h"

namespace base::http {

// Connect to `address`:`port` whenever a request names `host` (any port), while keeping
// `host` for the Host field, SNI and the certificate check. For tests that reach fake hosts
// such as "account.suite.test" on a loopback server.
struct ConnectTo {
  std::string host = {};
  std::string address = {};  // a numeric IPv4 or IPv6 address: "127.0.0.1"
  std::uint16_t port = 0;
};

// What `Client::send` gives for a reply whose header arrived whole and whose body then failed.
enum class BodyFailure {
  TransportError,  // the exchange fails with the body's TransportError (what `send` does)
  InReply,         // the reply, with an empty body and `Response::body_error` set
};

struct ClientOptions {
  // Sent as User-Agent with every request; none when empty.
  std::string user_agent = {};
  // Sent with every request, after User-Agent; a request's own field of the same name wins.
  Headers default_headers = {};
  // Refuse every address whose scheme is not https (kind https_required, nothing sent).
  bool https_only = false;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds total_timeout = std::chrono::seconds(60);
  // The largest reply body accepted; a larger one fails with kind body_too_large.
  std::size_t max_body_bytes = 32 * 1024 * 1024;
  // How long an idle connection is kept for reuse; zero turns reuse off.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);

  // ---- For tests only.
  // PEM certificates trusted in addition to the system's store (a test server's CA).
  std::string extra_ca_pem = {};
  std::vector<ConnectTo> connect_to = {};
};

class Client {
 public:
  // Builds the TLS context and checks the options. Fails (kind tls) when `extra_ca_pem`
  // cannot be loaded, (kind invalid_request) when a default header or the user agent cannot be
  // written, (kind invalid_url) for a bad `connect_to` address. The system's trust store is
  // read at the first https connection of the process, on the thread that makes it, and shared
  // by every client; a store that cannot be read fails that connection (kind tls).
  static std::expected<Client, TransportError> create(ClientOptions options = {});

  // Sends one request and reads its whole reply. Any status is a reply; only the failures
  // listed in `TransportErrorKind` are errors.
  boost::asio::awaitable<std::expected<Response, TransportError>> send(Request request) const;
  // The same, with the choice of what a body that breaks after a whole header gives. A
  // cancelled exchange is a TransportError (kind cancelled) either way.
  boost::asio::awaitable<std::expected<Response, TransportError>> send(
      Request request, BodyFailure on_body_failure) const;

  const ClientOptions& options() const;

  // Closes the idle connections kept for reuse by this client and its copies.
  void close_idle() const;

  struct Impl;

 private:
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace base::http
