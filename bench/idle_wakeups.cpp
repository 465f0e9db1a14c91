// Wake-ups of the idle program's UI process, with its window open and nothing happening, against
// the bare window of the start-up benchmark (bench/bare_webview.cpp) in the same conditions.
//
// Each program runs under one private X server in a home of its own; once its window shows its
// first frame and a settling time has passed, the voluntary context switches of every thread of
// its own process (not the engine's helper processes) are read from /proc at the start and at
// the end of a quiet window: each is a thread that went to sleep after something woke it. The
// rounds alternate which program goes first; the table gives medians (min-max) and, for the last
// round, the threads of the program that woke.
//
//   bench_idle [rounds] [seconds]        # default 5 rounds of 20 s
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Voluntary context switches per thread of `pid`, keyed by "tid name".
std::map<std::string, long> switches(pid_t pid) {
  std::map<std::string, long> out;
  std::error_code ec;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "status");
    std::string name;
    long count = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("voluntary_ctxt_switches:")) count = std::stol(line.substr(24));
    }
    if (count >= 0) out[task.path().filename().string() + " " + name] = count;
  }
  return out;
}

struct Idle {
  double per_second = -1;                 // negative: the window never showed
  std::map<std::string, double> threads;  // "tid name" -> wake-ups per second, those that woke
};

Idle measure(shell_test::X& x, const std::vector<std::string>& argv, const std::string& title,
             std::chrono::seconds quiet) {
  auto tmpl = (fs::temp_directory_path() / "idle-bench-XXXXXX").string();
  const fs::path home = mkdtemp(tmpl.data());
  const std::map<std::string, std::string> env = {{"HOME", home.string()},
                                                  {"XDG_DATA_HOME", (home / "data").string()},
                                                  {"XDG_CONFIG_HOME", (home / "config").string()},
                                                  {"XDG_CACHE_HOME", (home / "cache").string()},
                                                  {"LORVEK_TEST_PAGE", ""}};
  Idle idle;
  auto app = shell_test::Process::spawn(argv, env);
  unsigned long win = x.wait_for_window(app->pid(), title, 30s);
  int wx = 0, wy = 0, w = 0, h = 0;
  bool shown = win != 0 && x.wait_viewable(win, true, 30s) && x.geometry(win, wx, wy, w, h);
  const int frame = std::max(0, (w - 1180) / 2);
  shown = shown && x.wait_pixel(win, frame + 63, frame + 300, 0xdfe3ea, 30s);
  if (shown) {
    std::this_thread::sleep_for(10s);  // start-up's own work done, its idle threads gone
    const auto before = switches(app->pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(quiet);
    const auto after = switches(app->pid());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long total = 0;
    for (const auto& [thread, count] : after) {
      auto was = before.find(thread);
      const long woke = count - (was == before.end() ? 0 : was->second);
      total += woke;
      if (woke > 0) idle.threads[thread] = static_cast<double>(woke) / seconds;
    }
    idle.per_second = static_cast<double>(total) / seconds;
  }
  app->signal(SIGTERM);
  app->wait(20s);
  std::this_thread::sleep_for(2s);  // the helper processes go too
  std::error_code ec;
  fs::remove_all(home, ec);
  return idle;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::chrono::seconds quiet(argc > 2 ? std::max(1, std::atoi(argv[2])) : 20);
  auto session = shell_test::Session::start();
  shell_test::X x;
  std::vector<double> program, bare;
  Idle last;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      if ((round + k) % 2 == 0) {
        Idle idle = measure(x, {LORVEK_APP_BINARY}, "Morvelin", quiet);
        if (idle.per_second < 0) return std::fprintf(stderr, "the program's window did not show\n"), 1;
        program.push_back(idle.per_second);
        last = idle;
      } else {
        Idle idle = measure(x, {LORVEK_BARE_BINARY, LORVEK_SOURCE_DIR}, "Bare", quiet);
        if (idle.per_second < 0) return std::fprintf(stderr, "the bare window did not show\n"), 1;
        bare.push_back(idle.per_second);
      }
    }
    std::printf("round %d: program %.2f, bare %.2f wake-ups/s\n", round + 1, program.back(),
                bare.back());
    std::fflush(stdout);
  }
  auto [plo, phi] = std::minmax_element(program.begin(), program.end());
  auto [blo, bhi] = std::minmax_element(bare.begin(), bare.end());
  std::printf(
      "\n%s build; UI process wake-ups per second over %lld s idle, median (min-max) of %d "
      "round(s):\n  program %.2f (%.2f-%.2f)\n  bare    %.2f (%.2f-%.2f)\n  target <= 1\n",
      LORVEK_BUILD_TYPE, static_cast<long long>(quiet.count()), rounds, median(program), *plo, *phi,
      median(bare), *blo, *bhi);
  std::printf("the program's threads that woke (last round), per second:\n");
  for (const auto& [thread, rate] : last.threads) std::printf("  %-32s %.2f\n", thread.c_str(), rate);
  return 0;
}
