/*
 * Drives on_menu_event() with item identifiers against fakes and checks the calls, events, log
 * lines and menus that result. The fixture installs a real TrayControl over the fakes, and the
 * menu changes when a test, or the login toggle, calls refresh(). Work that goes to the runtime is
 * polled for with eventually(), while inline actions are checked straight after the call. Calls
 * and events are taken out as they are checked, so each check sees what came since the last one.
 */
#include "tray/actions.h"

#include <chrono>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "base/log/capture.h"
#include "base/rt/eventually.h"
#include "config/config.h"
#include "tray/testing.h"

namespace tray {
namespace {

using namespace std::chrono_literals;
using testing::FakeCore;
using Strings = std::vector<std::string>;

using base::rt::eventually;  // polls until `done` holds, for up to 30 s

struct ActionsFixture : ::testing::Test {
  // Declared first and so destroyed last: the core is given a pointer to it.
  base::rt::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>(&rt);
  std::shared_ptr<testing::FakeStatusBar> icon = std::make_shared<testing::FakeStatusBar>();
  std::shared_ptr<testing::FakeLoginItem> login = std::make_shared<testing::FakeLoginItem>();
  std::shared_ptr<testing::FakeUpdateCycle> updates = std::make_shared<testing::FakeUpdateCycle>();
  std::shared_ptr<testing::FakeSuiteSession> suite = std::make_shared<testing::FakeSuiteSession>();
  std::shared_ptr<TrayControl> tray;

  void SetUp() override {
    TrayParts parts;
    parts.core = core;
    parts.login_item = login;
    parts.updates = updates;
    parts.suite = suite;
    // No ticker, so that no background refresh changes the menu or its build count during a test.
    parts.start_ticker = false;
    parts.make_icon = testing::icon_maker(icon);
    tray = *install(std::move(parts));
  }
};

TEST_F(ActionsFixture, record_clears_the_interruption_and_asks_the_ui_to_record) {
  core->set_state(RecordingState::interrupted());
  refresh(*tray);
  ASSERT_EQ(icon->menu[0].id, "interrupted");
  on_menu_event(tray, "record");
  EXPECT_EQ(core->take_calls(), (Strings{"clear_interrupted", "show_main"}));
  auto events = core->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "lorvek://tray-record");
  EXPECT_TRUE(events[0].payload.is_null());
  refresh(*tray);
  EXPECT_EQ(icon->menu[0].id, "record");
}

TEST_F(ActionsFixture, product_rows_open_their_product_in_the_ui_and_other_ids_do_nothing) {
  for (std::string_view id : {"app-home", "app-lorvek", "app-drive", "drive-open"}) {
    on_menu_event(tray, id);
    // The opening runs on a blocking worker. Its event comes after show_main, so once the event is
    // there the call is too.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard l(core->mutex);
      return !core->events.empty();
    })) << id;
    auto events = core->take_events();
    EXPECT_EQ(events[0].name, "morvelin://tray-open-app");
    // "app-lorvek" gives "lorvek" after the four characters of "app-"; "drive-open" carries no
    // slug and stands for "drive".
    std::string want = id == "drive-open" ? "drive" : std::string(id.substr(4));
    EXPECT_EQ(events[0].payload.dump(), "{\"slug\":\"" + want + "\"}") << id;
    EXPECT_EQ(core->take_calls(), Strings{"show_main"});
  }
  // Not a row of the products submenu, or a line that cannot be chosen: nothing.
  for (std::string_view id : {"app-account", "app-", "next-meeting", "duration", "drive"})
    on_menu_event(tray, id);
  // That nothing happens cannot be polled for; the pause gives a wrongly posted opening time to
  // show up.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(core->take_events().empty());
  EXPECT_TRUE(core->take_calls().empty());
}

