// The scripted test server: one coroutine per connection on a small io_context pool.
#include "support/http_server.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

namespace {

// Makes an awaited operation return its error code instead of throwing, so a lost connection is an
// ordinary branch in the coroutines below.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // The `<=` lets a trailing slash yield a final empty piece: "/a/b" gives {"", "a", "b"} and
  // "/a/" gives {"", "a", ""}, so "/a" and "/a/" are different routes.
  while (i <= path.size()) {
    auto j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

struct Route {
  std::string method;
  std::vector<std::string> pattern;
  Handler handler;

  bool matches(std::string_view m, const std::vector<std::string>& segments) const {
    if (method != "*" && method != m) return false;
    if (pattern.size() != segments.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
      if (pattern[i] != "*" && pattern[i] != segments[i]) return false;
    return true;
  }
};

}  // namespace

// ---- Reply

Reply Reply::json(std::uint16_t status, std::string body) {
  Reply r(status, std::move(body));
  r.header("Content-Type", "application/json");
  return r;
}

Reply Reply::text(std::uint16_t status, std::string body, std::string content_type) {
  Reply r(status, std::move(body));
  r.header("Content-Type", std::move(content_type));
  return r;
}

Reply Reply::redirect(std::uint16_t status, std::string location) {
  Reply r(status);
  r.header("Location", std::move(location));
  return r;
}

Reply Reply::drop() {
  Reply r;
  r.action = Action::Drop;
  return r;
}

Reply Reply::hang() {
  Reply r;
  r.action = Action::Hang;
  return r;
}

Reply& Reply::header(std::string name, std::string value) {
  headers.append(std::move(name), std::move(value));
  return *this;
}

Reply& Reply::after(std::chrono::milliseconds d) {
  // Waited before anything is sent, and also before a drop or a hang.
  delay = d;
  return *this;
}

Reply& Reply::body_after(std::chrono::milliseconds d) {
  // Waited between the header and the body, so a client can be tested while it waits for a body
  // already announced.
  body_delay = d;
  return *this;
}

// ---- Server

struct HttpServer::Impl {
  ServerOptions options;
  asio::io_context io;
  // Keeps `io.run()` from returning while no operation is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  // Empty means plain HTTP; `is_tls()` and `connection()` decide by it.
  std::optional<ssl::context> tls;
  std::string ca_pem;
  std::string certificate_pem;
  std::uint16_t port = 0;
  std::vector<std::thread> threads;

  // Guards the routes, the fallback, the log and the connection count. The members above it are
  // set up by the constructor before the threads start.
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<Route> routes;
  Handler fallback;
  std::vector<ServerRequest> log;
  std::size_t connections = 0;

  Reply answer(const ServerRequest& request) {
    // The handler is copied under the lock and called without it, so a handler may itself add
    // routes or read the log, and a slow one does not block other connections on the mutex.
    Handler handler;
    {
      std::lock_guard lock(mutex);
      auto segments = split_path(request.path);
      // Newest first, so a route added later replaces an earlier one that matches the same
      // request.
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (it->matches(request.method, segments)) {
          handler = it->handler;
          break;
        }
      }
      if (!handler) handler = fallback;
    }
    if (!handler) return Reply(404);
    try {
      return handler(request);
    } catch (const std::exception& e) {
      return Reply::text(500, fmt::format("handler failed: {}", e.what()));
    }
  }

  void record(const ServerRequest& request) {
    {
      std::lock_guard lock(mutex);
      // Runs before `answer()`, so a request is in the log even when its reply is dropped or
      // hangs, and a handler can already find it there.
      log.push_back(request);
    }
    arrived.notify_all();
  }

  asio::awaitable<void> wait_forever() {
    // A timer at the largest time point does not expire; the coroutine stays suspended until the
    // io_context is destroyed.
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await timer.async_wait(use_tuple);
  }

  asio::awaitable<void> pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(use_tuple);
  }

