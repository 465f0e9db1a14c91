// The status-bar menu as a desktop panel sees it: the real AppIndicator item, fed by the tray
// through the shell's StatusIcon, read over com.canonical.dbusmenu by a StatusNotifier watcher
// on the session bus; its items chosen there reach the tray's actions.
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/tray_shell.h"
#include "shell/main_thread.h"
#include "shell/status_icon.h"
#include "support/status_notifier_watcher.h"
#include "tray/actions.h"
#include "tray/control.h"
#include "tray/images.h"
#include "tray/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::DbusMenuItem;
using test_support::find_label;
using Strings = std::vector<std::string>;

// Flattens one level of a menu for comparison. Separators become "---", so the order and grouping
// of the rows are checked as well as their text; children are left out and need a call of their
// own.
Strings labels(const std::vector<DbusMenuItem>& items) {
  Strings out;
  for (const auto& i : items) out.push_back(i.separator ? "---" : i.label);
  return out;
}

// The tests change core_, call tray::refresh and read the result back through watcher_, so a
// change is seen only after it has crossed the bus. SetUp builds that chain from the watcher end,
// and TearDown takes it down from the tray end.
class TrayIndicator : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp at once, but TearDown still runs. It then meets null pointers
    // and an empty dir_, which is why it checks watcher_ and dir_ before using them.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("DISPLAY"))
      GTEST_SKIP() << "needs a display and a session bus";
    // A function-local static runs its initialiser once per process, so later tests reuse the same
    // GTK set-up and main-thread binding. Placed after the skip, it is not reached without a
    // display.
    static bool once = [] {
      gtk_init(nullptr, nullptr);
      shell::bind_main_thread();
      return true;
    }();
    (void)once;
    // StatusNotifier items register with a watcher on the bus, so this one is running before the
    // icon is made.
    watcher_ = test_support::StatusNotifierWatcher::start();
    ASSERT_TRUE(watcher_);

    // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
    // writable array and not a pointer to a literal.
    char pattern[] = "/tmp/tray-indicator-XXXXXX";
    dir_ = mkdtemp(pattern);
    // Both files are written before the tray is installed, because make_icon passes their paths on
    // and sets the idle image straight away.
    for (auto [image, name] :
         {std::pair{tray::TrayImage::Idle, "idle.png"}, std::pair{tray::TrayImage::Busy, "busy.png"}})
      ASSERT_TRUE(shell::write_png({tray::kImageSide, tray::kImageSide, tray::image_pixels(image)},
                                   dir_ / name));

    tray::TrayParts parts;
    parts.core = core_;
    parts.login_item = std::make_shared<tray::testing::FakeLoginItem>();
    // With no ticker, the tests decide when the menu is rebuilt by calling tray::refresh.
    parts.start_ticker = false;
    // Besides returning the bar, this keeps the icon in icon_, which SetUp needs afterwards to
    // attach the menu handler. If the icon can't be made, icon_ stays null and the error text goes
    // back through install.
    parts.make_icon = [this](const std::vector<tray::NativeItem>& menu, std::string_view tooltip)
        -> std::expected<std::shared_ptr<tray::StatusBar>, std::string> {
      shell::RgbaImage idle{tray::kImageSide, tray::kImageSide,
                            tray::image_pixels(tray::TrayImage::Idle)};
      auto icon = shell::StatusIcon::create("lorvek-tray", idle, std::string(tooltip));
      if (!icon) return std::unexpected(icon.error().text());
      icon_ = std::move(*icon);
      auto bar = app::shell_status_bar(icon_, dir_ / "idle.png", dir_ / "busy.png");
      bar->set_image(tray::TrayImage::Idle);
      bar->set_menu(menu);
      return bar;
    };
    tray_ = *tray::install(std::move(parts));
    // The icon holds the handler, so a shared pointer in it would keep the tray alive after
    // tray_.reset(). With a weak one, an event that arrives after the tray has gone is dropped.
    std::weak_ptr<tray::TrayControl> weak = tray_;
    icon_->on_menu_event([weak](std::string_view id) {
      if (auto t = weak.lock()) tray::on_menu_event(t, id);
    });
    // Only the item of this program: other test programs may run on the same bus.
    GDBusConnection* own = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(own);
    // The name belongs to the connection, so it is copied into a string before the reference is
    // given up.
    std::string unique = g_dbus_connection_get_unique_name(own);
    g_object_unref(own);
    ASSERT_TRUE(watcher_->wait_for_item(unique));
  }

  void TearDown() override {
    // The tray goes first, then the icon. The watcher is pumped for 50 ms while it still exists,
    // so that bus traffic caused by their removal can be handled, and the runtime is shut down
    // after that.
    tray_.reset();
    icon_.reset();
    if (watcher_) watcher_->pump(50ms);
    watcher_.reset();
    rt_.shutdown();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The menu once its first label is `first`.
  std::vector<DbusMenuItem> menu_starting_with(const std::string& first) {
    std::vector<DbusMenuItem> menu;
    watcher_->pump_until([&] {
      auto m = watcher_->menu();
      // Updates arrive over the bus some time after a refresh, so a missing, empty or older menu
      // means "not yet". The first label tells the new menu from the old one, so callers must pick
      // a state that changes it.
      if (!m || m->empty() || (*m)[0].label != first) return false;
      menu = std::move(*m);
      return true;
    });
    // ASSERT macros need a function returning void, so a timeout is recorded here without stopping
    // the test, and the caller receives an empty menu.
    EXPECT_FALSE(menu.empty()) << "no menu starting with " << first;
    return menu;
  }

  // Declared before core_, which keeps its address: members are destroyed in reverse order, so the
  // runtime outlives the fixture's own reference to the core.
  base::rt::Runtime rt_{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<tray::testing::FakeCore> core_ = std::make_shared<tray::testing::FakeCore>(&rt_);
  std::unique_ptr<test_support::StatusNotifierWatcher> watcher_;
  std::shared_ptr<shell::StatusIcon> icon_;
  std::shared_ptr<tray::TrayControl> tray_;
  fs::path dir_;
};

TEST_F(TrayIndicator, the_panel_reads_the_menu_in_french_then_in_english) {
  auto menu = menu_starting_with("Lancer une transcription");
  EXPECT_EQ(labels(menu),
            (Strings{"Lancer une transcription", "---", "Ouvrir Morvelin", "Drive", "---",
                     "Ouvrir à la connexion", "Rechercher les mises à jour…", "---", "Quitter"}));
  // Points into menu, so it must not be used once menu is assigned again for the English half of
  // the test.
  const DbusMenuItem* open = find_label(menu, "Ouvrir Morvelin");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->submenu);
  EXPECT_EQ(labels(open->children),
            (Strings{"Accueil", "---", "Lorvek", "Contacts", "Sign", "Notes", "Forms", "Drive"}));
  // This label is not among the top-level rows checked above, so the lookup also descends into
  // submenus.
  const DbusMenuItem* status = find_label(menu, "Injoignable");
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->enabled);
  // Checks that the row is a check item at all; whether it is ticked is left open.
  ASSERT_TRUE(find_label(menu, "Ouvrir à la connexion")->checked.has_value());
  EXPECT_EQ(watcher_->item_text("Title"), "Morvelin");

  core_->locale_byte = 1;
  tray::refresh(*tray_);
  menu = menu_starting_with("Start a transcription");
  EXPECT_EQ(labels(menu), (Strings{"Start a transcription", "---", "Open Morvelin", "Drive", "---",
                                   "Open at login", "Check for Updates…", "---", "Quit"}));
  // The storage submenu: the top-level "Drive" (the products submenu has a row of that name).
  EXPECT_EQ(labels(menu[3].children), (Strings{"Unreachable", "Link Drive…", "Open Drive"}));
}

