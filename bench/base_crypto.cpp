/*
 * Measures hashing, base64url coding and random token generation, each on input prepared outside
 * the timed loop. Results go through DoNotOptimize so that the compiler cannot drop the work.
 */
#include <string>

#include <benchmark/benchmark.h>

#include "base/crypto/base64.h"
#include "base/crypto/pkce.h"
#include "base/crypto/sha256.h"

namespace {

// Segment files are hashed whole before upload: throughput over sizes from a small body to a
// large segment.
void BM_Sha256(benchmark::State& state) {
  std::string data(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(base::crypto::sha256(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(64)->Arg(64 << 10)->Arg(4 << 20);

void BM_Sha256Incremental(benchmark::State& state) {
  std::string chunk(64 << 10, 'y');
  for (auto _ : state) {
    base::crypto::Sha256 h;
    // 64 updates of 64 KiB hash 4 MiB per iteration, the same amount as the largest BM_Sha256
    // size, so the two rates can be compared directly.
    for (int i = 0; i < 64; ++i) h.update(chunk);
    benchmark::DoNotOptimize(h.finish());
  }
  state.SetBytesProcessed(state.iterations() * 64 * static_cast<std::int64_t>(chunk.size()));
}
BENCHMARK(BM_Sha256Incremental);

void BM_Base64urlRoundTrip(benchmark::State& state) {
  std::string data(static_cast<std::size_t>(state.range(0)), 'z');
  for (auto _ : state) {
    auto text = base::crypto::base64url_encode(data);
    benchmark::DoNotOptimize(base::crypto::base64url_decode(text));
  }
  // Counts the raw input once per iteration, although each iteration both encodes and decodes it.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64urlRoundTrip)->Arg(32)->Arg(64 << 10);

void BM_RandomToken(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(base::crypto::random_token(32));
}
BENCHMARK(BM_RandomToken);

}  // namespace
