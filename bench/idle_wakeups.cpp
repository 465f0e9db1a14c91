// Wake-ups of the idle program's UI process, with its window open and nothing happening, against
// the bare window of the start-up benchmark (bench/bare_webview.cpp) in the same conditions.
//
// Each program runs under one private X server in a home of its own. Once its window shows its
// first frame, the voluntary context switches of every thread of its own process (not the
// engine's helper processes) are read from /proc at the start and at the end of two quiet
// windows: each is a thread that went to sleep after something woke it. The first window opens
// 10 s after the first frame and still holds the tail of start-up (the engine's collections and
// memory release after the page's load, for as long as they last); the second opens once the
// settling time has passed, when only what keeps running while nothing happens is left. The
// rounds alternate which program goes first; the table gives medians (min-max) of both windows
// and, for the last round, the threads of the program that woke in each.
//
//   bench_idle [rounds] [seconds] [settle]    # default 5 rounds, windows of 20 s, settled at 60 s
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

struct Window {
  double per_second = -1;                 // negative: the window never showed
  std::map<std::string, double> threads;  // "tid name" -> wake-ups per second, those that woke
};

struct Idle {
  Window tail;     // 10 s after the first frame
  Window settled;  // after the settling time
};

Window count(pid_t pid, std::chrono::seconds quiet) {
  Window w;
  const auto before = switches(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(quiet);
  const auto after = switches(pid);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long total = 0;
  for (const auto& [thread, n] : after) {
    auto was = before.find(thread);
    const long woke = n - (was == before.end() ? 0 : was->second);
    total += woke;
    if (woke > 0) w.threads[thread] = static_cast<double>(woke) / seconds;
  }
  w.per_second = static_cast<double>(total) / seconds;
  return w;
}

Idle measure(shell_test::X& x, const std::vector<std::string>& argv, const std::string& title,
             std::chrono::seconds quiet, std::chrono::seconds settle) {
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
    const auto first_frame = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    idle.tail = count(app->pid(), quiet);
    std::this_thread::sleep_until(std::max(std::chrono::steady_clock::now(), first_frame + settle));
    idle.settled = count(app->pid(), quiet);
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

struct Series {
  std::vector<double> tail, settled;
  void add(const Idle& i) {
    tail.push_back(i.tail.per_second);
    settled.push_back(i.settled.per_second);
  }
};

void print(const char* name, const std::vector<double>& v) {
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  std::printf("  %-28s %.2f (%.2f-%.2f)\n", name, median(v), *lo, *hi);
}

void print_threads(const char* name, const Window& w) {
  std::printf("the program's threads that woke, %s (last round), per second:\n", name);
  for (const auto& [thread, rate] : w.threads) std::printf("  %-32s %.2f\n", thread.c_str(), rate);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::chrono::seconds quiet(argc > 2 ? std::max(1, std::atoi(argv[2])) : 20);
  const std::chrono::seconds settle(argc > 3 ? std::max(1, std::atoi(argv[3])) : 60);
  auto session = shell_test::Session::start();
  shell_test::X x;
  Series program, bare;
  Idle last;
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      if ((round + k) % 2 == 0) {
        Idle idle = measure(x, {LORVEK_APP_BINARY}, "Morvelin", quiet, settle);
        if (idle.tail.per_second < 0)
          return std::fprintf(stderr, "the program's window did not show\n"), 1;
        program.add(idle);
        last = idle;
      } else {
        Idle idle = measure(x, {LORVEK_BARE_BINARY, LORVEK_SOURCE_DIR}, "Bare", quiet, settle);
        if (idle.tail.per_second < 0) return std::fprintf(stderr, "the bare window did not show\n"), 1;
        bare.add(idle);
      }
    }
    std::printf(
        "round %d: start-up tail program %.2f, bare %.2f; settled program %.2f, bare %.2f wake-ups/s\n",
        round + 1, program.tail.back(), bare.tail.back(), program.settled.back(), bare.settled.back());
    std::fflush(stdout);
  }
  std::printf(
      "\n%s build; UI process wake-ups per second over %lld s windows, median (min-max) of %d "
      "round(s):\n",
      LORVEK_BUILD_TYPE, static_cast<long long>(quiet.count()), rounds);
  std::printf("10 s after the first frame (start-up's tail):\n");
  print("program", program.tail);
  print("bare", bare.tail);
  std::printf("%lld s after the first frame (settled; target <= 1):\n",
              static_cast<long long>(settle.count()));
  print("program", program.settled);
  print("bare", bare.settled);
  print_threads("start-up's tail", last.tail);
  print_threads("settled", last.settled);
  return 0;
}