TEST_F(ActionsFixture, opening_storage_without_the_suite_sign_in_goes_to_the_browser) {
  suite->token = SuiteSession::RefreshToken::Missing;
  base::log::LogCapture logs;
  // The browser fails to open, so one choice covers both the call and the warning.
  core->open_url_ok = false;
  on_menu_event(tray, "drive-open");
  Strings calls;
  ASSERT_TRUE(eventually([&] {
    // Each poll takes the calls out of the core, so they are gathered outside the lambda for the
    // comparison below.
    for (auto& c : core->take_calls()) calls.push_back(c);
    return !calls.empty();
  }));
  EXPECT_EQ(calls, Strings{"open_url:" + std::string(config::STORAGE_BASE)});
  EXPECT_TRUE(core->take_events().empty());
  EXPECT_TRUE(eventually([&] {
    return logs.contains(spdlog::level::warn, "lorvek_desktop_lib::tray",
                         "Ouverture du navigateur impossible");
  }));
}

TEST_F(ActionsFixture, a_failed_stop_is_logged_with_its_code) {
  base::log::LogCapture logs;
  {
    // Under the core's mutex, since the stop runs on a runtime thread.
    std::lock_guard l(core->mutex);
    core->stop_failure = "not_recording";
  }
  on_menu_event(tray, "stop");
  EXPECT_TRUE(eventually([&] {
    return logs.contains(spdlog::level::warn, "lorvek_desktop_lib::tray",
                         "arrêt depuis l'icône de barre : not_recording");
  }));
  EXPECT_TRUE(core->take_events().empty());
}

TEST_F(ActionsFixture, the_update_item_restarts_only_into_the_version_it_shows) {
  // The menu still shows "Check for Updates…" although an update is now ready: a check.
  core->set_phase(update::UpdatePhase::ready("3.0.0"));
  // install() stored a key whose phase is not ready, so the ready phase in the core is not enough
  // for a restart.
  on_menu_event(tray, "tray-update");
  EXPECT_TRUE(eventually([&] { return updates->checks == 1; }));
  EXPECT_EQ(updates->restarts, 0);

  refresh(*tray);  // the menu now offers the restart into 3.0.0
  on_menu_event(tray, "app-update");
  // Checked at once: the restart runs inline, whereas a check is a task and has to be waited for.
  EXPECT_EQ(updates->restarts, 1);

  core->set_phase(update::UpdatePhase::ready("3.0.1"));  // another version than shown
  // The stored key still says 3.0.0 and the core 3.0.1, so a second check starts and restarts
  // stays at 1.
  on_menu_event(tray, "tray-update");
  EXPECT_TRUE(eventually([&] { return updates->checks == 2; }));
  EXPECT_EQ(updates->restarts, 1);
}

TEST_F(ActionsFixture, the_login_toggle_rebuilds_the_menu_with_the_flag_read_back_from_the_login_item) {
  const int built = icon->menus_built;
  on_menu_event(tray, "launch-at-login");
  EXPECT_TRUE(login->on);
  EXPECT_TRUE(icon->item("launch-at-login")->checked);
  EXPECT_EQ(icon->menus_built, built + 1);
  on_menu_event(tray, "launch-at-login");
  EXPECT_FALSE(login->on);
  EXPECT_FALSE(icon->item("launch-at-login")->checked);
  EXPECT_EQ(icon->menus_built, built + 2);

  // A toggle that could not change the entry: the menu is rebuilt all the same and shows what
  // the login item reads, not what was asked.
  login->refuse = true;
  // The flag is false before and after, so the model keys would be equal; the rebuild comes from
  // the key being reset.
  on_menu_event(tray, "launch-at-login");
  EXPECT_FALSE(icon->item("launch-at-login")->checked);
  EXPECT_EQ(icon->menus_built, built + 3);
}

TEST_F(ActionsFixture, quit_quits_and_the_update_window_shows_the_main_window_with_its_event) {
  on_menu_event(tray, "quit");
  EXPECT_EQ(core->take_calls(), Strings{"quit"});
  show_update_window(*core);
  // "show_main" stands alone here because the look before took "quit" out.
  EXPECT_EQ(core->take_calls(), Strings{"show_main"});
  auto events = core->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "morvelin://show-update");
  EXPECT_TRUE(events[0].payload.is_null());
}

}  // namespace
}  // namespace tray