TEST_F(TrayIndicator, record_asks_the_ui_and_stop_stops_the_recording) {
  auto menu = menu_starting_with("Lancer une transcription");
  ASSERT_TRUE(watcher_->click(*find_label(menu, "Lancer une transcription")));
  // The click is delivered over the bus, so the bus is pumped until its effect shows. The lock is
  // taken afresh at each try and is free again before take_events is called.
  ASSERT_TRUE(watcher_->pump_until([&] {
    std::lock_guard l(core_->mutex);
    return !core_->events.empty();
  }));
  auto events = core_->take_events();
  EXPECT_EQ(events[0].name, "lorvek://tray-record");

  // The duration is in milliseconds: 65'000 is 65 seconds, shown as 00:01:05.
  core_->set_state(tray::RecordingState::recording(65'000, false));
  tray::refresh(*tray_);
  menu = menu_starting_with("Enregistrement 00:01:05");
  EXPECT_EQ(watcher_->item_text("Title"), "Morvelin — enregistrement en cours");
  EXPECT_EQ(watcher_->item_text("XAyatanaLabel"), "00:01:05");

  // One more second changes the first label, so the wait below can't be satisfied by the previous
  // menu, and "Arrêter" is clicked in the refreshed one.
  core_->set_state(tray::RecordingState::recording(66'000, false));
  tray::refresh(*tray_);
  menu = menu_starting_with("Enregistrement 00:01:06");
  ASSERT_TRUE(watcher_->click(*find_label(menu, "Arrêter")));
  EXPECT_TRUE(watcher_->pump_until([&] {
    std::lock_guard l(core_->mutex);
    return std::find(core_->calls.begin(), core_->calls.end(), "stop") != core_->calls.end();
  }));
}

}  // namespace

namespace {

// Plain GNOME has no StatusNotifier host: the icon is made all the same, shows nowhere, and
// the tray's refreshes and actions go on.
TEST(TrayWithoutHost, install_and_refresh_succeed_without_a_status_bar_host) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("DISPLAY"))
    GTEST_SKIP() << "needs a display and a session bus";
  // This flag is separate from the one in the fixture, so a process that runs both kinds of test
  // goes through the initialisation twice.
  static bool once = [] {
    gtk_init(nullptr, nullptr);
    shell::bind_main_thread();
    return true;
  }();
  (void)once;
  auto core = std::make_shared<tray::testing::FakeCore>();
  tray::TrayParts parts;
  parts.core = core;
  parts.start_ticker = false;
  std::shared_ptr<shell::StatusIcon> icon;
  // Captures by reference, so the local icon is filled during install and can be inspected at the
  // end of the test.
  parts.make_icon =
      [&](const std::vector<tray::NativeItem>& menu,
          std::string_view tooltip) -> std::expected<std::shared_ptr<tray::StatusBar>, std::string> {
    shell::RgbaImage idle{tray::kImageSide, tray::kImageSide, tray::image_pixels(tray::TrayImage::Idle)};
    auto made = shell::StatusIcon::create("lorvek-tray", idle, std::string(tooltip));
    if (!made) return std::unexpected(made.error().text());
    icon = std::move(*made);
    // No image files exist at these paths, and unlike the fixture this maker sets only the menu.
    auto bar = app::shell_status_bar(icon, "/nonexistent/idle.png", "/nonexistent/busy.png");
    bar->set_menu(menu);
    return bar;
  };
  auto tray = tray::install(std::move(parts));
  ASSERT_TRUE(tray) << tray.error();
  core->set_state(tray::RecordingState::recording(1'000, true));
  tray::refresh(**tray);
  // FALSE makes each iteration return at once when nothing is pending, so the loop ends even if no
  // event ever comes, while work queued for this thread gets its turn.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  // With no panel to ask, the menu is read from the icon itself; 1'000 ms shows as 00:00:01.
  EXPECT_EQ(icon->menu().at(0).text, "Enregistrement 00:00:01");
}

}  // namespace
