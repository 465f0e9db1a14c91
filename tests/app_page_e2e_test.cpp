// The page of window main in the real program under a private X server: its start-up runs to
// the end against the real commands (the suite's answer shows the welcome section instead of the
// loading message) and a real click on the collapse button widens the sidebar.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "shell_display.h"
#include "support/program.h"
#include "support/x_input.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path artifact(const std::string& name) {
  fs::path dir = fs::path(LORVEK_SOURCE_DIR) / "build" / "artifacts" / "webkit";
  fs::create_directories(dir);
  return dir / name;
}

[[maybe_unused]] auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new test_support::ProgramSession);

constexpr std::uint32_t kAction = 0x15326a;  // --action, the primary button (light theme)
constexpr std::uint32_t kLine = 0xdfe3ea;    // --line, the sidebar's right rule

TEST(AppPage, the_start_up_ends_on_the_welcome_and_a_click_on_collapse_widens_the_sidebar) {
  test_support::Program program(LORVEK_APP_BINARY, "app-page-e2e");
  unsigned long win = program.start_main();
  ASSERT_NE(win, 0u) << program.log_text();
  shell_test::X x;
  int wx, wy, w, h;
  ASSERT_TRUE(x.geometry(win, wx, wy, w, h));
  const int frame = std::max(0, (w - 1180) / 2);

  // The welcome's sign-in button: only a suite view from the native side shows it, after the
  // state document; a start-up that stopped shows a message instead. No account service is
  // within reach here, so the launcher's "load" answers "app_unavailable" and its notice stands
  // above the welcome, which moves the button down.
  EXPECT_TRUE(x.wait_pixel(win, frame + 530, frame + 520, kAction, 30s)) << program.log_text();
  EXPECT_TRUE(x.capture(win).save_png(artifact("program-welcome.png")));

  // The compact sidebar (64 px) widens to 248 px: its right rule moves.
  EXPECT_EQ(x.capture(win).pixel(frame + 63, frame + 300), kLine);
  test_support::XInput input;
  ASSERT_TRUE(input.ok());
  input.click(wx + frame + 31, wy + frame + 61);
  EXPECT_TRUE(x.wait_pixel(win, frame + 247, frame + 300, kLine, 30s));
  EXPECT_TRUE(x.capture(win).save_png(artifact("program-expanded.png")));

  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