  // A template so that plain and TLS streams share one loop. It serves requests in turn until the
  // client leaves, an error occurs or a reply closes the connection.
  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, std::size_t number, std::string sni) {
    // Lives outside the loop because a read may take in bytes of the following request, which the
    // next parser has to find here.
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      // Beast limits request bodies to 1 MB by default, which larger uploads would exceed.
      parser.body_limit(512 * 1024 * 1024);
      auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, use_tuple);
      (void)n;
      if (ec) co_return;
      auto& m = parser.get();

      ServerRequest request;
      request.method = std::string(m.method_string());
      request.target = std::string(m.target());
      auto q = request.target.find('?');
      // "/a?x=1" gives path "/a" and query "x=1". Without a "?", `q` is npos and the path is the
      // whole target.
      request.path = request.target.substr(0, q);
      if (q != std::string::npos) request.query = request.target.substr(q + 1);
      for (const auto& f : m)
        request.headers.append(std::string(f.name_string()), std::string(f.value()));
      request.body = std::move(m.body());
      request.sni = sni;
      request.connection = number;
      bool keep_alive = m.keep_alive();
      record(request);

      // Called directly on an io_context thread, so a handler that blocks occupies one of the
      // pool's threads; the reply's own delays only suspend the coroutine.
      Reply reply = answer(request);
      co_await pause(reply.delay);
      if (reply.action == Reply::Action::Drop) co_return;
      if (reply.action == Reply::Action::Hang) {
        co_await wait_forever();
        co_return;
      }

      // 11 is Beast's notation for HTTP/1.1.
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), 11};
      for (const auto& h : reply.headers) res.insert(h.name, h.value);
      bool head = request.method == "HEAD";
      if (reply.chunked) {
        res.chunked(true);
      } else {
        // A test may announce a length that differs from the body. With 100 announced and 10 bytes
        // sent, the client waits for 90 more.
        res.content_length(reply.content_length.value_or(reply.body.size()));
      }
      if (!head) res.body() = reply.body;
      // A length set by hand forces a close, because the client could not tell where the next
      // reply begins; the close also ends its wait for missing bytes.
      bool close = reply.close || !keep_alive || reply.content_length.has_value();
      res.keep_alive(!close);

      bhttp::response_serializer<bhttp::string_body> serializer(res);
      // For HEAD just the header goes out, with the length set above but no body; a full write
      // would add the closing chunk to a chunked reply.
      if (head || reply.body_delay.count() > 0) {
        auto [hec, hn] = co_await bhttp::async_write_header(stream, serializer, use_tuple);
        (void)hn;
        if (hec) co_return;
        if (head) {
          if (close) co_return;
          continue;
        }
        co_await pause(reply.body_delay);
      }
      // The serializer remembers what was written, so after a separate header this sends only the
      // rest.
      auto [wec, wn] = co_await bhttp::async_write(stream, serializer, use_tuple);
      (void)wn;
      if (wec || close) co_return;
    }
  }

  asio::awaitable<void> connection(tcp::socket socket, std::size_t number) {
    // The connection is accepted but nothing is read or sent, not even the TLS handshake, so a
    // client runs into its own time-out.
    if (options.silent) {
      co_await wait_forever();
      co_return;
    }
    if (!tls) {
      beast::tcp_stream stream(std::move(socket));
      co_await serve(stream, number, "");
      close_socket(stream.socket());
      co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
    // A client that rejects the certificate may end here: its connection was counted, but no
    // request is logged.
    if (ec) co_return;
    // Null when the client sent no server name; that is recorded as an empty string.
    const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
    co_await serve(stream, number, name ? name : "");
    close_socket(beast::get_lowest_layer(stream).socket());
  }

  static void close_socket(tcp::socket& socket) {
    // Errors are ignored because the client may already have closed its side.
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) {
        // Closing the acceptor ends the loop; after other errors it goes on accepting.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      std::size_t number;
      {
        std::lock_guard lock(mutex);
        // Incremented before use, so the first connection is number 1; its requests carry that
        // number, which shows whether connections were reused.
        number = ++connections;
      }
      asio::co_spawn(io, connection(std::move(socket), number), asio::detached);
    }
  }
};

