// The HTTP client against the scripted test server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>

#include "base/http/client.h"
#include "base/log/capture.h"
#include "support/block_on.h"
#include "support/http_server.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using base::http::Client;
using base::http::ClientOptions;
using base::http::Method;
using base::http::Request;
using base::http::Response;
using base::http::TransportError;
using base::http::TransportErrorKind;
using test_support::block_on;
using test_support::HttpServer;
using test_support::Reply;
using test_support::ServerRequest;
using Clock = std::chrono::steady_clock;
using Result = std::expected<Response, TransportError>;

// Starts from the options the test server hands out and lets `tweak` change them before the client
// is made. `tweak` is a plain function pointer, so the lambdas given to it cannot capture; null
// leaves the options as they are. `value()` throws when no client could be made, which ends the
// test there.
Client make_client(const HttpServer& server, void (*tweak)(ClientOptions&) = nullptr) {
  auto options = server.client_options();
  if (tweak) tweak(options);
  return Client::create(std::move(options)).value();
}

// Runs one exchange to its end on an io_context of its own. Idle connections stay with the context
// they were made on, so two calls never share one; a test about reuse goes through
// send_in_sequence instead.
Result send(const Client& client, Request request) { return block_on(client.send(std::move(request))); }

// Runs `n` requests one after another in one coroutine (one io_context, so the connection
// pool is shared between them).
std::vector<Result> send_in_sequence(const Client& client, std::vector<Request> requests) {
  // The client and the requests come in as parameters, not captures, so the coroutine's frame
  // holds them for as long as it runs.
  return block_on([](Client c, std::vector<Request> rs) -> asio::awaitable<std::vector<Result>> {
    std::vector<Result> out;
    // Each exchange ends before the next begins, and a failure is stored like a success, so result
    // i belongs to request i.
    for (auto& r : rs) out.push_back(co_await c.send(std::move(r)));
    co_return out;
  }(client, std::move(requests)));
}

// ---- Redirects, statuses, cookies

TEST(HttpClient, never_follows_a_redirect) {
  // The log is cleared for each status, so the request count at the end of the loop speaks of that
  // round only. "/to" answers 200: a client that followed the redirect would show the wrong status
  // and a second request rather than fail by accident.
  HttpServer server;
  for (std::uint16_t status : {301, 302, 303, 307, 308}) {
    server.clear_log();
    server.route("GET", "/from", Reply::redirect(status, server.url("/to")));
    server.route("GET", "/to", Reply(200, "followed"));
    auto reply = send(make_client(server), Request::get(server.url("/from")));
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, status);
    EXPECT_TRUE(reply->is_redirect());
    EXPECT_EQ(reply->headers.get("Location"), server.url("/to"));
    EXPECT_EQ(server.requests().size(), 1u) << status;
  }
}

// An HTTP error status is still a complete exchange: it comes in the value side of the result,
// with its body, while the error side is for failures of the transport. Callers must therefore
// look at the status too.
TEST(HttpClient, gives_error_statuses_as_replies) {
  HttpServer server;
  server.route("GET", "/x", Reply::json(503, R"({"error":"down"})"));
  auto reply = send(make_client(server), Request::get(server.url("/x")));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->body, R"({"error":"down"})");
  EXPECT_FALSE(reply->is_success());
}

