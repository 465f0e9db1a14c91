// The client's exchange: address check, connection (pooled or new: resolve, TCP, TLS), one
// request written and one reply read, each phase under the deadline of its time-out.
//
// The connection's time-outs ride on beast::tcp_stream's expiry, which closes the socket when it
// passes; the exchange on a connection is raced against one timer for its whole deadline, and
// name resolution, which Asio cannot interrupt, against a timer too. Idle connections
// wait in a pool that belongs to the execution context they were made on (an Asio service),
// so that they are closed with it even when a client outlives it.
#include "base/http/client.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "base/log/log.h"
#include "base/url/url.h"

namespace base::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;
using Expected = std::expected<Response, TransportError>;

namespace {

// Makes each awaited operation complete with a tuple that starts with its error code, so a network
// failure arrives as a value to test and not as an exception.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// 64 KiB, set on each reply parser; a longer header section ends the exchange with a Protocol
// error.
constexpr std::size_t kHeaderLimit = 64 * 1024;
// Counted per client and per pool key within one execution context, so two clients talking to the
// same host do not use up each other's places.
constexpr std::size_t kIdlePerHost = 4;

std::shared_ptr<spdlog::logger> logger() {
  static const auto log = base::log::logger("base::http");
  return log;
}

TransportError fail(TransportErrorKind kind, std::string text) {
  return TransportError{kind, std::move(text)};
}

// ---- Addresses

struct Address {
  bool tls = false;
  std::string host;  // for connecting, SNI and the certificate: "example.com", "::1"
  bool host_is_ip = false;
  std::uint16_t port = 0;
  std::string host_field;  // the Host field: "example.com:8443", "[::1]"
  std::string target;      // "/path?query"
  std::string shown;       // "https://example.com:8443/path", for the log (no query)

  std::string pool_key() const { return fmt::format("{}://{}:{}", tls ? "https" : "http", host, port); }
};

// Checks the scheme, the host and the absence of credentials before filling in the Address, so the
// connecting code can rely on a non-empty host and on http or https as the scheme.
std::expected<Address, TransportError> parse_address(std::string_view text, bool https_only) {
  auto url = base::url::Url::parse(text);
  if (!url) return std::unexpected(fail(TransportErrorKind::InvalidUrl, "adresse invalide"));
  const auto& scheme = url->scheme();
  if (https_only && scheme != "https")
    return std::unexpected(
        fail(TransportErrorKind::HttpsRequired, "seules les adresses https sont permises"));
  if (scheme != "https" && scheme != "http")
    return std::unexpected(
        fail(TransportErrorKind::InvalidUrl, fmt::format("schéma non pris en charge : {}", scheme)));
  if (url->hostname().empty())
    return std::unexpected(fail(TransportErrorKind::InvalidUrl, "adresse sans hôte"));
  if (url->has_credentials())
    return std::unexpected(fail(TransportErrorKind::InvalidUrl, "adresse avec identifiants refusée"));

  Address a;
  a.tls = scheme == "https";
  a.host = url->hostname();
  // "[::1]" becomes "::1" here because make_address and the certificate check take the bare
  // address; host_field keeps the brackets that the Host field needs.
  if (a.host.size() > 2 && a.host.front() == '[' && a.host.back() == ']')
    a.host = a.host.substr(1, a.host.size() - 2);
  error_code ec;
  asio::ip::make_address(a.host, ec);
  // The host counts as an IP address exactly when it parses as one. That choice later decides
  // whether the name is resolved, whether SNI is sent and how the certificate is matched.
  a.host_is_ip = !ec;
  a.port = url->port_or_default().value_or(a.tls ? 443 : 80);
  a.host_field = url->host();
  a.target = url->pathname();
  if (a.target.empty()) a.target = "/";
  if (url->query()) a.target += "?" + *url->query();
  a.shown = fmt::format("{}://{}{}", scheme, a.host_field, url->pathname());
  return a;
}

// ---- Header checks

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61). The neighbours
  // stay outside the range: '@' becomes '`', just below 'a', and '[' becomes '{', just above 'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

