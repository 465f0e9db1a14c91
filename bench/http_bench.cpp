/*
 * Times whole HTTP exchanges between the client and a local test server. All three benchmarks go
 * through run_exchanges, which sets up server, client and request once and then drives one
 * coroutine to its end per iteration.
 */
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/http/client.h"
#include "support/http_server.h"

namespace {

namespace asio = boost::asio;
using base::http::Client;
using base::http::Request;
using test_support::HttpServer;
using test_support::Reply;

// One exchange per iteration, on an io_context that lives across iterations (so that its
// idle connections can be reused).
void run_exchanges(benchmark::State& state, bool reuse, std::size_t upload_bytes) {
  HttpServer server;
  server.route("*", "/x", Reply(200, std::string(512, 'r')));
  auto options = server.client_options();
  // With no idle time allowed, a finished connection is not kept for the next exchange; the
  // connections counter below shows the effect.
  if (!reuse) options.idle_timeout = std::chrono::milliseconds(0);
  auto client = Client::create(options).value();
  auto request = upload_bytes ? Request::put(server.url("/x")) : Request::get(server.url("/x"));
  if (upload_bytes) request.raw(std::string(upload_bytes, 's'), "audio/mp4");
  asio::io_context io;
  for (auto _ : state) {
    bool ok = false;
    // The lambda captures locals by reference, which holds because io.run() below returns only
    // when the coroutine has finished, within the same iteration.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto reply = co_await client.send(request);
          ok = reply && reply->status == 200;
        },
        asio::detached);
    // run() leaves the context stopped when it runs out of work; without restart() the next run()
    // would return at once.
    io.restart();
    io.run();
    if (!ok) state.SkipWithError("exchange failed");
  }
  state.counters["connections"] = static_cast<double>(server.connections());
  if (upload_bytes)
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * upload_bytes));
}

void BM_HttpsGetReusedConnection(benchmark::State& state) { run_exchanges(state, true, 0); }
void BM_HttpsGetNewConnection(benchmark::State& state) { run_exchanges(state, false, 0); }
void BM_HttpsPutSegment(benchmark::State& state) {
  run_exchanges(state, true, static_cast<std::size_t>(state.range(0)));
}

BENCHMARK(BM_HttpsGetReusedConnection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpsGetNewConnection)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpsPutSegment)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
