// Start-up of the real program under a private X server: the time from starting the process to
// the answer of the self-test page's first command (get_state), seen as the page's first square
// turning green on screen, and the resident memory then, of the process alone and with the web
// engine's helper processes; and, on the web UI's own page, the time to its first painted frame
// and to the first native answers shown, against the first painted frame of a bare GTK window
// with one WebKitGTK view loading the same page from a custom scheme (bench/bare_webview.cpp),
// in the same run. The bare view has no native side: its first frame is all it shows.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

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
  double first_answer = -1;  // the same, or negative when not asked for or not seen
};

// Starts `argv` and gives the seconds until the web UI's first frame is on screen: the sidebar's
// right rule (--line, light theme) drawn at x = 63 of the page. With `answer`, then also until
// the page shows what it writes once the native side answered its first calls (three `listen`
// calls and the command that applies the compact sidebar): the title bar's search field gets
// its placeholder text (page x 368 to 466, y 18 to 26), which the static page lacks.
Shown seconds_to_first_paint(shell_test::X& x, const std::vector<std::string>& argv,
                             const std::string& title, const std::map<std::string, std::string>& env,
                             bool answer) {
  Shown shown;
  auto start = std::chrono::steady_clock::now();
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
  if (painted && answer && wait_ink(win, frame + 368, frame + 18, frame + 466, frame + 26, 30s))
    shown.first_answer = seconds();
  app->signal(SIGTERM);
  app->wait(20s);
  return shown;
}

void BM_WebUiFirstPaintAgainstBareWebView(benchmark::State& state) {
  auto session = shell_test::Session::start();
  shell_test::X x;
  double program = 0, answer = 0, bare = 0;
  int runs = 0;
  for (auto _ : state) {
    // Each program starts in a home of its own, and the bare view once the engine's helper
    // processes of the program are gone (they outlive it by a moment): what the one leaves
    // behind, the GL shader cache among it, would speed up or slow down the other.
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
    std::filesystem::path home = fresh_home(), bare_home = fresh_home();
    Shown p = seconds_to_first_paint(x, {LORVEK_APP_BINARY}, "Morvelin", env_for(home), true);
    std::this_thread::sleep_for(2s);
    Shown b = seconds_to_first_paint(x, {LORVEK_BARE_BINARY, LORVEK_SOURCE_DIR}, "Bare",
                                     env_for(bare_home), false);
    std::this_thread::sleep_for(2s);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::filesystem::remove_all(bare_home, ec);
    if (p.first_paint < 0 || b.first_paint < 0) {
      state.SkipWithError("a first frame did not show");
      break;
    }
    if (p.first_answer < 0) {
      state.SkipWithError("the page's first answers did not show");
      break;
    }
    state.SetIterationTime(p.first_paint);
    program += p.first_paint;
    answer += p.first_answer;
    bare += b.first_paint;
    ++runs;
  }
  if (runs > 0) {
    state.counters["program_ms"] = program / runs * 1000;
    state.counters["answer_ms"] = answer / runs * 1000;
    state.counters["bare_ms"] = bare / runs * 1000;
    state.counters["ratio"] = program / bare;
    state.counters["answer_ratio"] = answer / bare;
  }
}
BENCHMARK(BM_WebUiFirstPaintAgainstBareWebView)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