bool valid_value(std::string_view value) {
  // The explicit length 3 keeps the NUL in the searched set; built from the literal alone, the
  // view would stop before it. A CR or LF let through would end the field and let the value start
  // another one.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Gives nothing when the field may be sent. The error text names the field but leaves out its
// value, which may be a credential.
std::optional<TransportError> check_field(std::string_view name, std::string_view value) {
  if (!valid_name(name)) return fail(TransportErrorKind::InvalidRequest, "nom d'en-tête invalide");
  if (!valid_value(value))
    return fail(TransportErrorKind::InvalidRequest, fmt::format("valeur d'en-tête invalide : {}", name));
  return std::nullopt;
}

// ---- Connections

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One connection with what must travel with it: the bytes already read from the stream but not yet
// parsed, and the key it is pooled under. It is held by unique_ptr, so references to the stream
// stay valid when ownership moves.
struct Connection {
  std::variant<PlainStream, TlsStream> stream;
  beast::flat_buffer buffer;
  std::string key;

  template <class S>
  Connection(S&& s, std::string k) : stream(std::forward<S>(s)), key(std::move(k)) {}

  // Reaches the TCP stream under either variant, for the socket and for the expiry, which both
  // live at that layer.
  beast::tcp_stream& lowest() {
    return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, stream);
  }

  // True when the peer has neither closed the connection nor sent anything unasked (a TLS
  // close_notify, stray bytes): only then may it carry another request.
  bool looks_open() {
    auto& socket = lowest().socket();
    if (!socket.is_open()) return false;
    char byte;
    // Peeks without blocking and without consuming. A result of 0 means the peer closed, 1 means
    // unasked bytes are waiting, and both make the connection unfit; only "would block" shows a
    // quiet, open socket.
    ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Shuts the TCP socket down directly, without a TLS closing exchange, so it does not wait for
  // the peer. Errors are ignored because the socket may already be disconnected.
  void close() {
    error_code ec;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
    lowest().socket().close(ec);
  }
};

// A parked connection; the client id keeps clients apart when they share one context's pool, since
// their TLS settings may differ.
struct IdleEntry {
  std::uint64_t client = 0;
  Clock::time_point expires;
  std::unique_ptr<Connection> connection;
};

// The idle connections made on one execution context, of every client.
class PoolState {
 public:
  // Hands over ownership of a matching connection, or null. The entry leaves the list under the
  // lock, so two exchanges cannot get the same connection.
  std::unique_ptr<Connection> take(std::uint64_t client, const std::string& key) {
    // Declared outside the locked block so that the sockets of expired entries are closed after
    // the mutex is released.
    std::vector<IdleEntry> expired;
    std::unique_ptr<Connection> found;
    {
      std::lock_guard lock(mutex_);
      purge(expired);
      // The most recently parked connection first: the one least likely to have been closed.
      for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if (it->client == client && it->connection->key == key) {
          found = std::move(it->connection);
          // base() of a reverse iterator points one past its element, hence the step: with three
          // entries, rbegin() designates index 2 and next(it).base() is the forward iterator to
          // index 2. The erase invalidates the iterators, so the loop must end right after it.
          idle_.erase(std::next(it).base());
          break;
        }
      }
    }
    return found;
  }

  // Parks the connection, or closes it when the pool is shut or this client already has its full
  // number for the key. The caller gives up ownership in each case.
  void put(std::uint64_t client, std::unique_ptr<Connection> connection,
           std::chrono::milliseconds idle_timeout) {
    // Must stay declared before the lock: locals are destroyed in reverse order, so the mutex is
    // released first and the dropped sockets close afterwards. drop_client and close rely on the
    // same order.
    std::vector<IdleEntry> dropped;
    std::lock_guard lock(mutex_);
    // An exchange may end while its context is shutting down; parking its connection then would
    // leave a socket in a pool that has already been emptied.
    if (closed_) {
      dropped.push_back(IdleEntry{client, {}, std::move(connection)});
      return;
    }
    // Expired entries go before the count, so they do not take places from a fresh connection.
    purge(dropped);
    std::size_t same = 0;
    for (const auto& e : idle_)
      if (e.client == client && e.connection->key == connection->key) ++same;
    // With four matching entries already parked, the newcomer is dropped and the older ones stay.
    if (same >= kIdlePerHost) {
      dropped.push_back(IdleEntry{client, {}, std::move(connection)});
      return;
    }
    // The idle time runs from the moment of parking, not from when the connection was made, so a
    // connection in regular use can live much longer than the time-out.
    idle_.push_back(IdleEntry{client, Clock::now() + idle_timeout, std::move(connection)});
  }

  // Closes the parked connections of one client. Those in use by a running exchange are not in the
  // list and are not affected.
  void drop_client(std::uint64_t client) {
    std::vector<IdleEntry> dropped;
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->client == client) {
        dropped.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Called while the execution context shuts down: its sockets must go before it does.
  void close() {
    std::vector<IdleEntry> dropped;
    std::lock_guard lock(mutex_);
    // Set under the same lock as the swap, so that a later put sees it and cannot refill the list.
    closed_ = true;
    dropped.swap(idle_);
  }

 private:
  // The caller must hold mutex_. Expired entries are moved to `out` rather than destroyed, which
  // lets the caller close them after unlocking. An entry whose time is exactly now counts as
  // expired.
  void purge(std::vector<IdleEntry>& out) {
    auto now = Clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->expires <= now) {
        out.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  bool closed_ = false;
  std::vector<IdleEntry> idle_;
};

// Ties one PoolState to each execution context: use_service creates the service on first use, and
// the context calls shutdown when it is destroyed. Clients keep weak references to the state, so
// either side may go first.
class PoolService : public asio::execution_context::service {
 public:
  using key_type = PoolService;
  // Asio finds the service within a context by this static object.
  static inline asio::execution_context::id id;

  explicit PoolService(asio::execution_context& context)
      : asio::execution_context::service(context), state_(std::make_shared<PoolState>()) {}

  const std::shared_ptr<PoolState>& state() const { return state_; }

 private:
  void shutdown() override { state_->close(); }

  std::shared_ptr<PoolState> state_;
};

// Starts at 1, which leaves 0, the default in IdleEntry, belonging to no client.
std::atomic<std::uint64_t> next_client_id{1};

// ---- Error texts

std::string tls_reason(const error_code& ec, long verify_result) {
  // The verification result comes first because it says which check failed, such as an expired
  // certificate, where the handshake's own error tells merely that verification failed.
  if (verify_result != X509_V_OK)
    return fmt::format("certificat refusé ({})", X509_verify_cert_error_string(verify_result));
  if (ec.category() == asio::error::get_ssl_category()) {
    char buf[256];
    ERR_error_string_n(static_cast<unsigned long>(ec.value()), buf, sizeof buf);
    // Null when OpenSSL has no text for the code; the generic string already written to buf is
    // used instead.
    const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    return reason ? std::string(reason) : std::string(buf);
  }
  return ec.message();
}

bool is_tls_error(const error_code& ec) {
  return ec.category() == asio::error::get_ssl_category() || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

// ---- The client

// The system's trusted authorities, read once for the whole process on first use: reading the
// bundle takes tens of milliseconds, which neither the making of a client (on the main thread at
// start-up) nor each client should pay. Null when the store cannot be made. Any thread.
namespace {
X509_STORE* system_roots() {
  // The static's initialiser runs once even when several threads arrive together. A failure is
  // kept too: a null result is not tried again. The store is not freed, since TLS contexts may
  // refer to it until the process ends.
  static X509_STORE* const roots = [] {
    X509_STORE* store = X509_STORE_new();
    if (store != nullptr && X509_STORE_set_default_paths(store) != 1) {
      X509_STORE_free(store);
      store = nullptr;
    }
    return store;
  }();
  return roots;
}
}  // namespace

// The state shared by copies of a client and by its running exchanges. Each exchange holds a
// shared_ptr to it, so the TLS context and options outlive the Client object if need be.
struct Client::Impl {
  ClientOptions options;
  std::uint64_t id = next_client_id++;
  ssl::context tls{ssl::context::tls_client};
  // Fixed endpoints by host name, which replace name resolution in connect; one host may have
  // several.
  std::vector<std::pair<std::string, tcp::endpoint>> connect_to;

  // The system's authorities join the TLS context before its first connection: the shared
  // store, or for a client with authorities of its own (which its store holds already), the
  // system's read into that store. False when they cannot be read.
  std::once_flag trust_once;
  bool trust_ready = false;
  bool ready_trust() {
    // Runs the loading once per client, and concurrent first connections wait for it. The outcome
    // is remembered either way, so after a failure this client's later https connections fail as
    // well.
    std::call_once(trust_once, [this] {
      SSL_CTX* ctx = tls.native_handle();
      // Adding to the context's own store keeps the extra authorities. Installing the shared store
      // here would replace that store and lose them.
      if (!options.extra_ca_pem.empty()) {
        trust_ready = SSL_CTX_set_default_verify_paths(ctx) == 1;
      } else if (X509_STORE* roots = system_roots()) {
        // The set1 form takes a reference of its own, so freeing this context leaves the shared
        // store alive for the other clients.
        SSL_CTX_set1_cert_store(ctx, roots);
        trust_ready = true;
      }
    });
    return trust_ready;
  }

  std::mutex pools_mutex;
  // The pools this client has used, one for each execution context. Weak, so that a client does
  // not keep alive the pool of a context that has gone.
  std::vector<std::weak_ptr<PoolState>> pools;

  ~Impl() { close_idle(); }

  void close_idle() {
    // The live pools are collected first and emptied after pools_mutex is released, so the two
    // kinds of mutex are not held together.
    std::vector<std::shared_ptr<PoolState>> live;
    {
      std::lock_guard lock(pools_mutex);
      for (auto& w : pools)
        if (auto p = w.lock()) live.push_back(std::move(p));
    }
    for (auto& p : live) p->drop_client(id);
  }

  // Finds the pool of the context behind `ex` and records it once, so that close_idle can reach it
  // later. Entries of vanished contexts are pruned on the way, which keeps the list from growing.
  std::shared_ptr<PoolState> pool_of(const asio::any_io_executor& ex) {
    auto& context = asio::query(ex, asio::execution::context);
    auto state = asio::use_service<PoolService>(context).state();
    std::lock_guard lock(pools_mutex);
    std::erase_if(pools, [](const std::weak_ptr<PoolState>& w) { return w.expired(); });
    bool known = std::any_of(pools.begin(), pools.end(),
                             [&](const std::weak_ptr<PoolState>& w) { return w.lock() == state; });
    if (!known) pools.push_back(state);
    return state;
  }
};

// Refuses bad header fields, addresses and authorities here, before a request depends on them. The
// system's authorities are left for the first https connection, so their failure shows up there
// and not here.
std::expected<Client, TransportError> Client::create(ClientOptions options) {
  if (!options.user_agent.empty()) {
    if (auto bad = check_field("User-Agent", options.user_agent)) return std::unexpected(*bad);
  }
  for (const auto& h : options.default_headers) {
    if (auto bad = check_field(h.name, h.value)) return std::unexpected(*bad);
  }
  try {
    auto impl = std::make_shared<Impl>();
    for (const auto& c : options.connect_to) {
      error_code ec;
      auto address = asio::ip::make_address(c.address, ec);
      // The address must be an IP literal, because nothing is resolved at this point.
      if (ec || c.host.empty())
        return std::unexpected(fail(TransportErrorKind::InvalidUrl, "adresse de connexion invalide"));
      impl->connect_to.emplace_back(c.host, tcp::endpoint(address, c.port));
    }
    SSL_CTX_set_min_proto_version(impl->tls.native_handle(), TLS1_2_VERSION);
    error_code ec;
    impl->tls.set_verify_mode(ssl::verify_peer, ec);
    if (ec)
      return std::unexpected(fail(TransportErrorKind::Tls, "contexte TLS impossible : " + ec.message()));
    if (!options.extra_ca_pem.empty()) {
      impl->tls.add_certificate_authority(asio::buffer(options.extra_ca_pem), ec);
      if (ec)
        return std::unexpected(
            fail(TransportErrorKind::Tls, "autorité de certification illisible : " + ec.message()));
    }
    // Moved last, since the loops and the authority loading above still read from `options`.
    impl->options = std::move(options);
    return Client(std::move(impl));
  } catch (const std::exception& e) {
    // Setting up the TLS context throws on failure; the catch turns that into the same kind of
    // result as the other refusals.
    return std::unexpected(
        fail(TransportErrorKind::Tls, fmt::format("contexte TLS impossible : {}", e.what())));
  }
}

const ClientOptions& Client::options() const { return impl_->options; }

// A connection that is carrying an exchange is not closed, and may still be parked when that
// exchange ends.
void Client::close_idle() const { impl_->close_idle(); }

namespace {

using RequestMessage = bhttp::request<bhttp::span_body<const char>>;
using ResponseParser = bhttp::response_parser<bhttp::string_body>;

// Tells which requests may be sent a second time after a reused connection broke. Post and Patch
// are left out because the server may have acted on the first copy before the connection closed.
bool is_idempotent(Method m) {
  return m == Method::Get || m == Method::Head || m == Method::Put || m == Method::Delete ||
         m == Method::Options;
}

bhttp::verb verb_of(Method m) {
  switch (m) {
    case Method::Get: return bhttp::verb::get;
    case Method::Head: return bhttp::verb::head;
    case Method::Post: return bhttp::verb::post;
    case Method::Put: return bhttp::verb::put;
    case Method::Patch: return bhttp::verb::patch;
    case Method::Delete: return bhttp::verb::delete_;
    case Method::Options: return bhttp::verb::options;
  }
  return bhttp::verb::get;
}

// Turns a request into the message to write. The message refers to the request's body without
// copying it, so the request must stay alive and unchanged until the last write; run_exchange
// keeps both in one frame.
std::expected<RequestMessage, TransportError> build_message(const ClientOptions& options,
                                                            const Request& request,
                                                            const Address& address) {
  // 11 is Beast's notation for HTTP/1.1.
  RequestMessage msg{verb_of(request.method()), address.target, 11};
  msg.set(bhttp::field::host, address.host_field);
  const auto& own = request.headers();
  if (!options.user_agent.empty() && !own.contains("User-Agent"))
    msg.set(bhttp::field::user_agent, options.user_agent);
  // A default gives way to a field of the same name in the request. With a default "Accept" and
  // the request's own "Accept", just the request's is sent.
  for (const auto& h : options.default_headers)
    if (!own.contains(h.name) && !iequals(h.name, "Host")) msg.insert(h.name, h.value);
  for (const auto& h : own) {
    if (auto bad = check_field(h.name, h.value)) return std::unexpected(*bad);
    // These fields are dropped silently, but only after the check above, so an invalid value in
    // one of them still refuses the request.
    if (iequals(h.name, "Host") || iequals(h.name, "Content-Length") ||
        iequals(h.name, "Transfer-Encoding"))
      continue;  // framing is the client's own
    msg.insert(h.name, h.value);
  }
  const auto& body = request.body();
  msg.body() = {body.data(), body.size()};
  auto m = request.method();
  // A Post with no body still announces "Content-Length: 0", so the server knows that none
  // follows; a Get without a body sends no such field.
  if (!body.empty() || m == Method::Post || m == Method::Put || m == Method::Patch)
    msg.content_length(body.size());
  return msg;
}

// Absolute times fixed when the exchange starts, so that time spent in one phase is not given back
// to the next; `connect` is not later than `total`.
struct Deadlines {
  Clock::time_point start;
  Clock::time_point connect;
  Clock::time_point total;
};

TransportError timeout_error(const Deadlines& d, bool connecting) {
  // Tells the two limits apart by the clock: if the total has not passed yet, it was the shorter
  // connection limit that ended the wait. When both fall at the same moment, the text for the
  // whole exchange is used.
  if (connecting && Clock::now() < d.total)
    return fail(TransportErrorKind::Timeout, "délai de connexion dépassé");
  return fail(TransportErrorKind::Timeout, "délai de l'échange dépassé");
}

// Resolves `host`, giving up at `deadline`. getaddrinfo cannot be interrupted, so its
// completion is handed over through a channel that the coroutine races against a timer; a
// late completion lands in the abandoned channel and is dropped.
asio::awaitable<std::expected<std::vector<tcp::endpoint>, TransportError>> resolve(
    const Address& address, const Deadlines& d) {
  using namespace asio::experimental::awaitable_operators;
  using Results = tcp::resolver::results_type;
  using Channel = asio::experimental::concurrent_channel<void(error_code, Results)>;
  auto ex = co_await asio::this_coro::executor;
  // Room for one result lets try_send succeed even when nobody is receiving at that moment.
  auto channel = std::make_shared<Channel>(ex, 1);
  auto resolver = std::make_shared<tcp::resolver>(ex);
  // The handler holds the channel and the resolver, so both live until the lookup really ends,
  // even if this coroutine returned long before.
  resolver->async_resolve(address.host, std::to_string(address.port),
                          [channel, resolver](error_code ec, Results results) {
                            channel->try_send(ec, std::move(results));
                          });
  asio::steady_timer timer(ex, d.connect);
  auto outcome = co_await (channel->async_receive(use_tuple) || timer.async_wait(use_tuple));
  if (outcome.index() == 1) {
    auto [ec] = std::get<1>(outcome);
    resolver->cancel();
    // The timer ends early only when the calling task is cancelled, so this is reported as a
    // cancellation and not as a time-out.
    if (ec == asio::error::operation_aborted)
      co_return std::unexpected(fail(TransportErrorKind::Cancelled, "opération annulée"));
    co_return std::unexpected(timeout_error(d, true));
  }
  auto [ec, results] = std::get<0>(outcome);
  if (ec == asio::error::operation_aborted)
    co_return std::unexpected(fail(TransportErrorKind::Cancelled, "opération annulée"));
  if (ec || results.empty())
    co_return std::unexpected(
        fail(TransportErrorKind::Resolve, fmt::format("hôte introuvable : {}", address.host)));
  std::vector<tcp::endpoint> endpoints;
  for (const auto& r : results) endpoints.push_back(r.endpoint());
  co_return endpoints;
}

// Opens a connection ready to carry a request. Endpoints come from the fixed list, else from a
// literal IP address, else from name resolution, and TCP and TLS then run under the same
// connection deadline.
asio::awaitable<std::expected<std::unique_ptr<Connection>, TransportError>> connect(
    Client::Impl& impl, const Address& address, const Deadlines& d) {
  auto ex = co_await asio::this_coro::executor;

  std::vector<tcp::endpoint> endpoints;
  // Only the destination changes: SNI, the certificate check and the Host field still use the
  // address's own host. The port comes from the fixed endpoint.
  for (const auto& [host, endpoint] : impl.connect_to)
    if (host == address.host) endpoints.push_back(endpoint);
  if (endpoints.empty() && address.host_is_ip)
    endpoints.emplace_back(asio::ip::make_address(address.host), address.port);
  if (endpoints.empty()) {
    auto resolved = co_await resolve(address, d);
    if (!resolved) co_return std::unexpected(std::move(resolved).error());
    endpoints = std::move(*resolved);
  }

  beast::tcp_stream tcp_stream(ex);
  // One expiry covers the attempts on all the endpoints together, so a host with several
  // unreachable addresses does not multiply the waiting time.
  tcp_stream.expires_at(d.connect);
  auto [ec, endpoint] = co_await tcp_stream.async_connect(endpoints, use_tuple);
  (void)endpoint;
  if (ec == beast::error::timeout) co_return std::unexpected(timeout_error(d, true));
  if (ec == asio::error::operation_aborted)
    co_return std::unexpected(fail(TransportErrorKind::Cancelled, "opération annulée"));
  if (ec)
    co_return std::unexpected(
        fail(TransportErrorKind::Connect,
             fmt::format("connexion impossible à {} : {}", address.host, ec.message())));
  // Sends small requests at once instead of waiting to fill a packet. A failure here costs speed
  // only, so `ec` is not examined.
  tcp_stream.socket().set_option(tcp::no_delay(true), ec);

  auto key = address.pool_key();
  if (!address.tls) co_return std::make_unique<Connection>(std::move(tcp_stream), key);

  // Asked after the plain case has returned, so an unreadable certificate store does not stop http
  // connections.
  if (!impl.ready_trust())
    co_return std::unexpected(
        fail(TransportErrorKind::Tls, "magasin de certificats du système illisible"));
  auto connection = std::make_unique<Connection>(TlsStream(std::move(tcp_stream), impl.tls), key);
  auto& tls = std::get<TlsStream>(connection->stream);
  SSL* handle = tls.native_handle();
  // Host name (or IP address) that the certificate must name; SNI only for names.
  X509_VERIFY_PARAM* param = SSL_get0_param(handle);
  // A certificate for "*.example.com" is still accepted, but one with a wildcard inside a label,
  // such as "www*.example.com", is not.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // Without this the handshake would prove only that some known authority signed the certificate,
  // not that it was issued for this host. Names and IP addresses are matched against different
  // entries of the certificate, hence the two calls.
  bool checked = address.host_is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, address.host.c_str())
                                    : X509_VERIFY_PARAM_set1_host(param, address.host.c_str(), 0);
  if (!checked || (!address.host_is_ip && !SSL_set_tlsext_host_name(handle, address.host.c_str())))
    co_return std::unexpected(fail(TransportErrorKind::Tls, "nom d'hôte inutilisable pour TLS"));
  // The same absolute deadline as for TCP: with 10 s allowed and 4 s spent connecting, the
  // handshake has 6 s left.
  beast::get_lowest_layer(tls).expires_at(d.connect);
  auto [hec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
  if (hec == beast::error::timeout) co_return std::unexpected(timeout_error(d, true));
  if (hec == asio::error::operation_aborted)
    co_return std::unexpected(fail(TransportErrorKind::Cancelled, "opération annulée"));
  if (hec) {
    // Read from the handle to separate a refused certificate from other handshake failures.
    long verify = SSL_get_verify_result(handle);
    co_return std::unexpected(fail(TransportErrorKind::Tls, "échec TLS : " + tls_reason(hec, verify)));
  }
  co_return connection;
}

enum class Phase { Write, ReadHeader, ReadBody };

// Why an exchange broke off. `nothing_received` is what allows a second attempt, while `phase`
// serves the wording of the error.
struct ExchangeFailure {
  error_code ec;
  Phase phase;
  bool nothing_received;
};

// Writes the request and reads the final reply into `parser`. The arguments are references into
// run_exchange's frame, and the parser lives there too, so that after a failure the caller can
// still see how far the reply got.
template <class Stream>
asio::awaitable<std::optional<ExchangeFailure>> exchange_on(Stream& stream, Connection& c,
                                                            RequestMessage& msg,
                                                            std::optional<ResponseParser>& parser,
                                                            std::size_t body_limit, bool head) {
  auto [wec, written] = co_await bhttp::async_write(stream, msg, use_tuple);
  (void)written;
  // No reply has been read yet, so a failed write on a reused connection qualifies for another
  // attempt.
  if (wec) co_return ExchangeFailure{wec, Phase::Write, true};
  for (;;) {
    // A parser handles a single message, so each pass needs a new one. Bytes read beyond an
    // interim reply stay in c.buffer and are where the next parser starts.
    parser.emplace();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(body_limit);
    // A reply to Head may announce a Content-Length without sending a body; without skip the read
    // would wait for bytes that do not come.
    if (head) parser->skip(true);
    auto [hec, n] = co_await bhttp::async_read_header(stream, c.buffer, *parser, use_tuple);
    (void)n;
    if (hec) {
      // end_of_stream already means that the peer closed before a message began. The other errors
      // can also strike mid-header, so they count as "nothing" only if neither the parser nor the
      // buffer holds a byte.
      bool nothing = hec == bhttp::error::end_of_stream ||
                     ((hec == asio::error::connection_reset || hec == asio::error::eof ||
                       hec == ssl::error::stream_truncated) &&
                      !parser->got_some() && c.buffer.size() == 0);
      co_return ExchangeFailure{hec, Phase::ReadHeader, nothing};
    }
    auto status = parser->get().result_int();
    // 101 is left out because it changes the protocol on the connection, and no final HTTP reply
    // follows it.
    if (status >= 100 && status < 200 && status != 101) {
      // An interim reply (100 Continue, 103 Early Hints): the final one follows.
      auto [iec, m] = co_await bhttp::async_read(stream, c.buffer, *parser, use_tuple);
      (void)m;
      if (iec) co_return ExchangeFailure{iec, Phase::ReadBody, false};
      continue;
    }
    // Replies without a body, such as a 204 or "Content-Length: 0", are complete with their
    // header.
    if (parser->is_done()) co_return std::nullopt;
    auto [bec, m] = co_await bhttp::async_read(stream, c.buffer, *parser, use_tuple);
    (void)m;
    if (bec) co_return ExchangeFailure{bec, Phase::ReadBody, false};
    co_return std::nullopt;
  }
}

// Runs `exchange` until it ends or `deadline` passes, whichever comes first; at the deadline
// the exchange is cancelled and reported as timed out.
asio::awaitable<std::optional<ExchangeFailure>> exchange_before(
    asio::awaitable<std::optional<ExchangeFailure>> exchange, Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // The side that ends first cancels the other, and the await resumes once both have finished. The
  // exchange therefore no longer touches the connection or the parser when the caller goes on to
  // use them.
  auto outcome = co_await (std::move(exchange) || timer.async_wait(use_tuple));
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  auto [ec] = std::get<1>(outcome);
  // The caller's task was cancelled. Marked as if something had been received, so that it does not
  // count as grounds for another attempt.
  if (ec == asio::error::operation_aborted)
    co_return ExchangeFailure{asio::error::operation_aborted, Phase::Write, false};
  co_return ExchangeFailure{beast::error::timeout, Phase::Write, false};
}

// The order of the tests matters: specific errors come before the whole categories they belong to,
// and what is left becomes a network error.
TransportError exchange_error(const ExchangeFailure& f, const Deadlines& d, std::size_t limit) {
  const auto& ec = f.ec;
  if (ec == beast::error::timeout) return timeout_error(d, false);
  if (ec == asio::error::operation_aborted)
    return fail(TransportErrorKind::Cancelled, "opération annulée");
  if (ec == bhttp::error::body_limit)
    return fail(TransportErrorKind::BodyTooLarge,
                fmt::format("réponse trop volumineuse (plus de {} octets)", limit));
  if (ec == bhttp::error::header_limit)
    return fail(TransportErrorKind::Protocol, "réponse invalide : en-têtes trop volumineux");
  // Stands before the TLS test because stream_truncated would match there too; a connection cut
  // without a TLS goodbye is reported as an interruption.
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
      ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
      ec == ssl::error::stream_truncated)
    return fail(TransportErrorKind::Io, f.phase == Phase::Write
                                            ? "connexion interrompue pendant l'envoi"
                                            : "connexion fermée avant la fin de la réponse");
  // Compares categories, so any remaining parser error, not just bad_version, is reported as an
  // invalid reply.
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_version).category())
    return fail(TransportErrorKind::Protocol, "réponse HTTP invalide : " + ec.message());
  if (is_tls_error(ec))
    return fail(TransportErrorKind::Tls, "erreur TLS : " + tls_reason(ec, X509_V_OK));
  return fail(TransportErrorKind::Io, "erreur réseau : " + ec.message());
}

// Moves the body out of the parser, which must not be read for its body afterwards.
Response to_response(ResponseParser& parser) {
  auto& m = parser.get();
  Response r;
  r.status = static_cast<std::uint16_t>(m.result_int());
  r.reason = std::string(m.reason());
  for (const auto& field : m)
    r.headers.append(std::string(field.name_string()), std::string(field.value()));
  r.body = std::move(m.body());
  return r;
}

// The final reply's header was read whole when the exchange failed: the failure is its body's
// (over the cap is found as soon as the header gives a Content-Length above it).
bool header_arrived(const std::optional<ResponseParser>& parser) {
  // The 200 bound excludes an interim reply: if the connection breaks after a 103, its header must
  // not be taken for the final one.
  return parser && parser->is_header_done() && parser->get().result_int() >= 200;
}

// Carries out a request from address to reply. `impl` and `request` are taken by value so that
// they live as long as the coroutine: the message points into the request's body.
asio::awaitable<Expected> run_exchange(std::shared_ptr<Client::Impl> impl, Request request,
                                       BodyFailure on_body_failure) {
  const auto& options = impl->options;
  Deadlines d;
  d.start = Clock::now();
  auto total = request.timeout().value_or(options.total_timeout);
  d.total = d.start + total;
  // With 30 s in total and 10 s to connect, connecting must end at 10 s; with a total of 5 s, both
  // limits fall at 5 s.
  d.connect = std::min(d.total, d.start + options.connect_timeout);

  auto address = parse_address(request.url(), options.https_only);
  if (!address) co_return std::unexpected(std::move(address).error());
  auto msg = build_message(options, request, *address);
  if (!msg) co_return std::unexpected(std::move(msg).error());
  bool head = request.method() == Method::Head;

  auto ex = co_await asio::this_coro::executor;
  // An idle time-out of zero or less switches pooling off altogether: nothing is taken, and the
  // connection is closed after its reply.
  auto pool = options.idle_timeout.count() > 0 ? impl->pool_of(ex) : nullptr;
  auto key = address->pool_key();

  // Runs at most twice, since the retry below requires attempt 0. The deadlines are not renewed
  // for the second pass.
  for (int attempt = 0;; ++attempt) {
    std::unique_ptr<Connection> connection;
    bool reused = false;
    if (pool) {
      // Each take removes an entry, so the search ends with an open connection or with none left
      // for this key.
      while (auto idle = pool->take(impl->id, key)) {
        if (idle->looks_open()) {
          connection = std::move(idle);
          reused = true;
          break;
        }
        idle->close();
      }
    }
    if (!connection) {
      auto made = co_await connect(*impl, *address, d);
      if (!made) co_return std::unexpected(std::move(made).error());
      connection = std::move(*made);
    }

    // One deadline for the whole exchange, raced against it: the stream's own expiry would
    // re-arm a timer for every read and write of the request and of its reply.
    connection->lowest().expires_never();
    // Made anew for each attempt, so nothing of a broken reply carries over into the next one.
    std::optional<ResponseParser> parser;
    auto failure = co_await exchange_before(std::visit(
                                                [&](auto& stream) {
                                                  return exchange_on(stream, *connection, *msg, parser,
                                                                     options.max_body_bytes, head);
                                                },
                                                connection->stream),
                                            d.total);
    if (failure) {
      // After a failure it is unknown where in the stream the peer stands, so the connection is
      // closed and not parked.
      connection->close();
      // A server may close an idle connection just as a request is sent on it. Only that case is
      // tried again: a pooled connection, no byte of reply, and a method that may be repeated. A
      // failure on a new connection is reported at once.
      if (reused && attempt == 0 && failure->nothing_received && is_idempotent(request.method()) &&
          failure->ec != beast::error::timeout && failure->ec != asio::error::operation_aborted) {
        logger()->debug("{} {} : connexion réutilisée fermée, nouvel essai",
                        method_name(request.method()), address->shown);
        continue;
      }
      auto error = exchange_error(*failure, d, options.max_body_bytes);
      // If the caller asked for it, a reply whose header arrived is returned with its status
      // although its body failed. A cancellation remains an error, because the caller no longer
      // wants the reply.
      if (on_body_failure == BodyFailure::InReply && header_arrived(parser) &&
          error.kind != TransportErrorKind::Cancelled) {
        auto response = to_response(*parser);
        response.body.clear();  // a part of a body is no body
        logger()->debug("{} {} -> {}, corps illisible ({})", method_name(request.method()),
                        address->shown, response.status, error.code());
        response.body_error = std::move(error);
        co_return response;
      }
      co_return std::unexpected(std::move(error));
    }

    // Both sides must agree to keep the connection, so "Connection: close" in the reply prevents
    // it. Bytes left in the buffer belong to no request and would be taken for the start of the
    // next reply.
    bool keep = pool && parser->keep_alive() && msg->keep_alive() && connection->buffer.size() == 0;
    auto response = to_response(*parser);
    if (keep) {
      connection->lowest().expires_never();
      pool->put(impl->id, std::move(connection), options.idle_timeout);
    } else {
      connection->close();
    }
    logger()->debug(
        "{} {} -> {} ({} ms)", method_name(request.method()), address->shown, response.status,
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - d.start).count());
    co_return response;
  }
}