TEST(HttpClient, gives_every_set_cookie_value_in_order_unchanged) {
  HttpServer server({.names = {"app.suite.test"}});
  // Values that careless handling would spoil: two cookies share a name, so a map would lose one;
  // a date holds a comma, so joined fields could not be split again; and one value ends in a byte
  // that is not valid UTF-8.
  std::vector<std::string> cookies = {
      "other=1; Path=/",
      "session=abc; Secure; HttpOnly; Path=/; Expires=Wed, 21 Oct 2037 07:28:00 GMT",
      "raw=caf\xc3\xa9\x80; Secure",
      "session=second; Secure; HttpOnly",
  };
  Reply reply = Reply::json(200, R"({"start_url":"https://app.suite.test/"})");
  for (auto& c : cookies) reply.header("Set-Cookie", c);
  server.route("POST", "/session", reply);
  auto got = send(make_client(server), Request::post(server.url("/session")));
  ASSERT_TRUE(got) << got.error().text;
  // Comparing whole vectors checks number, order and bytes at once.
  EXPECT_EQ(got->set_cookies(), cookies);
}

TEST(HttpClient, reads_chunked_replies_and_head_replies) {
  HttpServer server;
  Reply chunked(200, std::string(100000, 'c'));
  chunked.chunked = true;
  server.route("GET", "/chunked", chunked);
  // The reply to HEAD announces the 8 bytes of "not sent" but carries none. A client that waited
  // for them would stall, or take them from the reply that follows on the same connection.
  server.route("HEAD", "/chunked", Reply(200, "not sent"));
  auto client = make_client(server);
  auto results = send_in_sequence(
      client, {Request::get(server.url("/chunked")), Request(Method::Head, server.url("/chunked")),
               Request::get(server.url("/chunked"))});
  ASSERT_TRUE(results[0]) << results[0].error().text;
  EXPECT_EQ(results[0]->body, std::string(100000, 'c'));
  ASSERT_TRUE(results[1]) << results[1].error().text;
  EXPECT_EQ(results[1]->body, "");
  EXPECT_EQ(results[1]->headers.get("Content-Length"), "8");
  ASSERT_TRUE(results[2]) << results[2].error().text;
  // One connection for the three requests shows that the chunked body was read to its very end and
  // that HEAD left nothing behind; the last GET could not have been parsed otherwise.
  EXPECT_EQ(server.connections(), 1u);
}

// ---- Request contents

TEST(HttpClient, sends_user_agent_default_headers_and_bodies) {
  HttpServer server;
  // The route takes any method, so the POST, PUT and GET requests below all land in one log.
  server.route("*", "/echo", Reply(200));
  auto client = make_client(server, [](ClientOptions& o) {
    o.user_agent = "lorvek-desktop/1.0.11 (macos)";
    o.default_headers.append("morvelin-contract", "1");
    // A tab and bytes beyond ASCII are allowed in a field's value and must arrive unchanged.
    o.default_headers.append("morvelin-installation", "inst\t\xc3\xa9");
    o.default_headers.append("Accept", "*/*");
  });

  // ordered_json writes its keys in the order they were added, which lets the body be compared as
  // an exact string.
  nlohmann::ordered_json body;
  body["duration_ms"] = 61000;
  body["segment_count"] = 2;
  auto json = Request::post(server.url("/echo"));
  json.json(body).header("Accept", "application/json");
  auto form = Request::post(server.url("/echo"));
  form.form({{"token", "a b"}, {"client_id", "x&y"}});
  auto raw = Request::put(server.url("/echo"));
  // The length is given because the bytes begin with a NUL; built from the pointer alone the
  // string would be empty.
  raw.raw(std::string("\0\1\2", 3), "audio/mp4");
  auto empty = Request::post(server.url("/echo"));
  auto get = Request::get(server.url("/echo"));

  // `send` takes its request by value, so these are copies. They go out one at a time in this
  // order, which is what the indexes into `seen` rely on.
  for (auto* r : {&json, &form, &raw, &empty, &get}) ASSERT_TRUE(send(client, *r));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 5u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.header("User-Agent"), "lorvek-desktop/1.0.11 (macos)");
    EXPECT_EQ(s.header("morvelin-contract"), "1");
    EXPECT_EQ(s.header("morvelin-installation"), "inst\t\xc3\xa9");
  }
  EXPECT_EQ(seen[0].body, R"({"duration_ms":61000,"segment_count":2})");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].headers.get_all("Accept"), std::vector<std::string>{"application/json"});
  // Form encoding turns the space into "+" and the "&" inside a value into "%26", so that it does
  // not read as a separator between fields.
  EXPECT_EQ(seen[1].body, "token=a+b&client_id=x%26y");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[2].method, "PUT");
  EXPECT_EQ(seen[2].body, std::string("\0\1\2", 3));
  EXPECT_EQ(seen[2].header("Content-Type"), "audio/mp4");
  // A POST without a body still states a length of 0, while the GET below states none.
  EXPECT_EQ(seen[3].header("Content-Length"), "0");
  EXPECT_EQ(seen[4].header("Content-Length"), std::nullopt);
  EXPECT_EQ(seen[4].header("Accept"), "*/*");
}

