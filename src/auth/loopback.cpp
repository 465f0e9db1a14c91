#include "auth/loopback.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/crypto/pkce.h"
#include "base/rt/channel.h"
#include "base/rt/notify.h"
#include "base/rt/runtime.h"
#include "base/rt/select.h"
#include "base/rt/task_set.h"
#include "base/rt/timeout.h"
#include "base/text/utf8.h"
#include "base/text/whitespace.h"
#include "base/url/form.h"
#include "base/url/url.h"

namespace auth {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using base::rt::Clock;

// The literal is split after \xA9 because a hex escape takes in every hex digit that follows, and
// the next letter, "e", is one. The success page is split for the same reason.
const std::string_view kFailurePage =
    "<!doctype html><html lang=\"fr\"><meta charset=\"utf-8\"><title>Morvelin</title>"
    "<body style=\"font-family:system-ui,sans-serif;margin:3rem;line-height:1.5\">"
    "<p><strong>La connexion n'a pas abouti.</strong> Revenez \xC3\xA0 Morvelin pour "
    "r\xC3\xA9"
    "essayer.</p>"
    "<p lang=\"en\"><strong>Sign-in failed.</strong> Return to Morvelin to try again.</p>"
    "</body></html>";

const std::string_view kSuccessPage =
    "<!doctype html><html lang=\"fr\"><meta charset=\"utf-8\"><title>Morvelin</title>"
    "<body style=\"font-family:system-ui,sans-serif;margin:3rem;line-height:1.5\">"
    "<p><strong>Connexion termin\xC3\xA9"
    "e.</strong> Vous pouvez revenir \xC3\xA0 Morvelin "
    "et fermer cet onglet.</p>"
    "<p lang=\"en\"><strong>Signed in.</strong> You can return to Morvelin and close this "
    "tab.</p></body></html>";

namespace {

// ---- Binding

class LoopbackCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "loopback"; }
  // The number is ignored: this category has a single meaning, used when getaddrinfo fails, whose
  // own codes are not errno values.
  std::string message(int) const override { return "could not resolve to any address"; }
};

std::error_code errno_code(int err) { return {err, std::system_category()}; }

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

// A listening socket on the first of the resolved addresses that accepts one.
std::expected<int, std::error_code> listen_on_loopback() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The numeric flags rule out any name or service lookup, so this call does not wait for a
  // resolver. Port "0" lets the system choose a free port, which local_port reads back.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo("127.0.0.1", "0", &hints, &found) != 0 || found == nullptr)
    return std::unexpected(std::error_code(1, loopback_category()));
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);

  std::error_code last;
  for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    // SOCK_CLOEXEC keeps programs started with exec from inheriting the listening socket.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = errno_code(errno);
      continue;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // On success the caller owns the bare descriptor and has to close it.
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 128) == 0) return fd;
    // Saved before close, which may overwrite errno.
    last = errno_code(errno);
    ::close(fd);
  }
  // The list had at least one entry, so `last` holds the error of the last address tried.
  return std::unexpected(last);
}

std::expected<std::uint16_t, std::error_code> local_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(errno_code(errno));
  // The port is stored in network byte order: the bytes 0x1F 0x90 mean 8080, whatever the
  // machine's own order.
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return std::unexpected(std::make_error_code(std::errc::address_family_not_supported));
}

// ---- One connection

using Outcome = std::expected<std::string, AuthError>;

constexpr std::size_t kReadChunk = 1024;
constexpr std::size_t kHeadLimit = 8191;

