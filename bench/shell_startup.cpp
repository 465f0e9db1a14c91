// Start-up of the real program under a private X server: the time from starting the process to
// the answer of the self-test page's first command (get_state), seen as the page's first square
// turning green on screen, and the resident memory then, of the process alone and with the web
// engine's helper processes; and, on the web UI's own page, the time to its first painted frame
// and to the first native answers shown, against the same of a bare GTK window
// with one WebKitGTK view loading the same page from a custom scheme (bench/bare_webview.cpp),
// in the same run, painted by the program's own decision and answering the page's calls at once.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

#include "shell/web_view.h"
#include "shell_display.h"

namespace {

using namespace std::chrono_literals;

void BM_ShellStartToFirstCommand(benchmark::State& state) {
  if (!LORVEK_TEST_PAGES) {
    // The self-test page is served only by builds with the test pages (the dev preset).
    state.SkipWithError("this build serves no test pages: time it from a build with LORVEK_TEST_PAGES");
    for (auto _ : state) {
    }
    return;
  }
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

// Waits until some pixel of the row span [x0, x1] x [y0, y1] of `window` is darker than
// the light greys of an empty field (each channel below 0xd0): text has been drawn there.
bool wait_ink(unsigned long window, int x0, int y0, int x1, int y1, std::chrono::milliseconds timeout) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  bool found = false;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (XImage* xi = XGetImage(d, window, x0, y0, static_cast<unsigned>(x1 - x0 + 1),
                               static_cast<unsigned>(y1 - y0 + 1), AllPlanes, ZPixmap)) {
      for (int y = 0; y <= y1 - y0 && !found; ++y)
        for (int x = 0; x <= x1 - x0 && !found; ++x) {
          unsigned long px = XGetPixel(xi, x, y);
          unsigned long r = (px & xi->red_mask) >> 16, g = (px & xi->green_mask) >> 8,
                        b = px & xi->blue_mask;
          found = r < 0xd0 && g < 0xd0 && b < 0xd0;
        }
      XDestroyImage(xi);
    }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (!found && std::chrono::steady_clock::now() < deadline);
  XCloseDisplay(d);
  return found;
}

struct Shown {
  double first_paint = -1;   // seconds from the start; negative: not seen
  double first_answer = -1;  // the same, or negative when not seen
  double pss_mib = 0;        // PSS of the process and its helpers once the answer showed
};

// PSS in KiB of one process (0 when it is gone).
std::uint64_t pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Pss:")) return std::stoull(line.substr(4));
  return 0;
}

double tree_pss_mib(pid_t pid) {
  std::uint64_t kib = pss_kib(pid);
  for (pid_t p : shell_test::descendants(pid)) kib += pss_kib(p);
  return static_cast<double>(kib) / 1024.0;
}