TEST(HttpClient, sends_a_copied_request_again_unchanged) {
  HttpServer server;
  // The replies are given in turn: 500 to the first PUT, 201 to the second.
  server.route("PUT", "/segments/0", {Reply(500), Reply(201)});
  auto client = make_client(server);
  auto prepared = Request::put(server.url("/segments/0"));
  prepared.raw(std::string(300000, 's'), "audio/mp4");
  auto first = send(client, prepared);
  // The copy carries the 300000-byte body along, and the token is set on the copy alone. The
  // earlier send also worked on a copy, so `prepared` still has its body here.
  auto again = prepared;
  again.bearer("fresh-token");
  auto second = send(client, again);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 500);
  EXPECT_EQ(second->status, 201);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, seen[1].body);
  EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer fresh-token");
}

// ---- Addresses

TEST(HttpClient, refuses_addresses_before_sending_anything) {
  // A server without TLS, so that its own address is one that `https_only` must refuse.
  HttpServer plain({.tls = false});
  plain.route("*", "/", Reply(200));
  auto https_only = make_client(plain, [](ClientOptions& o) { o.https_only = true; });
  auto lenient = make_client(plain);
  struct Case {
    const Client* client;
    std::string url;
    TransportErrorKind kind;
  };
  // The same ftp address gives two kinds of error: with `https_only` the scheme rule answers
  // HttpsRequired, without it the address is simply invalid. A user name and password inside the
  // address are refused as well.
  std::vector<Case> cases = {
      {&https_only, plain.url("/"), TransportErrorKind::HttpsRequired},
      {&https_only, "ftp://server.test/", TransportErrorKind::HttpsRequired},
      {&lenient, "ftp://server.test/", TransportErrorKind::InvalidUrl},
      {&lenient, "not a url", TransportErrorKind::InvalidUrl},
      {&lenient, "http://user:pw@server.test/", TransportErrorKind::InvalidUrl},
  };
  for (const auto& c : cases) {
    auto reply = send(*c.client, Request::get(c.url));
    ASSERT_FALSE(reply) << c.url;
    EXPECT_EQ(reply.error().kind, c.kind) << c.url;
  }
  // Read before the request below, which does connect. Zero means that each refusal came before a
  // socket was opened to this server.
  EXPECT_EQ(plain.connections(), 0u);
  ASSERT_TRUE(send(lenient, Request::get(plain.url("/"))));  // the same address, allowed
}