HttpServer::HttpServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  auto& s = *impl_;
  s.options = std::move(options);
  // `origin()` takes the first name, so there must be at least one.
  if (s.options.names.empty()) s.options.names.push_back("server.test");
  if (s.options.tls) {
    const TestCa& ca = s.options.ca ? *s.options.ca : TestCa::shared();
    s.ca_pem = ca.cert_pem();
    auto names = s.options.certificate_names.value_or(s.options.names);
    // Lets `local_origin()` pass name verification. Names given explicitly are used as they are,
    // so a test can present a certificate that does not fit the host.
    if (!s.options.certificate_names) names.push_back("127.0.0.1");
    auto leaf = ca.issue(names);
    s.certificate_pem = leaf.cert_pem;
    s.tls.emplace(ssl::context::tls_server);
    s.tls->use_certificate_chain(asio::buffer(leaf.chain_pem));
    s.tls->use_private_key(asio::buffer(leaf.key_pem), ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, read back below, so servers in parallel tests do not
  // collide.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.set_option(tcp::acceptor::reuse_address(true));
  s.acceptor.bind(endpoint);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  // The socket already listens at this point, so a client may connect as soon as the constructor
  // returns.
  asio::co_spawn(s.io, s.accept_loop(), asio::detached);
  for (int i = 0; i < std::max(1, s.options.threads); ++i) s.threads.emplace_back([&s] { s.io.run(); });
}

HttpServer::~HttpServer() {
  auto& s = *impl_;
  asio::post(s.io, [&s] {
    boost::system::error_code ec;
    s.acceptor.close(ec);
  });
  s.work.reset();
  // Releasing the work guard is not enough, since hanging connections still have timers pending;
  // `stop()` makes `run()` return regardless, so the joins below do not wait for them.
  s.io.stop();
  for (auto& t : s.threads) t.join();
  // The io_context's destruction closes every connection left, hanging ones included.
}

std::uint16_t HttpServer::port() const { return impl_->port; }
bool HttpServer::is_tls() const { return impl_->tls.has_value(); }

std::string HttpServer::origin() const { return origin(impl_->options.names.front()); }

// Leaves out the port: clients reach the real one through the `connect_to` entries that
// `configure()` adds. `local_origin()` is the form that needs no such mapping.
std::string HttpServer::origin(std::string_view host) const {
  return fmt::format("{}://{}", is_tls() ? "https" : "http", host);
}

std::string HttpServer::url(std::string_view path_and_query) const {
  return origin() + std::string(path_and_query);
}

std::string HttpServer::local_origin() const {
  return fmt::format("{}://127.0.0.1:{}", is_tls() ? "https" : "http", port());
}

base::http::ClientOptions HttpServer::client_options() const {
  base::http::ClientOptions options;
  configure(options);
  return options;
}

void HttpServer::configure(base::http::ClientOptions& options) const {
  // Servers sharing one CA can configure the same options in turn; its certificate is added once,
  // while each server adds its own names.
  if (is_tls() && options.extra_ca_pem.find(impl_->ca_pem) == std::string::npos)
    options.extra_ca_pem += impl_->ca_pem;
  for (const auto& name : impl_->options.names)
    options.connect_to.push_back({name, "127.0.0.1", port()});
}

const std::string& HttpServer::ca_pem() const { return impl_->ca_pem; }
const std::string& HttpServer::certificate_pem() const { return impl_->certificate_pem; }

void HttpServer::route(std::string_view method, std::string_view path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back(Route{std::string(method), split_path(path), std::move(handler)});
}

void HttpServer::route(std::string_view method, std::string_view path, Reply reply) {
  route(method, path, [reply = std::move(reply)](const ServerRequest&) { return reply; });
}

void HttpServer::route(std::string_view method, std::string_view path, std::vector<Reply> replies) {
  // Guarantees at least one reply, without which `size() - 1` below would wrap around.
  if (replies.empty()) replies.emplace_back(404);
  struct Script {
    std::mutex mutex;
    std::vector<Reply> replies;
    std::size_t next = 0;
  };
  // Shared because `answer()` copies the handler for each request; the copies must advance the
  // same position. The script has its own mutex as handlers run outside the server's lock.
  auto script = std::make_shared<Script>();
  script->replies = std::move(replies);
  route(method, path, [script](const ServerRequest&) {
    std::lock_guard lock(script->mutex);
    // The last reply repeats once the script runs out: with A and B, the requests get A, B, B and
    // so on.
    auto i = std::min(script->next, script->replies.size() - 1);
    ++script->next;
    return script->replies[i];
  });
}

void HttpServer::fallback(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

void HttpServer::clear_routes() {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.clear();
  // With the fallback gone too, requests get 404 until something is installed again. The log is
  // kept.
  impl_->fallback = nullptr;
}

std::vector<ServerRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<ServerRequest> HttpServer::requests(std::string_view method, std::string_view path) const {
  // Uses the matching rules of the routes, so "*" works here as well; the handler is not called.
  Route filter{std::string(method), split_path(path), nullptr};
  std::lock_guard lock(impl_->mutex);
  std::vector<ServerRequest> out;
  for (const auto& r : impl_->log)
    if (filter.matches(r.method, split_path(r.path))) out.push_back(r);
  return out;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log.size();
}

bool HttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Counts requests since the last `clear_log()`, and as they arrive, so the replies may still be
  // outstanding. Returns false when the time runs out first.
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

void HttpServer::clear_log() {
  std::lock_guard lock(impl_->mutex);
  // Leaves the connection count alone, so `connections()` covers the server's whole life.
  impl_->log.clear();
}

std::size_t HttpServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

}  // namespace test_support
