// The real program under a private X server and session bus: it starts as one instance, shows
// the window `main` whose page answers through the command bridge, keeps running when `main` is
// closed, hands a second launch over to itself, and ends on SIGTERM. The self-test page of
// tests/web/pages/ (shell-test.html, which the test build opens in place of the UI) paints four
// squares green when, in the page, a command answered, a command outside the permission list was
// refused, the content security policy held and a navigation to another origin was refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell_display.h"
#include "support/files.h"
#include "support/program.h"

namespace {

using namespace std::chrono_literals;
using shell_test::X;

[[maybe_unused]] auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new test_support::ProgramSession);

constexpr std::uint32_t kGreen = 0x00ff00;
// The page's squares, by their centres in page coordinates (tests/web/pages/shell-test.css).
struct Square {
  const char* name;
  int x, y;
};
constexpr Square kSquares[] = {
    {"answer", 200, 200}, {"refusal", 450, 200}, {"policy", 700, 200}, {"navigation", 950, 200}};

using test_support::Program;

using test_support::read_text;

std::filesystem::path artifact(const std::string& name) {
  return std::filesystem::path(LORVEK_BINARY_DIR) / "test-artifacts" / name;
}

class ShellE2E : public ::testing::Test {
 protected:
  ShellE2E() { program_.set_env("LORVEK_TEST_PAGE", "shell-test.html"); }

  // Starts the program and waits until its window `main` shows the page's first answer.
  unsigned long start_main() {
    unsigned long win = program_.start_main();
    if (win == 0) return 0;
    const auto frame = Program::frame_of(x_, win);
    if (!frame || !x_.wait_pixel(win, *frame + kSquares[0].x, *frame + kSquares[0].y, kGreen, 30s))
      return 0;
    return win;
  }

  test_support::Program program_{LORVEK_APP_BINARY, "shell-e2e"};
  X x_;
};

TEST_F(ShellE2E, shows_main_whose_page_calls_commands_under_the_policy_and_ends_on_sigterm) {
  // Centred on the 1280 x 800 screen at its configured size, from the moment it is mapped (it
  // is shown once its web view is in place) to after the page has answered.
  auto expect_placed = [&](unsigned long win, const char* when) {
    const int frame = Program::frame_of(x_, win).value_or(0);
    int wx, wy, w, h;
    ASSERT_TRUE(x_.geometry(win, wx, wy, w, h)) << when;
    EXPECT_EQ(w - 2 * frame, 1180) << when;
    EXPECT_EQ(h - 2 * frame, 760) << when;
    EXPECT_NEAR(wx + w / 2, 640, 2) << when;
    EXPECT_NEAR(wy + h / 2, 400, 2) << when;
  };
  unsigned long win = program_.start_main();
  ASSERT_NE(win, 0u) << program_.log_text();
  expect_placed(win, "when first mapped");

  const auto frame = Program::frame_of(x_, win);
  ASSERT_TRUE(frame);
  for (const auto& s : kSquares)
    EXPECT_TRUE(x_.wait_pixel(win, *frame + s.x, *frame + s.y, kGreen, &s == kSquares ? 30s : 20s))
        << s.name;
  expect_placed(win, "once the page answered");
  EXPECT_EQ(x_.mapped_windows(program_.process().pid()).size(), 1u);

  EXPECT_TRUE(x_.capture(win).save_png(artifact("shell_main_window.png")));

  EXPECT_EQ(program_.stop(), 0) << program_.log_text();
}

TEST_F(ShellE2E, closing_main_hides_it_and_a_second_launch_brings_it_back_and_ends) {
  unsigned long win = start_main();
  ASSERT_NE(win, 0u) << program_.log_text();

  x_.request_close(win);
  ASSERT_TRUE(x_.wait_viewable(win, false, 30s));
  EXPECT_TRUE(program_.process().running()) << "closing main ended the program";

  // The second launch reaches the first through the session bus alone, and hands on the
  // activation token its launcher gave it (Wayland raises a window only with one).
  const auto second_log = program_.home() / "second.log";
  program_.set_env("XDG_ACTIVATION_TOKEN", "lorvek-activation-token");
  auto second = program_.launch({"--ignored", "argument"}, second_log);
  EXPECT_EQ(second->wait(60s), 0) << read_text(second_log);

  EXPECT_TRUE(x_.wait_viewable(win, true, 30s));
  EXPECT_EQ(x_.find_window(program_.process().pid(), "Morvelin"), win) << "main was made anew";
  EXPECT_EQ(x_.mapped_windows(program_.process().pid()).size(), 1u);
  EXPECT_TRUE(x_.mapped_windows(second->pid()).empty());
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (x_.focused_toplevel() != win && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(x_.focused_toplevel(), win);
  EXPECT_EQ(x_.startup_id(win), "lorvek-activation-token");
  EXPECT_TRUE(program_.process().running());

  EXPECT_EQ(program_.stop(), 0);
}

TEST_F(ShellE2E, start_fails_with_status_101_when_the_data_folder_cannot_be_determined) {
  program_.set_env("XDG_DATA_HOME", "relative/data");  // not an absolute path: no usable data folder
  EXPECT_EQ(program_.start().wait(30s), 101);
  EXPECT_NE(program_.log_text().find("démarrage de Morvelin: "), std::string::npos)
      << program_.log_text();
}

}  // namespace
