// A real-time recording: a private PulseAudio server plays a tone to the speakers and another
// to the microphone, and the recorder captures, mixes, encodes, cuts and stores them as the
// application does, for two and a half minutes.
//
// Counters: cpu_pct (the process's CPU time, every thread, over the first minute's wall time,
// in percent of one core; target below 3), with the shares of the recorder thread (mixing,
// encoding, cutting, storing) and of the capture's thread; rss_30s_mb and rss_60s_mb
// (resident memory after 30 s and after 60 s, read from the page tables; target: no growth
// between them), rss_growth_kb and anon_growth_kb (the anonymous part of that growth, the
// heap's), then rss_90s_mb and rss_150s_mb, taken 30 s into the second and the third segment
// as the first reading was into the first: the level once the process has settled. The
// segment being built lives in room taken for a whole segment when the recording starts, so
// its filling does not show between the readings.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/encoder.h"
#include "journal/journal.h"
#include "platform/pulse_capture.h"
#include "recorder/recorder.h"
#include "recorder_pulse_server.h"

namespace {

using namespace std::chrono_literals;

class QuietObserver final : public recorder::RecorderObserver {
 public:
  void status(const recorder::RecorderStatus& s) override { elapsed_ms = s.elapsed_ms; }
  void segment_written(std::uint32_t) override {}
  void ended(const recorder::RecordingResult&) override {}
  std::atomic<std::uint64_t> elapsed_ms{0};
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/smaps_rollup ("Rss", "Anonymous", "Shared_Clean"...), in MiB. The
// kernel adds these up from the page tables, so they are exact, where the counters of statm
// and status are per-CPU estimates that can be off by a few hundred kilobytes.
double rollup_mb(const std::string& key) {
  std::ifstream in("/proc/self/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) != 0) continue;
    std::istringstream value(line.substr(key.size() + 1));
    double kb = 0;
    value >> kb;
    return kb / 1024.0;
  }
  return 0;
}

double resident_mb() { return rollup_mb("Rss"); }

// CPU seconds of this process's thread named `name`, from /proc (clock ticks).
double thread_cpu_seconds(const std::string& name) {
  double total = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(t.path() / "stat");
    std::string line;
    std::getline(in, line);
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.substr(open + 1, close - open - 1) != name) continue;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() > 12)
      total += (std::stod(fields[11]) + std::stod(fields[12])) /
               static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return total;
}

// Sleeps in long steps, so that the waiting costs next to nothing.
void wait_elapsed(const QuietObserver& o, std::uint64_t ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms) + 30s;
  while (o.elapsed_ms.load() < ms && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(250ms);
}

void BM_RecorderRealTime(benchmark::State& state) {
  namespace fs = std::filesystem;
  for (auto _ : state) {
    recorder_tests::PulseServer pa;
    if (!pa.ok()) {
      state.SkipWithError("no PulseAudio server");
      return;
    }
    pa.play("speakers", 1000, 100);
    pa.play("micfeed", 440, 100);
    const fs::path root = fs::temp_directory_path() /
                          ("lorvek-recorder-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto j = journal::Journal::create_for_org(root, "Réunion", {}, {{}, "remote_informed"}, {}, {});
    auto encoder = capture::platform_encoder();
    if (!j || !encoder) {
      state.SkipWithError("no journal or no encoder");
      return;
    }
    auto observer = std::make_shared<QuietObserver>();
    auto handle = recorder::start(std::make_unique<platform::PulseCapture>(), std::move(*encoder),
                                  journal::share(std::move(*j)), observer);
    if (!handle) {
      state.SkipWithError(handle.error().text().c_str());
      return;
    }
    // The first reading brings in code and buffers of its own; done once here, it does not show
    // as growth between the readings below.
    (void)rollup_mb("Anonymous");
    (void)resident_mb();
    const double cpu0 = cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    wait_elapsed(*observer, 30'000);
    const double rss30 = resident_mb();
    const double anon30 = rollup_mb("Anonymous");
    wait_elapsed(*observer, 60'000);
    const double rss60 = resident_mb();
    const double anon60 = rollup_mb("Anonymous");
    const double cpu = cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double recorder_cpu = thread_cpu_seconds("lorvek-recorder");
    const double capture_cpu = thread_cpu_seconds("lorvek-capture");
    // 30 s into the second and the third segment, as the first reading was 30 s into the first:
    // the level once the process has settled.
    wait_elapsed(*observer, 90'000);
    const double rss90 = resident_mb();
    wait_elapsed(*observer, 150'000);
    const double rss150 = resident_mb();
    auto result = std::move(*handle).stop();
    if (!result) state.SkipWithError(result.error().text().c_str());
    fs::remove_all(root);

    state.counters["cpu_pct"] = 100.0 * cpu / wall;
    state.counters["rss_30s_mb"] = rss30;
    state.counters["rss_60s_mb"] = rss60;
    state.counters["rss_growth_kb"] = (rss60 - rss30) * 1024.0;
    state.counters["rss_90s_mb"] = rss90;
    state.counters["rss_150s_mb"] = rss150;
    state.counters["anon_growth_kb"] = (anon60 - anon30) * 1024.0;
    state.counters["recorder_thread_pct"] = 100.0 * recorder_cpu / wall;
    state.counters["capture_thread_pct"] = 100.0 * capture_cpu / wall;
  }
}

BENCHMARK(BM_RecorderRealTime)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
