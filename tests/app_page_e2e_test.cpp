// The page of window main in the real program under a private X server: its start-up runs to
// the end against the real commands (the suite's answer shows the welcome section instead of the
// loading message) and a real click on the collapse button widens the sidebar.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path make_temp(const std::string& stem) {
  auto tmpl = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  return mkdtemp(tmpl.data());
}

fs::path artifact(const std::string& name) {
  fs::path dir = fs::path(LORVEK_SOURCE_DIR) / "build" / "artifacts" / "webkit";
  fs::create_directories(dir);
  return dir / name;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A left click at a point of the screen.
void click(int x, int y) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

class AppPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = shell_test::Session::start(); }
  static void TearDownTestSuite() { session_.reset(); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  std::unique_ptr<shell_test::Process> start() {
    return shell_test::Process::spawn(
        {LORVEK_APP_BINARY},
        {{"HOME", home_.string()}, {"XDG_DATA_HOME", (home_ / "data").string()},
         {"XDG_CONFIG_HOME", (home_ / "config").string()},
         {"XDG_CACHE_HOME", (home_ / "cache").string()}, {"XDG_RUNTIME_DIR", ""},
         {"LORVEK_TEST_PAGE", ""}},
        home_ / "program.log");
  }

  static inline std::unique_ptr<shell_test::Session> session_;
  fs::path home_ = make_temp("app-page-e2e");
};

constexpr std::uint32_t kAction = 0x15326a;  // --action, the primary button (light theme)
constexpr std::uint32_t kLine = 0xdfe3ea;    // --line, the sidebar's right rule

TEST_F(AppPage, the_start_up_ends_on_the_welcome_and_a_click_on_collapse_widens_the_sidebar) {
  auto app = start();
  shell_test::X x;
  unsigned long win = x.wait_for_window(app->pid(), "Morvelin", 30s);
  ASSERT_NE(win, 0u) << read_text(home_ / "program.log");
  ASSERT_TRUE(x.wait_viewable(win, true, 10s));
  int wx, wy, w, h;
  ASSERT_TRUE(x.geometry(win, wx, wy, w, h));
  const int frame = std::max(0, (w - 1180) / 2);

  // The welcome's sign-in button: only a suite view from the native side shows it, after the
  // state document; a start-up that stopped shows a message instead. No account service is
  // within reach here, so the launcher's "load" answers "app_unavailable" and its notice stands
  // above the welcome, which moves the button down.
  EXPECT_TRUE(x.wait_pixel(win, frame + 530, frame + 520, kAction, 30s))
      << read_text(home_ / "program.log");
  EXPECT_TRUE(x.capture(win).save_png(artifact("program-welcome.png")));

  // The compact sidebar (64 px) widens to 248 px: its right rule moves.
  EXPECT_EQ(x.capture(win).pixel(frame + 63, frame + 300), kLine);
  click(wx + frame + 31, wy + frame + 61);
  EXPECT_TRUE(x.wait_pixel(win, frame + 247, frame + 300, kLine, 5s));
  EXPECT_TRUE(x.capture(win).save_png(artifact("program-expanded.png")));

  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(20s), 0);
}

}  // namespace
