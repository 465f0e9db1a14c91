// The real program on a Wayland compositor (weston, headless, in a runtime folder of its own)
// with a private session bus: its window `main` shows the self-test page of tests/web/pages/,
// whose four squares turn green when the page's command answered, a command outside the
// permission list was refused, the content security policy held and a navigation was refused.
// The compositor's screenshots are how the test sees the window; the program logs no critical
// of GTK (the status icon has no fallback to make on Wayland, where no tray can show one) and
// ends on SIGTERM. And in this process, on the same compositor, the suite's layout actions
// place a product view where the layout says. Skipped where weston is not installed.
//
// Each test makes an application of its own, and GTK takes one registered application per
// process: run one test per process, as ctest does.
#include <gtest/gtest.h>

// Before the display headers, whose macros clash with enumerators.
#include "app/commands_suite.h"
#include "app/product_shell.h"
#include "drive/testing.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/rt/clock.h"
#include "base/rt/runtime.h"
#include "config/config.h"
#include "shell/application.h"
#include "shell_display.h"
#include "shell_program.h"
#include "support/fake_desktop.h"
#include "support/files.h"
#include "support/local_view.h"
#include "support/memory_secret_store.h"
#include "support/program.h"
#include "support/weston.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

[[maybe_unused]] auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new test_support::ProgramSession);

fs::path artifact(const std::string& name) {
  return fs::path(LORVEK_BINARY_DIR) / "test-artifacts" / name;
}

// A box of pixels of one colour on the screen.
struct Box {
  int x0, y0, x1, y1;  // inclusive
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

// The boxes of `rgb` in one row of the image, each with its height measured down from that row.
std::vector<Box> boxes_in_row(const shell_test::Image& image, int row, std::uint32_t rgb) {
  std::vector<Box> out;
  for (int x = 0; x < image.width; ++x) {
    if (image.pixel(x, row) != rgb) continue;
    Box b{x, row, x, row};
    while (b.x1 + 1 < image.width && image.pixel(b.x1 + 1, row) == rgb) ++b.x1;
    while (b.y0 > 0 && image.pixel(x, b.y0 - 1) == rgb) --b.y0;
    while (b.y1 + 1 < image.height && image.pixel(x, b.y1 + 1) == rgb) ++b.y1;
    out.push_back(b);
    x = b.x1;
  }
  return out;
}

// The green squares of the page, by the first row (from the top) that crosses any.
std::vector<Box> green_squares(const shell_test::Image& image) {
  for (int y = 0; y < image.height; ++y) {
    auto row = boxes_in_row(image, y, 0x00ff00);
    if (!row.empty()) return row;
  }
  return {};
}

TEST(ShellOnWayland, shows_main_whose_page_answers_under_the_policy_without_a_gtk_critical) {
  if (!test_support::Weston::installed()) GTEST_SKIP() << "weston is not installed";
  test_support::Weston weston;
  ASSERT_TRUE(weston.up()) << "weston did not start\n" << weston.log_text();

  test_support::Program program(LORVEK_APP_BINARY, "shell-wayland");
  program.set_env("LORVEK_TEST_PAGE", "shell-test.html");
  for (const auto& [name, value] : weston.client_env()) program.set_env(name, value);
  program.start();

  // The four squares, each 200 px wide and high and 250 px from the next (shell-test.css).
  shell_test::Image shot;
  std::vector<Box> squares;
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    shot = weston.screenshot();
    squares = green_squares(shot);
    if (squares.size() == 4) break;
    std::this_thread::sleep_for(250ms);
  }
  shot.save_png(artifact("shell_wayland_main_window.png"));
  ASSERT_EQ(squares.size(), 4u) << "the page did not answer on Wayland\n" << program.log_text();
  for (std::size_t i = 0; i < squares.size(); ++i) {
    EXPECT_EQ(squares[i].width(), 200) << i;
    EXPECT_EQ(squares[i].height(), 200) << i;
    EXPECT_EQ(squares[i].y0, squares[0].y0) << i;
    EXPECT_EQ(squares[i].x0 - squares[0].x0, static_cast<int>(i) * 250) << i;
  }

  EXPECT_EQ(program.stop(), 0) << program.log_text();
  const std::string log = program.log_text();
  EXPECT_EQ(log.find("Gtk-CRITICAL"), std::string::npos) << log;
}