// Runs the exchange so that failures and exceptions both come back as an Expected.
asio::awaitable<Expected> guarded_exchange(std::shared_ptr<Client::Impl> impl, Request request,
                                           BodyFailure on_body_failure) {
  // Inside the exchange a cancellation is reported as a value, not thrown at the next
  // suspension point. The setting belongs to the whole calling task, so it is put back before
  // returning: a caller that is cancelled then sees it at its own next suspension point.
  const bool throwing = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  // Copied now because the request is moved into the exchange before the failure is logged.
  std::string method(method_name(request.method()));
  Expected result = std::unexpected(fail(TransportErrorKind::Io, "erreur inconnue"));
  try {
    result = co_await run_exchange(std::move(impl), std::move(request), on_body_failure);
    if (!result) logger()->debug("{} : échec ({})", method, result.error().code());
  } catch (const std::bad_alloc&) {
    result = std::unexpected(fail(TransportErrorKind::Io, "mémoire insuffisante"));
  } catch (const std::exception& e) {
    result = std::unexpected(fail(TransportErrorKind::Io, fmt::format("erreur : {}", e.what())));
  }
  // Stands after the handlers because co_await is not allowed inside a catch block, and because
  // the setting must be restored on the failing paths as well.
  co_await asio::this_coro::throw_if_cancelled(throwing);
  co_return result;
}

}  // namespace

// Not a coroutine itself: the shared state is copied at the call, so the Client may be destroyed
// before the returned awaitable is run. In this form a failed body fails the whole exchange.
asio::awaitable<Expected> Client::send(Request request) const {
  return guarded_exchange(impl_, std::move(request), BodyFailure::TransportError);
}

asio::awaitable<Expected> Client::send(Request request, BodyFailure on_body_failure) const {
  return guarded_exchange(impl_, std::move(request), on_body_failure);
}

}  // namespace base::http