TEST(HttpClient, reports_an_unreachable_peer_as_a_connect_error) {
  // A port that was just free: nothing listens there.
  std::uint16_t port;
  {
    HttpServer gone({.tls = false});
    // The port must be noted while the server lives; it is released when the block ends.
    port = gone.port();
  }
  auto client = Client::create().value();
  // A numeric address needs no name lookup, so the failure can only come from connecting and not
  // be reported as Resolve.
  auto reply = send(client, Request::get("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, TransportErrorKind::Connect) << reply.error().text;
}

TEST(HttpClient, resolves_host_names_without_a_mapping) {
  HttpServer plain({.tls = false});
  plain.route("GET", "/", Reply(200, "by name"));
  // Default options, without those of the test server, so the name goes through ordinary
  // resolution.
  auto client = Client::create().value();
  auto reply = send(client, Request::get("http://localhost:" + std::to_string(plain.port()) + "/"));
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, "by name");
  // The Host field keeps the name as written in the address, with the port since it is not the
  // scheme's default.
  EXPECT_EQ(plain.requests().at(0).header("Host"), "localhost:" + std::to_string(plain.port()));

  // The "invalid" top-level domain is reserved and never resolves, so the lookup is sure to fail.
  auto unknown = send(client, Request::get("http://no-such-host.invalid/"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, TransportErrorKind::Resolve) << unknown.error().text;
}

// ---- Time-outs

TEST(HttpClient, total_timeout_covers_the_wait_for_the_header_and_the_body) {
  HttpServer server;
  // One route holds back the whole reply, the other only its body, so the limit is tried in both
  // phases of reading.
  server.route("GET", "/slow-header", Reply(200, "x").after(3s));
  server.route("GET", "/slow-body", Reply(200, "x").body_after(3s));
  auto client = make_client(server, [](ClientOptions& o) { o.total_timeout = 300ms; });
  for (const char* path : {"/slow-header", "/slow-body"}) {
    auto start = Clock::now();
    auto reply = send(client, Request::get(server.url(path)));
    auto took = Clock::now() - start;
    ASSERT_FALSE(reply) << path;
    EXPECT_EQ(reply.error().kind, TransportErrorKind::Timeout) << path;
    // A connection that takes too long has the same kind but another text, so the text tells which
    // limit ran out.
    EXPECT_EQ(reply.error().text, "délai de l'échange dépassé");
    // The lower bound leaves 50 ms of slack under the 300 ms limit. The upper one lies below the
    // server's 3 s delay, so the wait was cut short by the client and not ended by the reply.
    EXPECT_GE(took, 250ms) << path;
    EXPECT_LT(took, 2500ms) << path;
  }
}

TEST(HttpClient, total_timeout_covers_a_body_that_the_peer_never_reads) {
  // Far more than the loopback socket buffers hold: the write itself stalls.
  HttpServer silent({.tls = false, .silent = true});
  // The connection limit is far above the total one, so only the total limit can expire here.
  auto client = make_client(silent, [](ClientOptions& o) {
    o.connect_timeout = 10s;
    o.total_timeout = 300ms;
  });
  auto request = Request::put(silent.url("/segment"));
  // 64u << 20 is 67108864 bytes, or 64 MiB.
  request.raw(std::string(64u << 20, 'x'), "application/octet-stream");
  auto start = Clock::now();
  auto reply = send(client, std::move(request));
  auto took = Clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, TransportErrorKind::Timeout) << reply.error().text;
  EXPECT_EQ(reply.error().text, "délai de l'échange dépassé");
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
}

// The reply comes after 600 ms. Under a client limit of 10 s, a request limit of 150 ms must fail
// before that; under a client limit of 150 ms, a request limit of 5 s must let it through. The
// request's value thus replaces the client's, and is not merely the smaller of the two.
TEST(HttpClient, a_request_overrides_the_total_timeout_both_ways) {
  HttpServer server;
  server.route("GET", "/late", Reply(200, "late").after(600ms));
  auto strict = make_client(server, [](ClientOptions& o) { o.total_timeout = 10s; });
  auto shorter = Request::get(server.url("/late"));
  shorter.set_timeout(150ms);
  auto start = Clock::now();
  auto reply = send(strict, shorter);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, TransportErrorKind::Timeout);
  EXPECT_LT(Clock::now() - start, 550ms);

  auto tight = make_client(server, [](ClientOptions& o) { o.total_timeout = 150ms; });
  auto longer = Request::get(server.url("/late"));
  longer.set_timeout(5s);
  auto ok = send(tight, longer);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->body, "late");
}

TEST(HttpClient, connect_timeout_covers_a_stalled_tls_handshake) {
  // TLS is left on: the TCP connection opens, but the handshake gets no answer. The connection
  // limit has to cover that part too, or the exchange would last until the 10 s total.
  HttpServer silent({.silent = true});
  auto client = make_client(silent, [](ClientOptions& o) {
    o.connect_timeout = 200ms;
    o.total_timeout = 10s;
  });
  auto start = Clock::now();
  auto reply = send(client, Request::get(silent.url("/")));
  auto took = Clock::now() - start;
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, TransportErrorKind::Timeout);
  EXPECT_EQ(reply.error().text, "délai de connexion dépassé");
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 3s);
}