TEST(ShellOnWayland, layout_actions_place_a_product_view_where_the_layout_says) {
  if (!test_support::Weston::installed()) GTEST_SKIP() << "weston is not installed";
  test_support::Weston weston;
  ASSERT_TRUE(weston.up()) << "weston did not start\n" << weston.log_text();
  // This process's GTK on the compositor, with a home of its own.
  const test_support::TempFolder home_folder("/tmp/shell-wayland-home-XXXXXX");
  const fs::path& home = home_folder.path();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  for (const auto& [name, value] : weston.client_env()) {
    if (value.empty())
      ::unsetenv(name.c_str());
    else
      ::setenv(name.c_str(), value.c_str(), 1);
  }

  constexpr std::string_view kPage =
      "<!doctype html><html><head><meta charset=utf-8><title>suite</title></head>"
      "<body style=\"margin:0;background:#ddd\"></body></html>";
  const std::string compressed = shell_test::brotli(kPage);
  std::vector<shell::Asset> assets{{"/index.html",
                                    reinterpret_cast<const unsigned char*>(compressed.data()),
                                    compressed.size(), kPage.size()}};
  base::rt::Runtime runtime{base::rt::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  shell::Application::Options o;
  o.app_id = "com.morvelin.waylandlayouttest";
  o.assets = assets;
  auto app = shell::Application::create(std::move(o));
  app->set_runtime(&runtime);
  auto registration = app->register_instance();
  ASSERT_TRUE(registration) << registration.error().text();
  ASSERT_EQ(std::string_view(G_OBJECT_TYPE_NAME(gdk_display_get_default())), "GdkWaylandDisplay");

  app::SuiteAppParts parts;
  parts.portal.refresh_store = std::make_shared<test_support::MemorySecretStore>();
  parts.storage.emplace().keychain = std::make_shared<drive::MemoryKeychain>();
  parts.clock = &base::rt::system_clock();
  parts.product_shell =
      std::make_unique<app::ProductShell>(*app, std::make_shared<test_support::FakeDesktop>());
  app::setup_suite(*app, nullptr, std::move(parts));
  app::register_suite_action(*app);
  app->on_window_event(
      [&](shell::Window& w, shell::WindowEvent& e) { app::relayout_on_window_event(*app, w, e); });
  auto window = app->create_window(config::main_window());
  ASSERT_TRUE(window);
  shell::WebView* main = test_support::open_local_view(**window, app->local_url("index.html"),
                                                       test_support::loaded_at_its_address,
                                                       test_support::Background::Opaque, 30s);
  ASSERT_TRUE(main);

  shell::WebViewOptions p;
  p.label = "app-test";
  p.url = "data:text/html,<body style='background:%2300f'></body>";
  p.bounds = {0, 0, 10, 10};
  auto product = (*window)->add_child(std::move(p));
  ASSERT_TRUE(product);
  main->evaluate(
      "__SHELL__.invoke('suite_action', {action: 'collapse', value: 'false'})"
      ".then(() => __SHELL__.invoke('suite_action', {action: 'banner', value: 'true'}));null");
  // The layout's place with the rail open and the banner shown: 248, 82, 932 x 678.
  GtkAllocation a{};
  EXPECT_TRUE(shell_test::pump_until(
      [&] {
        gtk_widget_get_allocation(GTK_WIDGET((*product)->platform_view()), &a);
        return a.x == 248 && a.y == 82 && a.width == 932 && a.height == 678;
      },
      20s))
      << a.x << "," << a.y << " " << a.width << "x" << a.height;

  // As the compositor shows it: the product's blue box, 932 px wide, 248 px right of and 82 px
  // below the top left corner of the window's white content.
  Box blue{};
  shell_test::Image shot;
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    shell_test::pump_for(200ms);
    shot = weston.screenshot();
    if (shot.width == 0) continue;
    auto row = boxes_in_row(shot, shot.height - 2, 0x0000ff);
    if (!row.empty() && row[0].width() == 932) {
      blue = row[0];
      break;
    }
  }
  shot.save_png(artifact("shell_wayland_product_view.png"));
  EXPECT_EQ(blue.width(), 932);
  const auto content = boxes_in_row(shot, shot.height - 2, 0xffffff);
  ASSERT_FALSE(content.empty()) << "the window is not on screen";
  EXPECT_EQ(blue.x0 - content[0].x0, 248);
  EXPECT_EQ(blue.y0 - content[0].y0, 82);

  app.reset();
  shell_test::pump_for(50ms);
}

}  // namespace
