// An hour of recording (60 segments of about one minute of 128 kbit/s audio) carried to the
// fake Lorvek web application on loopback, over TLS, by one synchronisation pass: creation,
// 60 segment uploads with their SHA-256 and the finalisation, the folder removed at the end.
// Against it: reading and hashing the same 60 files, the least any upload has to do.
//
// The server side runs in the same process and does its own work (parsing, hashing each body
// to check it, keeping a copy), so the upload figure is an upper bound of the client's cost.
#include <cstring>
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include "base/crypto/sha256.h"
#include "base/rt/runtime.h"
#include "base/time/rfc3339.h"
#include "base/uuid/uuid.h"
#include "journal/journal.h"
#include "support/fake_lorvek.h"
#include "upload/sync.h"
#include "upload/worker.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSegments = 60;
constexpr std::size_t kSegmentBytes = 980'000;  // 60 s at 128 kbit/s and the container

struct Hour {
  fs::path root = fs::temp_directory_path() / ("bench_upload_" + base::uuid::Uuid::v4().to_string());
  std::vector<std::string> files;

  Hour() {
    std::mt19937_64 gen(42);
    for (std::uint32_t i = 0; i < kSegments; ++i) {
      std::string bytes(kSegmentBytes, '\0');
      for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8) {
        const std::uint64_t v = gen();
        std::memcpy(bytes.data() + k, &v, 8);
      }
      files.push_back(std::move(bytes));
    }
  }
  ~Hour() { fs::remove_all(root); }

  // A finished recording with the hour's segments, as the recorder leaves it.
  journal::SharedJournal write() const {
    const auto now = base::time::now_utc();
    auto j = journal::Journal::create_for_org(root, "Une heure", now, {now, "remote_informed"}, {}, {})
                 .value();
    for (std::uint32_t i = 0; i < kSegments; ++i) {
      std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(files[i].data()),
                                          files[i].size());
      if (!j.write_segment(i, bytes, base::crypto::sha256_hex(bytes), 60'000)) std::abort();
    }
    j.record.capture_finished = true;
    if (!j.save()) std::abort();
    return journal::share(std::move(j));
  }
};

const Hour& hour() {
  static const Hour h;
  return h;
}

void BM_UploadHour(benchmark::State& state) {
  base::rt::Runtime rt({.worker_threads = 2});
  test_support::FakeLorvek lorvek;
  const auto policy = upload::worker_policy();
  auto client = upload::UploadClient::make(lorvek.base(), "api-token",
                                           lorvek.client_options(std::chrono::seconds(120)));
  if (!client) {
    state.SkipWithError("no client");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto journal = hour().write();
    lorvek.server().clear_log();
    state.ResumeTiming();
    auto result = rt.block_on([&] { return upload::sync_once(*client, journal, policy, true); });
    if (!result || !std::holds_alternative<upload::SyncResult::Finalized>(result->value)) {
      state.SkipWithError(result ? "not finalised" : result.error().text().c_str());
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSegments * kSegmentBytes));
  state.counters["requests"] = static_cast<double>(lorvek.server().request_count());
}
BENCHMARK(BM_UploadHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ReadAndHashHour(benchmark::State& state) {
  auto journal = hour().write();
  for (auto _ : state) {
    auto g = journal->lock();
    for (std::uint32_t i = 0; i < kSegments; ++i) {
      auto bytes = g->read_segment(i);
      if (!bytes) std::abort();
      benchmark::DoNotOptimize(base::crypto::sha256_hex(*bytes));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kSegments * kSegmentBytes));
  (void)journal->lock()->remove_folder();
}
BENCHMARK(BM_ReadAndHashHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