// The first line of the request head, or nothing when the peer sent nothing or the read
// failed.
asio::awaitable<std::optional<std::string>> read_request_line(tcp::socket& socket) {
  std::string head;
  head.reserve(kReadChunk);
  char chunk[kReadChunk];
  for (;;) {
    auto [ec, n] =
        co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    // A peer that closes early still has its bytes used as a request; any other read error
    // discards them.
    if (ec == asio::error::eof) break;
    if (ec) co_return std::nullopt;
    head.append(chunk, n);
    // The whole head is searched each time because the blank line may be split between two reads.
    // The size is tested after appending, so with at most 8191 bytes before a last read of 1024,
    // the head never exceeds 9215 bytes.
    if (head.find("\r\n\r\n") != std::string::npos || head.size() > kHeadLimit) break;
  }
  if (head.empty()) co_return std::nullopt;
  std::string text = base::text::to_utf8_lossy(head);
  // The line ends at the first line feed, and a carriage return before it is removed. If there is
  // no line feed, everything received counts as the line.
  std::size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  co_return text;
}

// The words of `line`, split at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view line) {
  // The words are views into `line`, which must outlive them. In "GET  /a" the space at index 3
  // closes the word that began at 0, the one at 4 adds nothing, and "/a", begun at 5, is added
  // after the loop.
  std::vector<std::string_view> words;
  std::size_t start = 0, i = 0;
  bool in_word = false;
  while (i < line.size()) {
    auto d = base::text::decode_front(line.substr(i));
    // Bytes that do not decode are not white space and so stay part of a word.
    bool space = d.valid && base::text::is_white_space(d.c);
    if (space && in_word) words.push_back(line.substr(start, i - start));
    if (!space && !in_word) start = i;
    in_word = !space;
    i += d.length;
  }
  if (in_word) words.push_back(line.substr(start));
  return words;
}

