// The runtime's primitives on a 4-thread runtime, in wall-clock time (the work runs on the
// workers, not on the benchmark's thread).
#include <benchmark/benchmark.h>

#include "base/rt/async_mutex.h"
#include "base/rt/channel.h"
#include "base/rt/clock.h"
#include "base/rt/notify.h"
#include "base/rt/runtime.h"
#include "base/rt/select.h"

namespace {

using namespace base::rt;

Runtime& runtime() {
  static Runtime rt({.worker_threads = 4, .blocking_threads = 1});
  return rt;
}

// Lock and unlock with nobody else around: the path that never suspends.
void BM_mutex_uncontended(benchmark::State& state) {
  AsyncMutex m;
  runtime().block_on([&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      auto g = co_await m.lock();
      benchmark::DoNotOptimize(g);
    }
  });
}
BENCHMARK(BM_mutex_uncontended)->UseRealTime();

// Eight tasks on four threads taking turns on one mutex: each lock is a hand-over.
void BM_mutex_contended(benchmark::State& state) {
  AsyncMutex m;
  std::int64_t rounds = 0;
  for (auto _ : state) {
    runtime().block_on([&]() -> asio::awaitable<void> {
      std::vector<JoinHandle<void>> tasks;
      for (int t = 0; t < 8; ++t)
        tasks.push_back(runtime().spawn([&]() -> asio::awaitable<void> {
          for (int i = 0; i < 100; ++i) {
            auto g = co_await m.lock();
            co_await yield_now();
          }
        }));
      for (auto& h : tasks) (void)co_await h.join();
    });
    rounds += 800;
  }
  state.SetItemsProcessed(rounds);
}
BENCHMARK(BM_mutex_contended)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two tasks waking each other in turn: the latency of a notify_one across threads.
void BM_notify_ping_pong(benchmark::State& state) {
  Notify ping, pong;
  const std::int64_t n = 2000;
  for (auto _ : state) {
    runtime().block_on([&]() -> asio::awaitable<void> {
      auto other = runtime().spawn([&]() -> asio::awaitable<void> {
        for (std::int64_t i = 0; i < n; ++i) {
          co_await ping.notified();
          pong.notify_one();
        }
      });
      for (std::int64_t i = 0; i < n; ++i) {
        ping.notify_one();
        co_await pong.notified();
      }
      (void)co_await other.join();
    });
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_notify_ping_pong)->Unit(benchmark::kMillisecond)->UseRealTime();

// A producer task and a consumer task through a bounded channel of capacity 64.
void BM_channel_throughput(benchmark::State& state) {
  const int n = 20000;
  for (auto _ : state) {
    auto [tx, rx] = channel<int>(64);
    runtime().block_on([&]() -> asio::awaitable<void> {
      auto producer = runtime().spawn([&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < n; ++i) co_await tx.send(i);
      });
      long sum = 0;
      while (auto v = co_await rx.receive()) sum += *v;
      benchmark::DoNotOptimize(sum);
      (void)co_await producer.join();
    });
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_channel_throughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// Spawning a task and joining it.
void BM_spawn_join(benchmark::State& state) {
  runtime().block_on([&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      auto h = runtime().spawn([]() -> asio::awaitable<int> { co_return 1; });
      benchmark::DoNotOptimize(co_await h.join());
    }
  });
}
BENCHMARK(BM_spawn_join)->UseRealTime();

// A select of a ready wake-up against a long sleep: the cost of the branches and their
// cancellation.
void BM_select_ready(benchmark::State& state) {
  Notify n;
  runtime().block_on([&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      n.notify_one();
      auto r = co_await select(n.notified(), sleep(std::chrono::hours(1)));
      benchmark::DoNotOptimize(r);
    }
  });
}
BENCHMARK(BM_select_ready)->UseRealTime();

}  // namespace