TEST(HttpClient, cancelling_the_awaiting_coroutine_ends_the_exchange) {
  using namespace asio::experimental::awaitable_operators;
  HttpServer server;
  server.route("GET", "/hang", Reply::hang());
  auto client = make_client(server);
  auto start = Clock::now();
  auto outcome = block_on([](Client c, std::string url) -> asio::awaitable<std::size_t> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 200ms);
    // The operator cancels the side that loses and waits until it has ended. An exchange that
    // ignored the cancellation would keep this line waiting, which the time check at the end would
    // show. The index is 0 for the exchange and 1 for the timer.
    auto r = co_await (c.send(Request::get(url)) || timer.async_wait(asio::use_awaitable));
    co_return r.index();
  }(client, server.url("/hang")));
  EXPECT_EQ(outcome, 1u);  // the timer won
  EXPECT_LT(Clock::now() - start, 3s);
}

// The client reports a cancellation during its exchange as a value; that must not change how
// the rest of the calling task reacts to being cancelled.
TEST(HttpClient, a_task_cancelled_during_an_exchange_still_ends_at_its_next_wait) {
  HttpServer server;
  // The reply takes 1 s and the cancellation comes at 300 ms, so it falls inside the exchange.
  server.route("GET", "/ok", Reply(200, "ok").after(1s));
  auto client = make_client(server);
  asio::io_context io;
  asio::cancellation_signal cancel;
  std::atomic<bool> exchanged{false}, went_on{false}, ended_by_cancel{false};
  // co_spawn is given the lambda itself, not the result of calling it, and so keeps the captures
  // alive while the coroutine runs. The completion handler gets a non-null exception pointer when
  // the coroutine ended by throwing.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await client.send(Request::get(server.url("/ok")));
        exchanged = !r.has_value() && r.error().kind == TransportErrorKind::Cancelled;
        asio::steady_timer long_wait(co_await asio::this_coro::executor, 30s);
        // The task is already cancelled when it gets here, so this wait must throw at once. If the
        // client had swallowed the cancellation, the task would sleep for 30 s and then set
        // `went_on`.
        co_await long_wait.async_wait(asio::use_awaitable);
        went_on = true;
      },
      asio::bind_cancellation_slot(cancel.slot(),
                                   [&](std::exception_ptr e) { ended_by_cancel = e != nullptr; }));
  asio::steady_timer later(io, 300ms);
  // Terminal is the type of cancellation that a spawned coroutine reacts to by default.
  later.async_wait([&](auto) { cancel.emit(asio::cancellation_type::terminal); });
  auto start = Clock::now();
  io.run();
  EXPECT_TRUE(exchanged);
  EXPECT_FALSE(went_on);
  EXPECT_TRUE(ended_by_cancel);
  EXPECT_LT(Clock::now() - start, 10s);
}

// ---- Broken replies

