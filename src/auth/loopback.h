// The loopback server that ends a browser sign-in: the browser is redirected to
// http://127.0.0.1:<port><path>?state=…&code=…, and the sign-in waiting here gets the code.
//
//   auto server = auth::LoopbackServer::bind();             // the recorder's, path "/callback"
//   if (!server) return std::unexpected(AuthError::Local);
//   open_in_browser(start_page(server->redirect_uri(), state));
//   auto code = co_await auth::LoopbackServer::wait_for_code(std::move(*server), state,
//                                                            std::chrono::seconds(300),
//                                                            std::move(cancel_receiver));
//
// The server listens on 127.0.0.1 only, on a port the system picks. It answers GET on its one
// path; a redirect whose `state` differs from the expected one is answered "400 Bad Request"
// and the wait goes on, so that a stray or hostile local request cannot end the sign-in.
// Everything it holds is bounded: at most 16 connections at a time, each for at most 10 s,
// each with a request head of at most 9215 bytes. The wait must run on a base::rt::Runtime.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "auth/error.h"
#include "base/rt/clock.h"
#include "base/rt/oneshot.h"

namespace auth {

// The cancel signal of a sign-in: a value sent on the sender cancels the wait.
using CancelSender = base::rt::OneshotSender<std::monostate>;
using CancelReceiver = base::rt::OneshotReceiver<std::monostate>;

inline constexpr std::string_view kRecorderCallbackPath = "/callback";
inline constexpr std::string_view kSuiteCallbackPath = "/mobile/callback";

// The pages shown in the browser at the end of a sign-in (UTF-8, French then English).
extern const std::string_view kFailurePage;
extern const std::string_view kSuccessPage;

class LoopbackServer {
 public:
  // What a cancel sender dropped without sending does to the wait.
  enum class DroppedCancel {
    KeepsWaiting,  // the wait goes on to its other ends (the recorder's sign-in)
    Cancels,       // the same as a sent value (the suite's sign-in)
  };

  // The bounds of one wait. The defaults are the server's; tests shorten them.
  struct Limits {
    std::size_t max_connections = 16;
    base::rt::Clock::Duration per_connection = std::chrono::seconds(10);
    base::rt::Clock::Duration accept_retry = std::chrono::milliseconds(50);
    // The clock of the deadline, the per-connection limit and the accept pause; null: the
    // system clock.
    base::rt::Clock* clock = nullptr;
  };

  // The recorder's server: path "/callback", a dropped cancel sender keeps it waiting.
  static std::expected<LoopbackServer, std::error_code> bind();
  // The suite's server: path "/mobile/callback", a dropped cancel sender cancels.
  static std::expected<LoopbackServer, std::error_code> mobile();

  LoopbackServer(LoopbackServer&& other) noexcept;
  LoopbackServer& operator=(LoopbackServer&& other) noexcept;
  ~LoopbackServer();  // closes the listening socket if no wait took it

  std::uint16_t port() const { return port_; }
  std::string_view path() const { return path_; }
  // "http://127.0.0.1:<port><path>".
  std::string redirect_uri() const;

  void set_dropped_cancel(DroppedCancel d) { dropped_cancel_ = d; }
  void set_limits(const Limits& limits) { limits_ = limits; }

  // Serves the browser until the first of: a request on the path with the right `state`
  // (its code, AuthError::Denied for an `error` parameter, AuthError::Rejected for a code
  // that breaks this server's rule), the time limit (AuthError::Timeout), the cancel signal
  // (AuthError::Cancelled). Consumes the server: the listening socket and every connection
  // still open are closed when it returns. Must run on a base::rt::Runtime.
  static boost::asio::awaitable<std::expected<std::string, AuthError>> wait_for_code(
      LoopbackServer server, std::string expected_state, base::rt::Clock::Duration limit,
      CancelReceiver cancel);

 private:
  LoopbackServer(int fd, std::uint16_t port, std::string_view path)
      : fd_(fd), port_(port), path_(path) {}
  int release_fd() { return std::exchange(fd_, -1); }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::string_view path_;  // one of the two static paths
  DroppedCancel dropped_cancel_ = DroppedCancel::KeepsWaiting;
  Limits limits_;
};

// The error text of a bind that found no address to try.
const std::error_category& loopback_category();

}  // namespace auth