// Equality that takes the same time wherever the first difference lies.
bool equal_constant_time(std::string_view a, std::string_view b) {
  // Only the position of a difference is hidden; unequal lengths return at once.
  if (a.size() != b.size()) return false;
  // Differences are gathered with OR and tested only at the end; volatile keeps the compiler from
  // leaving the loop early.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Only kSuiteCallbackPath takes the looser rule: at least one character, each from 0x21 to 0x7E,
// so "a b" fails on its space and "é" on its bytes above 0x7E. On any other path the base64url
// check alone decides.
bool code_is_acceptable(std::string_view path, std::string_view code) {
  if (path != kSuiteCallbackPath) return base::crypto::is_base64url(code, 43, 43);
  if (code.empty()) return false;
  for (unsigned char c : code)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

// Writes the whole answer and ends the sending side; failures are ignored.
asio::awaitable<void> respond(tcp::socket& socket, std::string_view status, std::string_view body) {
  // Content-Length counts bytes, as size() does, so an "é" in the page adds two.
  std::string text = fmt::format(
      "HTTP/1.1 {}\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: {}\r\n"
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
      "Connection: close\r\n"
      "\r\n"
      "{}",
      status, body.size(), body);
  // async_write does not copy the data; `text` lives in the coroutine frame until the write has
  // finished.
  co_await asio::async_write(socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// Reads one request, answers it, and says what the wait gets from it: nothing, a code or a
// refusal.
asio::awaitable<std::optional<Outcome>> handle_callback(tcp::socket& socket,
                                                        std::string_view expected_state,
                                                        std::string_view path) {
  auto line = co_await read_request_line(socket);
  // An empty result leaves the wait running. Unreadable requests like this one are dropped without
  // an answer.
  if (!line) co_return std::nullopt;
  auto words = split_words(*line);
  if (words.size() < 2) co_return std::nullopt;
  // The request target holds only a path and a query, so a fixed origin is put in front to make it
  // a full URL. The port is left out because only the path and the query are read.
  auto url = base::url::Url::parse("http://127.0.0.1" + std::string(words[1]));
  if (!url) co_return std::nullopt;

  // Browsers also ask for things like /favicon.ico; such requests get a 404 and the wait goes on.
  if (words[0] != "GET" || url->pathname() != path) {
    co_await respond(socket, "404 Not Found", "");
    co_return std::nullopt;
  }
  const std::string query = url->query().value_or("");
  const std::string state = base::url::form_lookup(query, "state").value_or("");
  // The state is checked before `error` and `code`, so a request that does not carry the expected
  // state cannot end the wait, not even as a refusal. A missing state is compared as empty text.
  if (!equal_constant_time(state, expected_state)) {
    co_await respond(socket, "400 Bad Request", kFailurePage);
    co_return std::nullopt;
  }
  // The parameter's presence is enough; its value is not used. The page goes out with status 200
  // although the sign-in failed.
  if (base::url::form_lookup(query, "error")) {
    co_await respond(socket, "200 OK", kFailurePage);
    co_return Outcome(std::unexpected(AuthError::Denied));
  }
  std::string code = base::url::form_lookup(query, "code").value_or("");
  // The state has matched by now, so an unusable code ends the wait instead of being skipped.
  if (!code_is_acceptable(path, code)) {
    co_await respond(socket, "400 Bad Request", kFailurePage);
    co_return Outcome(std::unexpected(AuthError::Rejected));
  }
  // Answered before the outcome is returned, because the wait aborts the connection tasks once it
  // has a result, which could cut the page off.
  co_await respond(socket, "200 OK", kSuccessPage);
  co_return Outcome(std::move(code));
}

// One connection's task: the whole exchange within `limit`, then its result to the wait.
asio::awaitable<void> serve_connection(tcp::socket socket,
                                       std::shared_ptr<const std::string> expected_state,
                                       std::string_view path, base::rt::Sender<Outcome> results,
                                       Clock& clock, Clock::Duration limit) {
  auto outcome =
      co_await base::rt::timeout(clock, limit, handle_callback(socket, *expected_state, path));
  // The first test covers a connection that ran out of time, the second a request that settled
  // nothing. Neither is reported to the wait.
  if (!outcome || !*outcome) co_return;
  co_await results.send(std::move(**outcome));
}

// The cancel signal as one of the wait's events; it completes only when it cancels. A dropped
// sender that does not cancel leaves the branch pending for good: a branch that completed
// without ending the wait would make the select drop a connection accepted at that moment.
asio::awaitable<void> watch_cancel(CancelReceiver& cancel, LoopbackServer::DroppedCancel dropped,
                                   base::rt::Notify& never) {
  auto signal = co_await cancel.receive();
  if (signal || dropped == LoopbackServer::DroppedCancel::Cancels) co_return;
  // Nothing notifies `never`, so this branch stays suspended until the select drops it.
  co_await never.notified();
}

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_one(
    tcp::acceptor& acceptor, asio::any_io_executor socket_executor) {
  // The accepted socket is bound to the given executor, not the acceptor's, and as_tuple returns
  // an accept error as a value instead of throwing it.
  co_return co_await acceptor.async_accept(socket_executor, asio::as_tuple(asio::use_awaitable));
}

}  // namespace

const std::error_category& loopback_category() {
  // Error categories are compared by address, so there must be exactly one instance.
  static const LoopbackCategory category;
  return category;
}

std::expected<LoopbackServer, std::error_code> LoopbackServer::bind() {
  auto fd = listen_on_loopback();
  if (!fd) return std::unexpected(fd.error());
  auto port = local_port(*fd);
  if (!port) {
    ::close(*fd);
    return std::unexpected(port.error());
  }
  // From here the server object owns the descriptor; until now it had no owner, hence the close by
  // hand on the failure path above.
  return LoopbackServer(*fd, *port, kRecorderCallbackPath);
}

std::expected<LoopbackServer, std::error_code> LoopbackServer::mobile() {
  auto server = bind();
  if (server) {
    // The socket is the same as from `bind`; only the path, and with it the rule for codes, and
    // the meaning of a dropped cancel sender differ.
    server->path_ = kSuiteCallbackPath;
    server->dropped_cancel_ = DroppedCancel::Cancels;
  }
  return server;
}

LoopbackServer::LoopbackServer(LoopbackServer&& other) noexcept
    : fd_(other.release_fd()),
      port_(other.port_),
      path_(other.path_),
      dropped_cancel_(other.dropped_cancel_),
      limits_(other.limits_) {}

LoopbackServer& LoopbackServer::operator=(LoopbackServer&& other) noexcept {
  // Without this test, assigning a server to itself would close its own socket.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release_fd();
    port_ = other.port_;
    path_ = other.path_;
    dropped_cancel_ = other.dropped_cancel_;
    limits_ = other.limits_;
  }
  return *this;
}

LoopbackServer::~LoopbackServer() {
  if (fd_ >= 0) ::close(fd_);
}

std::string LoopbackServer::redirect_uri() const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path_);
}