TEST(HttpClient, reports_dropped_truncated_and_oversized_replies) {
  HttpServer server;
  server.route("GET", "/drop", Reply::drop());
  Reply truncated(401, "half");
  truncated.header("WWW-Authenticate", "Bearer");
  // Announces 100 bytes but sends the 4 of "half", so the body ends early, after a complete
  // header.
  truncated.content_length = 100;
  server.route("GET", "/truncated", truncated);
  // One byte over the limit of 1000; "/fits" has exactly 1000 and must pass, so the limit itself
  // is allowed.
  server.route("GET", "/big", Reply(404, std::string(1001, 'b')).header("X-Kept", "yes"));
  // A chunked reply announces no total length, so the excess can only be noticed while the body is
  // being read.
  Reply big_chunked(200, std::string(1001, 'b'));
  big_chunked.chunked = true;
  server.route("GET", "/big-chunked", big_chunked);
  server.route("GET", "/slow", Reply(503, "late").body_after(2s));
  server.route("GET", "/fits", Reply(200, std::string(1000, 'b')));
  auto client = make_client(server, [](ClientOptions& o) { o.max_body_bytes = 1000; });

  struct Case {
    const char* path;
    std::optional<TransportErrorKind> kind;  // none: success
    std::uint16_t status;                    // 0: no header arrives
    const char* kept = nullptr;              // a header field that the reply keeps
  };
  for (auto c : std::vector<Case>{{"/drop", TransportErrorKind::Io, 0},
                                  {"/truncated", TransportErrorKind::Io, 401, "WWW-Authenticate"},
                                  {"/big", TransportErrorKind::BodyTooLarge, 404, "X-Kept"},
                                  {"/big-chunked", TransportErrorKind::BodyTooLarge, 200},
                                  {"/slow", TransportErrorKind::Timeout, 503},
                                  {"/fits", std::nullopt, 200}}) {
    auto request = Request::get(server.url(c.path));
    request.set_timeout(500ms);
    // Sends a copy, so the same request can go out again below in the other mode, with its own 500
    // ms.
    auto reply = send(client, request);
    // Asked for, a broken body comes back as the reply's status with the failure beside it.
    auto in_reply = block_on(client.send(request, base::http::BodyFailure::InReply));
    if (!c.kind) {
      ASSERT_TRUE(reply) << c.path << ": " << reply.error().text;
      ASSERT_TRUE(in_reply);
      EXPECT_EQ(in_reply->body, reply->body);
      EXPECT_FALSE(in_reply->body_error);
      continue;
    }
    ASSERT_FALSE(reply) << c.path;
    EXPECT_EQ(reply.error().kind, *c.kind) << c.path << ": " << reply.error().text;
    // Without a header there is no status to report, so this failure stays an error in both modes.
    if (c.status == 0) {
      ASSERT_FALSE(in_reply) << c.path;
      EXPECT_EQ(in_reply.error().kind, *c.kind);
      continue;
    }
    // Once the header has arrived, the status and fields survive the broken body. "/truncated"
    // gives 401 with WWW-Authenticate kept, an Io error beside it and an empty body: the 4 bytes
    // that did arrive are not handed over.
    ASSERT_TRUE(in_reply) << c.path << ": " << in_reply.error().text;
    EXPECT_EQ(in_reply->status, c.status) << c.path;
    EXPECT_EQ(in_reply->body, "") << c.path;
    ASSERT_TRUE(in_reply->body_error) << c.path;
    EXPECT_EQ(in_reply->body_error->kind, *c.kind) << c.path;
    if (c.kept) {
      EXPECT_TRUE(in_reply->headers.get(c.kept)) << c.path;
    }
  }
}

// ---- Connections

TEST(HttpClient, reuses_a_kept_alive_connection_and_opens_another_after_close) {
  HttpServer server;
  server.route("GET", "/a", Reply(200, "a"));
  Reply closing(200, "c");
  closing.close = true;
  server.route("GET", "/close", closing);
  auto client = make_client(server);
  // The requests share one context, so the pool can serve them: the first three use one
  // connection, the reply to the third closes it, and the fourth needs a new one.
  auto results =
      send_in_sequence(client, {Request::get(server.url("/a")), Request::get(server.url("/a")),
                                Request::get(server.url("/close")), Request::get(server.url("/a"))});
  for (auto& r : results) ASSERT_TRUE(r) << r.error().text;
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  EXPECT_EQ(seen[1].connection, seen[2].connection);
  EXPECT_NE(seen[2].connection, seen[3].connection);
}

