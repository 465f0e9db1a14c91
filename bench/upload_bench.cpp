// An hour of recording (60 segments of about one minute of 128 kbit/s audio) carried to the
// fake Lorvek web application on loopback, over TLS, by one synchronisation pass: creation,
// 60 segment uploads with their SHA-256 and the finalisation, the folder removed at the end.
// Against it: reading and hashing the same 60 files, the least any upload has to do; and curl
// (started by the benchmark, as its own process) putting the same 60 files to the same server on
// one kept-alive TLS connection, in runs alternating with the program's.
//
// The server side runs in the same process and does its own work (parsing, hashing each body
// to check it, keeping a copy), so the upload figure is an upper bound of the client's cost.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/crypto/sha256.h"
#include "base/rt/runtime.h"
#include "base/time/rfc3339.h"
#include "base/uuid/uuid.h"
#include "config/config.h"
#include "journal/journal.h"
#include "support/fake_lorvek.h"
#include "upload/client.h"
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

// The fake web application on loopback, a runtime and a client of the application, as both
// upload benchmarks use them.
struct Peer {
  base::rt::Runtime rt{{.worker_threads = 2}};
  test_support::FakeLorvek lorvek;
  upload::RetryPolicy policy = upload::worker_policy();
  std::expected<upload::UploadClient, upload::UploadError> client = upload::UploadClient::make(
      lorvek.base(), "api-token", lorvek.client_options(std::chrono::seconds(120)));
};

void BM_UploadHour(benchmark::State& state) {
  Peer peer;
  auto& [rt, lorvek, policy, client] = peer;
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

// Runs `argv` and waits for it; its exit status, or -1 when it could not be started.
int run_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The whole synchronisation pass against curl putting the same segments to an upload made
// beforehand (curl's side carries no creation, journal or finalisation), in turn first.
void BM_UploadHourAgainstCurl(benchmark::State& state) {
  Peer peer;
  auto& [rt, lorvek, policy, client] = peer;
  if (!client) {
    state.SkipWithError("no client");
    return;
  }
  const fs::path ca = fs::temp_directory_path() /
                      ("bench_upload_ca_" + base::uuid::Uuid::v4().to_string());
  std::ofstream(ca) << lorvek.server().ca_pem();
  const std::string host = test_support::FakeLorvek::kHost;
  const std::string port = std::to_string(lorvek.server().port());
  const std::string identity(config::lorvek_client());

  std::vector<double> ours, theirs;
  int run = 0;
  for (auto _ : state) {
    double took[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      auto journal = hour().write();
      lorvek.server().clear_log();
      if ((run + k) % 2 == 0) {
        const auto start = std::chrono::steady_clock::now();
        auto result = rt.block_on([&] { return upload::sync_once(*client, journal, policy, true); });
        took[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!result || !std::holds_alternative<upload::SyncResult::Finalized>(result->value)) {
          state.SkipWithError(result ? "not finalised" : result.error().text().c_str());
          return;
        }
        continue;
      }
      const auto snapshot = journal->lock()->record;
      auto created = rt.block_on([&] { return client->create(snapshot); });
      auto path =
          created ? upload::UploadClient::upload_path(created->upload_id)
                  : std::expected<std::string, upload::UploadError>(std::unexpected(created.error()));
      if (!path) {
        state.SkipWithError("no upload for curl");
        return;
      }
      std::vector<std::string> argv = {"curl"};
      for (std::uint32_t i = 0; i < kSegments; ++i) {
        if (i > 0) argv.push_back("--next");
        const auto& e = snapshot.segments[i];
        for (std::string a : std::initializer_list<std::string>{
                 "-sS", "-f", "-o", "/dev/null", "--cacert", ca.string(), "--resolve",
                 host + ":" + port + ":127.0.0.1", "-H", "Authorization: Bearer api-token", "-H",
                 "Morvelin-Client: " + identity, "-A", identity, "-H", "Accept: application/json", "-H",
                 "Content-Type: audio/mp4", "-H", "Morvelin-Content-SHA256: " + e.sha256,
                 // No "Expect: 100-continue": the program does not wait for an interim reply either.
                 "-H", "Expect:", "-T", journal->lock()->segment_path(e.index).string(),
                 fmt::format("https://{}:{}{}/segments/{}", host, port, *path, e.index)})
          argv.push_back(std::move(a));
      }
      const auto start = std::chrono::steady_clock::now();
      const int status = run_process(argv);
      took[1] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (void)journal->lock()->remove_folder();
      const auto up = lorvek.upload(snapshot.client_upload_id.to_string());
      if (status != 0 || !up || up->segments.size() != kSegments) {
        state.SkipWithError("curl did not put every segment");
        return;
      }
    }
    ours.push_back(took[0]);
    theirs.push_back(took[1]);
    ++run;
  }
  std::error_code ec;
  fs::remove(ca, ec);
  if (ours.empty()) return;
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
  auto [olo, ohi] = std::minmax_element(ours.begin(), ours.end());
  auto [tlo, thi] = std::minmax_element(theirs.begin(), theirs.end());
  auto [rlo, rhi] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf(
      "\n%d alternating run(s), median (min-max), s: program %.3f (%.3f-%.3f), curl %.3f "
      "(%.3f-%.3f), ratio %.2f (%.2f-%.2f)\n",
      run, median(ours), *olo, *ohi, median(theirs), *tlo, *thi, median(ratios), *rlo, *rhi);
  std::fflush(stdout);
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_UploadHourAgainstCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
