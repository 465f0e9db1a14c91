// Start-up of the real program under a private X server: the time from starting the process to
// the answer of the page's first command (get_state), seen as the page's first square turning
// green on screen, and the resident memory then, of the process alone and with the web
// engine's helper processes.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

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
                                              {"XDG_CACHE_HOME", (home / "cache").string()}};
    auto start = std::chrono::steady_clock::now();
    auto app = shell_test::Process::spawn({LORVEK_APP_BINARY}, env);
    unsigned long win = x.wait_for_window(app->pid(), "Morvelin", 30s);
    int wx = 0, wy = 0, w = 0, h = 0;
    bool answered = win != 0 && x.wait_viewable(win, true, 30s) && x.geometry(win, wx, wy, w, h);
    int frame = std::max(0, (w - 1180) / 2);
    // The centre of the square that the answer of get_state paints (web/shell-test.css).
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

}  // namespace

BENCHMARK_MAIN();
