// The loopback server driven over plain sockets, the way a browser (or any other local
// program) reaches it.
#include "auth/loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "base/rt/runtime.h"

namespace {

using auth::AuthError;
using auth::LoopbackServer;
using namespace std::chrono_literals;

// The state that every wait begun by start expects. Its character at index 5 is 'f', which the
// decoding case further down writes as %66, so a new text here must keep that letter in that
// place.
const std::string kState = "s7Jq0fQyR2mZ1xV9bN4cT8uW3eA6hL5kP0oI2dG7yEw";  // 43 characters
// A code of the one length these tests show the recorder's server accepting. The 42 and 44
// character cases are cut or extended from it.
const std::string kCode = "Cq3mX8vB1nZ4lK7jH0gF5dS2aP9oI6uY3tR8eW1qA4z";   // 43 characters

// A client socket connected to the server's port. Reads give up after 5 s.
class Client {
 public:
  // A failed connect is kept in connected_ and not reported here, because listener_closed takes
  // the refusal as its answer.
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With this receive timeout a server that never closes shows up as EAGAIN in read_to_end,
    // where a plain recv would hang the whole test run.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the handshake for a listening socket by itself, so success here does
    // not yet mean that the server has accepted the connection.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { close(); }

  bool connected() const { return connected_; }
  // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
  // connection into an error where SIGPIPE would kill the process. The error is dropped, since the
  // server may answer and close before a long request is fully sent.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void end_sending() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    // Resetting fd_ makes a second call harmless: a test may close a client early, and the
    // destructor then must not close a descriptor number that has been reused since.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Everything the server sends until it closes; nullopt when it did not close within 5 s.
  std::optional<std::string> read_to_end() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close by the server; a timeout and a reset both come back negative and
      // are told apart by errno.
      if (n == 0) return out;
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
        return out;  // reset by the server: what arrived before counts
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// One request on a connection of its own: the server's whole answer ("" when it closed
// without one).
std::string ask(std::uint16_t port, std::string_view request) {
  Client c(port);
  EXPECT_TRUE(c.connected());
  c.send(request);
  // Only the sending half ends, so the answer can still be read. The server learns that no more
  // bytes follow, which matters for the empty request: its connection limit is 10 s by default,
  // but the client gives up reading after 5 s.
  c.end_sending();
  auto answer = c.read_to_end();
  EXPECT_TRUE(answer.has_value()) << "the server did not close the connection";
  // The substitute text differs from "", so a connection left open cannot pass for one closed
  // without an answer.
  return answer.value_or("<no close>");
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// An empty answer gives "", which the case tables use to mean closed without an answer. Without a
// line break the whole text comes back.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string body_of(const std::string& answer) {
  auto at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

// Both values go in unescaped, so a caller can pass an escape such as %3D and have the server
// decode it.
std::string callback(std::string_view state, std::string_view code) {
  return "/callback?state=" + std::string(state) + "&code=" + std::string(code);
}

// Holds one wait at a time. start replaces port_, cancel_ and wait_, so a test that starts several
// waits collects each result before the next start.
class LoopbackTest : public ::testing::Test {
 protected:
  using Result = std::expected<std::string, AuthError>;

  // Starts the wait of `server` (by default the recorder's) and keeps the cancel sender.
  void start(std::optional<LoopbackServer> server = std::nullopt,
             std::chrono::steady_clock::duration limit = 300s) {
    if (!server) server.emplace(LoopbackServer::bind().value());
    // The port has to be read before the server is moved into the wait.
    port_ = server->port();
    auto [tx, rx] = base::rt::oneshot<std::monostate>();
    // The sender must outlive this function. Dropped here, it would cancel a suite wait at once.
    cancel_ = std::move(tx);
    wait_ = rt_.spawn(LoopbackServer::wait_for_code(std::move(*server), kState, limit, std::move(rx)));
  }

  Result result() {
    // Two layers of result: the outer one tells whether the task could be joined, the inner one is
    // the wait's own. A failed join is turned into Local, an outcome that no test here expects.
    auto r = wait_.join_blocking();
    EXPECT_TRUE(r.has_value());
    return r.value_or(std::unexpected(AuthError::Local));
  }

  // Meaningful only after result() has returned, because the listening socket is open for as long
  // as the wait runs.
  bool listener_closed() {
    Client c(port_);
    return !c.connected();
  }

  // Declared first, so it is destroyed last, after the cancel sender and the join handle.
  base::rt::Runtime rt_{{.worker_threads = 2}};
  std::uint16_t port_ = 0;
  auth::CancelSender cancel_;
  base::rt::JoinHandle<Result> wait_;
};

TEST_F(LoopbackTest, binds_on_loopback_with_the_two_paths) {
  auto recorder = LoopbackServer::bind().value();
  auto suite = LoopbackServer::mobile().value();
  EXPECT_NE(recorder.port(), 0);
  // Both servers are alive at this point, so the system cannot have given them the same port.
  EXPECT_NE(recorder.port(), suite.port());
  EXPECT_EQ(recorder.redirect_uri(),
            "http://127.0.0.1:" + std::to_string(recorder.port()) + "/callback");
  EXPECT_EQ(suite.redirect_uri(),
            "http://127.0.0.1:" + std::to_string(suite.port()) + "/mobile/callback");
}

TEST_F(LoopbackTest, foreign_malformed_and_stale_requests_leave_the_wait_running) {
  start();
  // The padding alone, 12000 bytes, exceeds the 9215 byte bound on a request head, so the server
  // has to decide without having seen the blank line.
  const std::string huge_head = "GET /favicon.ico HTTP/1.1\r\nX-Padding: " + std::string(12000, 'a') +
                                "\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string status;  // "" : closed without an answer
  };
  // Three groups: a wrong method or path gets 404 with no body, the right path without the right
  // state gets 400 with the failure page, and a request line that cannot be used gets no answer.
  // The first wrong state keeps the full 43 characters and differs only in its first one, so the
  // length alone cannot give it away.
  const std::vector<Case> cases = {
      {"the browser's icon request", get("/favicon.ico"), "HTTP/1.1 404 Not Found"},
      {"lower-case method", "get " + callback(kState, kCode) + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found"},
      {"POST", "POST " + callback(kState, kCode) + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"the suite's path", get("/mobile/callback?state=" + kState + "&code=" + kCode),
       "HTTP/1.1 404 Not Found"},
      {"a trailing slash", get("/callback/?state=" + kState + "&code=" + kCode),
       "HTTP/1.1 404 Not Found"},
      {"a wrong state", get(callback("x" + kState.substr(1), kCode)), "HTTP/1.1 400 Bad Request"},
      {"a state one byte short", get(callback(kState.substr(1), kCode)), "HTTP/1.1 400 Bad Request"},
      {"no state", get("/callback?code=" + kCode), "HTTP/1.1 400 Bad Request"},
      {"an error with a wrong state", get("/callback?state=nope&error=access_denied"),
       "HTTP/1.1 400 Bad Request"},
      {"one word", "GET\r\n\r\n", ""},
      {"an empty line", "\r\n\r\n", ""},
      {"nothing at all", "", ""},
      {"a target that is no address", "GET :99999/callback HTTP/1.1\r\n\r\n", ""},
      {"a head over 8 KiB without its end", huge_head, "HTTP/1.1 404 Not Found"},
      {"invalid UTF-8 in the line", "GET /callback\xFF?state=x HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    std::string answer = ask(port_, c.request);
    EXPECT_EQ(status_line(answer), c.status) << c.what;
    if (c.status == "HTTP/1.1 404 Not Found") {
      EXPECT_EQ(body_of(answer), "") << c.what;
    } else if (c.status == "HTTP/1.1 400 Bad Request") {
      EXPECT_EQ(body_of(answer), auth::kFailurePage) << c.what;
    }
    // One wait serves the whole table, so this is checked after each case to name the request that
    // ended it.
    EXPECT_FALSE(wait_.is_finished()) << c.what;
  }
  // A real callback at the end proves that the wait was still able to finish, and not merely still
  // running.
  std::string answer = ask(port_, get(callback(kState, kCode)));
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(result(), Result(kCode));
  EXPECT_TRUE(listener_closed());
}

TEST_F(LoopbackTest, answers_with_the_fixed_headers_and_pages) {
  // Pins the page sizes in bytes. An edit to a page must change these numbers and the lengths
  // expected below.
  EXPECT_EQ(auth::kFailurePage.size(), 336u);
  EXPECT_EQ(auth::kSuccessPage.size(), 354u);
  start();
  const std::string headers =
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: {}\r\n"
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
      "Connection: close\r\n\r\n";
  // Puts the body length in place of the "{}" mark, for example "Content-Length: 336" for the
  // failure page. Whole answers are compared, so the order of the headers counts too.
  auto with_length = [&](std::size_t n) {
    std::string h = headers;
    h.replace(h.find("{}"), 2, std::to_string(n));
    return h;
  };
  EXPECT_EQ(ask(port_, get("/nothing")), "HTTP/1.1 404 Not Found\r\n" + with_length(0));
  EXPECT_EQ(ask(port_, get(callback("bad", kCode))),
            "HTTP/1.1 400 Bad Request\r\n" + with_length(336) + std::string(auth::kFailurePage));
  // Must be the last request, because the right state ends the wait and closes the server.
  EXPECT_EQ(ask(port_, get(callback(kState, kCode))),
            "HTTP/1.1 200 OK\r\n" + with_length(354) + std::string(auth::kSuccessPage));
  EXPECT_EQ(result(), Result(kCode));
}

TEST_F(LoopbackTest, the_first_request_with_the_right_state_decides) {
  const std::string code42 = kCode.substr(1);
  struct Case {
    const char* what;
    bool suite;
    std::string target;
    std::string status;
    std::string page;
    Result outcome;
  };
  const std::string ok = "HTTP/1.1 200 OK", bad = "HTTP/1.1 400 Bad Request";
  const std::string fail_page(auth::kFailurePage), success_page(auth::kSuccessPage);
  // Every target carries the right state, so each one ends its wait, even when the answer is 400.
  // An error parameter wins over a valid code, even when it is empty. The padding case decodes to
  // 42 characters plus "=", which is 43, so it is refused for the character and not for the
  // length.
  const std::vector<Case> cases = {
      {"a valid code", false, callback(kState, kCode), ok, success_page, kCode},
      {"parameters in another order, escapes decoded", false,
       "/callback?x=1&code=" + kCode + "&state=" + kState.substr(0, 5) + "%66" + kState.substr(6), ok,
       success_page, Result(kCode)},
      {"the first of two codes", false, callback(kState, kCode) + "&code=other", ok, success_page,
       kCode},
      {"an error", false, "/callback?state=" + kState + "&error=access_denied", ok, fail_page,
       std::unexpected(AuthError::Denied)},
      {"an empty error", false, "/callback?state=" + kState + "&error=&code=" + kCode, ok, fail_page,
       std::unexpected(AuthError::Denied)},
      {"no code", false, "/callback?state=" + kState, bad, fail_page,
       std::unexpected(AuthError::Rejected)},
      {"42 characters", false, callback(kState, code42), bad, fail_page,
       std::unexpected(AuthError::Rejected)},
      {"44 characters", false, callback(kState, kCode + "A"), bad, fail_page,
       std::unexpected(AuthError::Rejected)},
      {"a padding sign", false, callback(kState, code42 + "%3D"), bad, fail_page,
       std::unexpected(AuthError::Rejected)},
      {"suite: any visible ASCII", true, "/mobile/callback?state=" + kState + "&code=a.b~c%21", ok,
       success_page, Result("a.b~c!")},
      {"suite: a space as +", true, "/mobile/callback?state=" + kState + "&code=a+b", bad, fail_page,
       std::unexpected(AuthError::Rejected)},
      {"suite: a space as %20", true, "/mobile/callback?state=" + kState + "&code=a%20b", bad, fail_page,
       std::unexpected(AuthError::Rejected)},
      {"suite: an empty code", true, "/mobile/callback?state=" + kState + "&code=", bad, fail_page,
       std::unexpected(AuthError::Rejected)},
  };
  for (const auto& c : cases) {
    // The previous wait has closed its server, so each case needs a new one.
    start(c.suite ? LoopbackServer::mobile().value() : LoopbackServer::bind().value());
    std::string answer = ask(port_, get(c.target));
    EXPECT_EQ(status_line(answer), c.status) << c.what;
    EXPECT_EQ(body_of(answer), c.page) << c.what;
    EXPECT_EQ(result(), c.outcome) << c.what;
    EXPECT_TRUE(listener_closed()) << c.what;
  }
}

TEST_F(LoopbackTest, a_seventeenth_connection_is_closed_unanswered) {
  start();
  std::vector<std::unique_ptr<Client>> idle;
  // Sixteen is the default max_connections. These clients send nothing, so each holds its slot
  // until it goes away or reaches its time limit.
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(idle.back()->connected());
  }
  Client seventeenth(port_);
  // Connecting still succeeds, because the handshake happens before the server applies its limit.
  // The refusal shows only as a close without an answer.
  ASSERT_TRUE(seventeenth.connected());
  EXPECT_EQ(seventeenth.read_to_end(), std::optional<std::string>(""));

  // One slot comes free when its client goes away; a callback then gets through.
  idle.front()->close();
  std::string answer;
  // The server notices the closed client in its own time, and until then the callback is turned
  // away with an empty answer. 200 attempts with 10 ms pauses allow about 2 s of waiting.
  for (int attempt = 0; attempt < 200 && answer.empty(); ++attempt) {
    answer = ask(port_, get(callback(kState, kCode)));
    if (answer.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(result(), Result(kCode));
  // The end of the wait closes the connections still open, without an answer.
  EXPECT_EQ(idle.back()->read_to_end(), std::optional<std::string>(""));
}

TEST_F(LoopbackTest, a_client_too_slow_is_cut_off_without_disturbing_the_wait) {
  auto server = LoopbackServer::bind().value();
  // Far below the client's 5 s read timeout, so a missing cut-off shows up as nullopt.
  server.set_limits({.per_connection = 200ms});
  start(std::move(server));
  Client silent(port_);
  Client partial(port_);
  // State and code are right but the blank line that ends the head is missing, so the server must
  // not act on them. The sending side stays open, which leaves the time limit as the reason for
  // the close.
  partial.send("GET " + callback(kState, kCode) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_EQ(silent.read_to_end(), std::optional<std::string>(""));
  EXPECT_EQ(partial.read_to_end(), std::optional<std::string>(""));
  EXPECT_FALSE(wait_.is_finished());
  EXPECT_EQ(status_line(ask(port_, get(callback(kState, kCode)))), "HTTP/1.1 200 OK");
  EXPECT_EQ(result(), Result(kCode));
}

TEST_F(LoopbackTest, ends_at_the_time_limit) {
  // The server's limits hold a pointer to this clock, so it must outlive the wait; result() below
  // joins the wait before the clock goes.
  base::rt::ManualClock clock;
  auto server = LoopbackServer::bind().value();
  server.set_limits({.clock = &clock});
  start(std::move(server), 300s);
  // Time may move only once the wait is asleep on this clock. Advanced earlier, the 299 s could
  // pass before the deadline was set.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(299s);
  EXPECT_EQ(status_line(ask(port_, get("/favicon.ico"))), "HTTP/1.1 404 Not Found");
  EXPECT_FALSE(wait_.is_finished());
  // 299 s plus 1 s reaches the 300 s limit exactly, which is enough to end the wait.
  clock.advance(1s);
  EXPECT_EQ(result(), Result(std::unexpected(AuthError::Timeout)));
  EXPECT_TRUE(listener_closed());
}

TEST_F(LoopbackTest, a_sent_cancel_ends_the_wait_and_closes_the_server) {
  start();
  Client waiting(port_);
  // This client connected after `waiting`, so an answer to it shows that the server had got past
  // the earlier connection before the cancel is sent.
  ASSERT_EQ(status_line(ask(port_, get("/favicon.ico"))), "HTTP/1.1 404 Not Found");
  cancel_.send({});
  EXPECT_EQ(result(), Result(std::unexpected(AuthError::Cancelled)));
  EXPECT_TRUE(listener_closed());
  EXPECT_EQ(waiting.read_to_end(), std::optional<std::string>(""));
}

TEST_F(LoopbackTest, a_dropped_cancel_sender_cancels_only_the_suite_wait) {
  start(LoopbackServer::bind().value());
  // Assigning an empty sender destroys the one held, which drops it without a value being sent.
  cancel_ = {};
  EXPECT_EQ(status_line(ask(port_, get("/favicon.ico"))), "HTTP/1.1 404 Not Found");
  EXPECT_FALSE(wait_.is_finished());
  EXPECT_EQ(status_line(ask(port_, get(callback(kState, kCode)))), "HTTP/1.1 200 OK");
  EXPECT_EQ(result(), Result(kCode));

  // The same drop on the suite's server ends the wait with no request at all.
  start(LoopbackServer::mobile().value());
  cancel_ = {};
  EXPECT_EQ(result(), Result(std::unexpected(AuthError::Cancelled)));
}

}  // namespace