// A reused connection that fails before any byte of the reply is replaced once, but only
// for a method that may be repeated.
TEST(HttpClient, retries_on_a_fresh_connection_only_for_idempotent_methods) {
  HttpServer server;
  server.route("*", "/ok", Reply(200));
  server.route("*", "/drop", Reply::drop());
  auto client = make_client(server);
  // Each "/ok" leaves an idle connection for the "/drop" after it to reuse. The GET is dropped
  // there, repeated on a fresh connection and dropped again, so the server sees it twice and the
  // caller gets Io. The POST might already have taken effect, so it is sent once.
  auto results =
      send_in_sequence(client, {Request::get(server.url("/ok")), Request::get(server.url("/drop")),
                                Request::post(server.url("/ok")), Request::post(server.url("/drop"))});
  ASSERT_TRUE(results[0]);
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().kind, TransportErrorKind::Io);
  ASSERT_TRUE(results[2]);
  ASSERT_FALSE(results[3]);
  EXPECT_EQ(server.requests("GET", "/drop").size(), 2u);
  EXPECT_EQ(server.requests("POST", "/drop").size(), 1u);
}

TEST(HttpClient, serves_concurrent_coroutines_on_several_threads) {
  HttpServer server;
  // The reply echoes the path, so each coroutine can tell its own reply from another's.
  server.route("GET", "/n/*", [](const ServerRequest& r) { return Reply(200, r.path); });
  auto client = make_client(server);
  asio::io_context io;
  constexpr int kRequests = 24;
  std::atomic<int> good{0};
  // The coroutines are queued before any thread starts, since `run` returns as soon as its context
  // has no work. The index is captured by value because the loop has moved on by the time a
  // coroutine runs, and `detached` discards outcomes, which leaves the counter as the only
  // evidence.
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto r = co_await client.send(Request::get(server.url("/n/" + std::to_string(i))));
          if (r && r->body == "/n/" + std::to_string(i)) ++good;
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kRequests);
}

// Idle connections belong to the execution context they were made on: a client may outlive
// one context and be used on the next.
TEST(HttpClient, outlives_the_io_context_of_its_idle_connections) {
  HttpServer server;
  server.route("GET", "/", Reply(200));
  auto client = make_client(server);
  for (int round = 0; round < 3; ++round) {
    auto reply = send(client, Request::get(server.url("/")));  // a fresh io_context each time
    ASSERT_TRUE(reply) << reply.error().text;
  }
  // One connection for each round: none was carried over from a context that had ended.
  EXPECT_EQ(server.connections(), 3u);
}

// ---- Secrets

TEST(HttpClient, keeps_sensitive_values_out_of_logs_and_error_texts) {
  // Set up before the server and the client, so that it is in place for what they log.
  base::log::LogCapture logs;
  HttpServer server;
  server.route("GET", "/drop", Reply::drop());
  server.route("GET", "/ok", Reply(200));
  auto client = make_client(server);
  const std::string secret = "s3cr3t-T0KEN";

  auto dropped = Request::get(server.url("/drop"));
  dropped.bearer(secret);
  auto r1 = send(client, dropped);
  ASSERT_FALSE(r1);
  auto ok = Request::get(server.url("/ok"));
  ok.header("X-Api-Key", secret, base::http::Sensitive::Yes);
  ASSERT_TRUE(send(client, ok));
  auto injected = Request::get(server.url("/ok"));
  // A line break in a field's value would start a new field, so the whole request is refused
  // instead of being sent with the value altered.
  injected.header("X-Api-Key", secret + "\r\nX-Evil: 1", base::http::Sensitive::Yes);
  auto r3 = send(client, injected);
  ASSERT_FALSE(r3);
  EXPECT_EQ(r3.error().kind, TransportErrorKind::InvalidRequest);

  // The value did reach the server, so its absence from the logs is not due to its never having
  // been used.
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer " + secret);
  EXPECT_EQ(server.requests("GET", "/ok").size(), 1u);  // the injected one never left
  for (const auto& e : {r1.error(), r3.error()})
    EXPECT_EQ(e.text.find(secret), std::string::npos) << e.text;
  // Without any record the loop below would pass without checking a thing.
  EXPECT_FALSE(logs.records().empty());
  for (const auto& rec : logs.records())
    EXPECT_EQ(rec.message.find(secret), std::string::npos) << rec.message;
}

}  // namespace
