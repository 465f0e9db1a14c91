// Start-up of the real program under a private X server: the time from starting the process to
// the answer of the self-test page's first command (get_state), seen as the page's first square
// turning green on screen, and the resident memory then, of the process alone and with the web
// engine's helper processes; and the time to the web UI's first painted frame, against a bare
// GTK window with one WebKitGTK view loading the same page from a custom scheme
// (bench/bare_webview.cpp), in the same run.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "shell_display.h"

namespace {

using namespace std::chrono_literals;

void BM_ShellStartToFirstCommand(benchmark::State& state) {
  auto session = shell_test::Session::start();
  shell_test::X x;
  double rss = 0, rss_total = 0;
  int runs = 0;
  for (auto _ : state) {
    auto tmpl = (std::filesystem::temp_directory_path() / "shell-bench-XXXXXX").string();
    std::filesystem::path home = mkdtemp(tmpl.data());
    std::map<std::string, std::string> env = {{"HOME", home.string()},
                                              {"XDG_DATA_HOME", (home / "data").string()},
                                              {"XDG_CONFIG_HOME", (home / "config").string()},
                                              {"XDG_CACHE_HOME", (home / "cache").string()},
                                              {"LORVEK_TEST_PAGE", "shell-test.html"}};
    auto start = std::chrono::steady_clock::now();
    auto app = shell_test::Process::spawn({LORVEK_APP_BINARY}, env);
    unsigned long win = x.wait_for_window(app->pid(), "Morvelin", 30s);
    int wx = 0, wy = 0, w = 0, h = 0;
    bool answered = win != 0 && x.wait_viewable(win, true, 30s) && x.geometry(win, wx, wy, w, h);
    int frame = std::max(0, (w - 1180) / 2);
    // The centre of the square that the answer of get_state paints
    // (tests/web/pages/shell-test.css).
    answered = answered && x.wait_pixel(win, frame + 200, frame + 200, 0x00ff00, 30s);
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (!answered) {
      state.SkipWithError("the page's first command was not answered");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    double own = static_cast<double>(shell_test::rss_kib(app->pid()));
    double all = own;
    for (pid_t p : shell_test::descendants(app->pid()))
      all += static_cast<double>(shell_test::rss_kib(p));
    rss += own;
    rss_total += all;
    ++runs;
    app->signal(SIGTERM);
    app->wait(20s);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  if (runs > 0) {
    state.counters["rss_MiB"] = rss / runs / 1024.0;
    state.counters["rss_with_web_processes_MiB"] = rss_total / runs / 1024.0;
  }
}
BENCHMARK(BM_ShellStartToFirstCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Starts `argv` and gives the seconds until the web UI's first frame is on screen: the sidebar's
// right rule (--line, light theme) drawn at x = 63 of the page, or a negative number.
double seconds_to_first_paint(shell_test::X& x, const std::vector<std::string>& argv,
                              const std::string& title,
                              const std::map<std::string, std::string>& env) {
  auto start = std::chrono::steady_clock::now();
  auto app = shell_test::Process::spawn(argv, env);
  unsigned long win = x.wait_for_window(app->pid(), title, 30s);
  int wx = 0, wy = 0, w = 0, h = 0;
  bool painted = win != 0 && x.wait_viewable(win, true, 30s) && x.geometry(win, wx, wy, w, h);
  int frame = std::max(0, (w - 1180) / 2);
  painted = painted && x.wait_pixel(win, frame + 63, frame + 300, 0xdfe3ea, 30s);
  auto elapsed = std::chrono::steady_clock::now() - start;
  app->signal(SIGTERM);
  app->wait(20s);
  return painted ? std::chrono::duration<double>(elapsed).count() : -1;
}

void BM_WebUiFirstPaintAgainstBareWebView(benchmark::State& state) {
  auto session = shell_test::Session::start();
  shell_test::X x;
  double program = 0, bare = 0;
  int runs = 0;
  for (auto _ : state) {
    auto tmpl = (std::filesystem::temp_directory_path() / "shell-bench-XXXXXX").string();
    std::filesystem::path home = mkdtemp(tmpl.data());
    std::map<std::string, std::string> env = {{"HOME", home.string()},
                                              {"XDG_DATA_HOME", (home / "data").string()},
                                              {"XDG_CONFIG_HOME", (home / "config").string()},
                                              {"XDG_CACHE_HOME", (home / "cache").string()},
                                              {"LORVEK_TEST_PAGE", ""}};
    double p = seconds_to_first_paint(x, {LORVEK_APP_BINARY}, "Morvelin", env);
    double b = seconds_to_first_paint(x, {LORVEK_BARE_BINARY, LORVEK_SOURCE_DIR}, "Bare", env);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (p < 0 || b < 0) {
      state.SkipWithError("a first frame did not show");
      break;
    }
    state.SetIterationTime(p);
    program += p;
    bare += b;
    ++runs;
  }
  if (runs > 0) {
    state.counters["program_ms"] = program / runs * 1000;
    state.counters["bare_ms"] = bare / runs * 1000;
    state.counters["ratio"] = program / bare;
  }
}
BENCHMARK(BM_WebUiFirstPaintAgainstBareWebView)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