asio::awaitable<std::expected<std::string, AuthError>> LoopbackServer::wait_for_code(
    LoopbackServer server, std::string expected_state, Clock::Duration limit, CancelReceiver cancel) {
  base::rt::Runtime* runtime = base::rt::Runtime::current();
  if (runtime == nullptr) std::abort();  // a wait outside the runtime is a programming fault
  const Limits limits = server.limits_;
  Clock& clock = limits.clock ? *limits.clock : base::rt::system_clock();
  // Fixed once for the whole wait, so stray connections and further rounds of the loop do not
  // extend it.
  const Clock::Instant deadline = clock.now() + limit;

  tcp::acceptor acceptor(co_await asio::this_coro::executor);
  // The descriptor leaves the server before the acceptor takes it, so only one of them can close
  // it. If assign fails, neither owns it and it is closed here.
  const int fd = server.release_fd();
  if (fd < 0) co_return std::unexpected(AuthError::Local);  // a moved-from server
  boost::system::error_code assign_error;
  acceptor.assign(tcp::v4(), fd, assign_error);
  if (assign_error) {
    ::close(fd);
    co_return std::unexpected(AuthError::Local);
  }

  auto state = std::make_shared<const std::string>(std::move(expected_state));
  // One outcome is enough: the first one received ends the loop.
  auto [results_tx, results_rx] = base::rt::channel<Outcome>(1);
  base::rt::TaskSet handlers(*runtime);
  base::rt::Notify never;
  std::optional<Outcome> result;

  while (!result) {
    // The event's index is the branch's position in this call, so the order here and the cases
    // below must change together. Every round starts all four branches anew.
    auto event = co_await base::rt::select(
        clock.sleep_until(deadline), watch_cancel(cancel, server.dropped_cancel_, never),
        results_rx.receive(), accept_one(acceptor, runtime->executor()));
    switch (event.index()) {
      case 0: result = std::unexpected(AuthError::Timeout); break;
      case 1: result = std::unexpected(AuthError::Cancelled); break;
      case 2:
        // The wait keeps a sender of its own, so the channel cannot have ended.
        if (auto& message = std::get<2>(event)) result = std::move(*message);
        break;
      case 3: {
        auto& [error, socket] = std::get<3>(event);
        if (error) {
          // A lasting error, such as running out of descriptors, would otherwise make the loop
          // spin.
          co_await clock.sleep(limits.accept_retry);
          break;
        }
        // Above the limit the new connection is closed without an answer, and those already
        // running carry on.
        if (handlers.size() >= limits.max_connections) {
          boost::system::error_code ignored;
          socket.close(ignored);
          break;
        }
        handlers.spawn(serve_connection(std::move(socket), state, server.path_, results_tx, clock,
                                        limits.per_connection));
        break;
      }
    }
  }

  // Every way out of the loop passes here. The tasks are told to stop, the channel and the
  // listening socket are closed, and join_all then waits, so no connection's task outlives the
  // wait or the clock reference it uses.
  handlers.abort_all();
  results_rx.close();
  boost::system::error_code ignored;
  acceptor.close(ignored);
  co_await handlers.join_all();
  co_return std::move(*result);
}

}  // namespace auth