// Starts `argv` and gives the seconds until the web UI's first frame is on screen: the sidebar's
// right rule (--line, light theme) drawn at x = 63 of the page; then until the page shows what
// it writes once the native side answered its first calls: the title bar's search field gets
// its placeholder text (page x 368 to 466, y 18 to 26), which the static page lacks.
Shown seconds_to_first_paint(shell_test::X& x, const std::vector<std::string>& argv,
                             const std::string& title, const std::map<std::string, std::string>& env,
                             std::chrono::steady_clock::time_point& start) {
  Shown shown;
  start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto app = shell_test::Process::spawn(argv, env);
  unsigned long win = x.wait_for_window(app->pid(), title, 30s);
  int wx = 0, wy = 0, w = 0, h = 0;
  bool painted = win != 0 && x.wait_viewable(win, true, 30s) && x.geometry(win, wx, wy, w, h);
  int frame = std::max(0, (w - 1180) / 2);
  painted = painted && x.wait_pixel(win, frame + 63, frame + 300, 0xdfe3ea, 30s);
  if (painted) shown.first_paint = seconds();
  if (painted && wait_ink(win, frame + 368, frame + 18, frame + 466, frame + 26, 30s)) {
    shown.first_answer = seconds();
    shown.pss_mib = tree_pss_mib(app->pid());
  }
  app->signal(SIGTERM);
  app->wait(20s);
  return shown;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The program against the bare view (bench/bare_webview.cpp), both painted by the program's own
// decision and both answering the page's calls, in alternating order from run to run. Prints
// the medians (min-max) of the runs and their ratios, and how many calls the page made before
// its answer showed (of which the page awaits the first four in turn before it writes it).
void BM_WebUiFirstPaintAgainstBareWebView(benchmark::State& state) {
  auto session = shell_test::Session::start();
  shell_test::X x;
  std::vector<double> paint[2], answer[2], pss[2];  // [0] the program, [1] the bare view
  std::vector<double> trips;
  int run = 0;
  for (auto _ : state) {
    // Each program starts in a home of its own, and the other once the engine's helper
    // processes of the one are gone (they outlive it by a moment): what the one leaves behind
    // would speed up or slow down the other.
    auto fresh_home = [] {
      auto tmpl = (std::filesystem::temp_directory_path() / "shell-bench-XXXXXX").string();
      return std::filesystem::path(mkdtemp(tmpl.data()));
    };
    auto env_for = [](const std::filesystem::path& home) {
      return std::map<std::string, std::string>{{"HOME", home.string()},
                                                {"XDG_DATA_HOME", (home / "data").string()},
                                                {"XDG_CONFIG_HOME", (home / "config").string()},
                                                {"XDG_CACHE_HOME", (home / "cache").string()},
                                                {"LORVEK_TEST_PAGE", ""}};
    };
    Shown shown[2];
    for (int k = 0; k < 2; ++k) {
      const int which = (run + k) % 2;
      std::filesystem::path home = fresh_home();
      auto env = env_for(home);
      const auto log = home / "calls.log";
      std::chrono::steady_clock::time_point start;
      if (which == 0) {
        shown[0] = seconds_to_first_paint(x, {LORVEK_APP_BINARY}, "Morvelin", env, start);
      } else {
        env["BARE_CALL_LOG"] = log.string();
        shown[1] =
            seconds_to_first_paint(x, {LORVEK_BARE_BINARY, LORVEK_SOURCE_DIR}, "Bare", env, start);
        // The calls made before the answer showed, by the clock that the log is written in.
        const auto shown_at =
            std::chrono::duration_cast<std::chrono::nanoseconds>(
                (start + std::chrono::duration<double>(shown[1].first_answer)).time_since_epoch())
                .count();
        std::ifstream in(log);
        int before = 0;
        for (long long t; in >> t;) {
          std::string name;
          std::getline(in, name);
          if (t <= shown_at) ++before;
        }
        if (shown[1].first_answer >= 0) trips.push_back(before);
      }
      std::this_thread::sleep_for(2s);
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    }
    ++run;
    if (shown[0].first_paint < 0 || shown[1].first_paint < 0) {
      state.SkipWithError("a first frame did not show");
      break;
    }
    if (shown[0].first_answer < 0 || shown[1].first_answer < 0) {
      state.SkipWithError("the page's first answers did not show");
      break;
    }
    state.SetIterationTime(shown[0].first_answer);
    for (int k = 0; k < 2; ++k) {
      paint[k].push_back(shown[k].first_paint * 1000);
      answer[k].push_back(shown[k].first_answer * 1000);
      pss[k].push_back(shown[k].pss_mib);
    }
  }
  if (paint[0].empty()) return;
  std::printf("\n%s build; graphics device %s: both views painted by %s; %d alternating run(s)\n",
              LORVEK_BUILD_TYPE, shell::gpu_rendering_available() ? "found" : "none",
              shell::gpu_rendering_available() ? "the engine's default" : "the processor", run);
  if (std::string_view(LORVEK_BUILD_TYPE) != "Release")
    std::printf("warning: time the release build (cmake --preset release)\n");
  std::printf(
      "native calls answered before the bare view's answer was seen: %.0f (median); the page "
      "awaits 4 of them in turn (3 listen, then the collapse command) before it writes that answer\n",
      median(trips));
  std::printf("%-28s %22s %22s %7s\n", "median (min-max)", "program", "bare view", "ratio");
  auto row = [](const char* name, const std::vector<double>& a, const std::vector<double>& b) {
    auto [alo, ahi] = std::minmax_element(a.begin(), a.end());
    auto [blo, bhi] = std::minmax_element(b.begin(), b.end());
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / b[i]);
    std::printf("%-28s %7.1f (%5.0f-%5.0f) %7.1f (%5.0f-%5.0f) %7.2f\n", name, median(a), *alo, *ahi,
                median(b), *blo, *bhi, median(ratios));
  };
  row("first web frame, ms", paint[0], paint[1]);
  row("first native answer, ms", answer[0], answer[1]);
  row("PSS with helpers, MiB", pss[0], pss[1]);
  std::fflush(stdout);
  state.counters["program_ms"] = median(answer[0]);
  state.counters["bare_ms"] = median(answer[1]);
}
BENCHMARK(BM_WebUiFirstPaintAgainstBareWebView)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
