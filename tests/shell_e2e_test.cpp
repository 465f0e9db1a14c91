// The real program under a private X server and session bus: it starts as one instance, shows
// the window `main` whose page answers through the command bridge, keeps running when `main` is
// closed, hands a second launch over to itself, and ends on SIGTERM. The self-test page of
// tests/web/pages/ (shell-test.html, which the test build opens in place of the UI) paints four
// squares green when, in the page, a command answered, a command outside the permission list was
// refused, the content security policy held and a navigation to another origin was refused.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell_display.h"

namespace {

using namespace std::chrono_literals;
using shell_test::Process;
using shell_test::X;

shell_test::Session* g_session = nullptr;

class SessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { session_ = shell_test::Session::start(); g_session = session_.get(); }
  void TearDown() override { session_.reset(); }

 private:
  std::unique_ptr<shell_test::Session> session_;
};

[[maybe_unused]] auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

constexpr std::uint32_t kGreen = 0x00ff00;
// The page's squares, by their centres in page coordinates (tests/web/pages/shell-test.css).
struct Square {
  const char* name;
  int x, y;
};
constexpr Square kSquares[] = {
    {"answer", 200, 200}, {"refusal", 450, 200}, {"policy", 700, 200}, {"navigation", 950, 200}};

// A fresh home for one run of the program.
struct Home {
  std::filesystem::path dir;
  Home() {
    auto tmpl = (std::filesystem::temp_directory_path() / "shell-e2e-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", dir.string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"XDG_RUNTIME_DIR", ""},
            {"LORVEK_TEST_PAGE", "shell-test.html"}};
  }
  std::filesystem::path log() const { return dir / "program.log"; }
  std::string log_text() const {
    std::ifstream in(log());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// The window's content starts inside the frame that GTK draws around it.
int frame_of(X& x, unsigned long window) {
  int wx, wy, w, h;
  x.geometry(window, wx, wy, w, h);
  return std::max(0, (w - 1180) / 2);
}

std::filesystem::path artifact(const std::string& name) {
  return std::filesystem::path(LORVEK_BINARY_DIR) / "test-artifacts" / name;
}

class ShellE2E : public ::testing::Test {
 protected:
  // Starts the program and waits until its window `main` shows the page's first answer.
  unsigned long start_main() {
    app_ = Process::spawn({LORVEK_APP_BINARY}, home_.env(), home_.log());
    unsigned long win = x_.wait_for_window(app_->pid(), "Morvelin", 30s);
    if (win == 0) return 0;
    if (!x_.wait_viewable(win, true, 10s)) return 0;
    int frame = frame_of(x_, win);
    if (!x_.wait_pixel(win, frame + kSquares[0].x, frame + kSquares[0].y, kGreen, 30s)) return 0;
    return win;
  }

  Home home_;
  X x_;
  std::unique_ptr<Process> app_;
};

TEST_F(ShellE2E, shows_main_whose_page_calls_commands_under_the_policy_and_ends_on_sigterm) {
  unsigned long win = start_main();
  ASSERT_NE(win, 0u) << home_.log_text();

  int frame = frame_of(x_, win);
  for (const auto& s : kSquares)
    EXPECT_TRUE(x_.wait_pixel(win, frame + s.x, frame + s.y, kGreen, 20s)) << s.name;

  int wx, wy, w, h;
  ASSERT_TRUE(x_.geometry(win, wx, wy, w, h));
  EXPECT_EQ(w - 2 * frame, 1180);
  EXPECT_EQ(h - 2 * frame, 760);
  // Centred on the 1280 x 800 screen.
  EXPECT_NEAR(wx + w / 2, 640, 2);
  EXPECT_NEAR(wy + h / 2, 400, 2);

  EXPECT_TRUE(x_.capture(win).save_png(artifact("shell_main_window.png")));

  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait(20s), 0) << home_.log_text();
}

TEST_F(ShellE2E, closing_main_hides_it_and_a_second_launch_brings_it_back_and_ends) {
  unsigned long win = start_main();
  ASSERT_NE(win, 0u) << home_.log_text();

  x_.request_close(win);
  ASSERT_TRUE(x_.wait_viewable(win, false, 10s));
  EXPECT_TRUE(app_->running()) << "closing main ended the program";

  Home second_home;  // the second launch reaches the first through the session bus alone
  auto second = Process::spawn({LORVEK_APP_BINARY, "--ignored", "argument"}, home_.env(),
                               second_home.log());
  EXPECT_EQ(second->wait(20s), 0) << second_home.log_text();

  EXPECT_TRUE(x_.wait_viewable(win, true, 10s));
  EXPECT_EQ(x_.find_window(app_->pid(), "Morvelin"), win) << "main was made anew";
  EXPECT_EQ(x_.mapped_windows(app_->pid()).size(), 1u);
  EXPECT_TRUE(x_.mapped_windows(second->pid()).empty());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (x_.focused_toplevel() != win && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(x_.focused_toplevel(), win);
  EXPECT_TRUE(app_->running());

  app_->signal(SIGTERM);
  EXPECT_EQ(app_->wait(20s), 0);
}

TEST_F(ShellE2E, start_fails_with_status_101_when_the_data_folder_cannot_be_determined) {
  auto env = home_.env();
  env["XDG_DATA_HOME"] = "relative/data";  // not an absolute path: no usable data folder
  auto app = Process::spawn({LORVEK_APP_BINARY}, env, home_.log());
  EXPECT_EQ(app->wait(30s), 101);
  EXPECT_NE(home_.log_text().find("démarrage de Morvelin: "), std::string::npos)
      << home_.log_text();
}

}  // namespace
