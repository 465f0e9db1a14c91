#include "tray/control.h"

#include <atomic>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "tray/testing.h"

namespace tray {
namespace {

using testing::FakeAppUpdateItem;
using testing::FakeCore;
using testing::FakeLoginItem;
using testing::FakeStatusBar;
using Strings = std::vector<std::string>;

struct TrayFixture : ::testing::Test {
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
  std::shared_ptr<FakeStatusBar> icon = std::make_shared<FakeStatusBar>();
  std::shared_ptr<FakeLoginItem> login = std::make_shared<FakeLoginItem>();
  std::shared_ptr<FakeAppUpdateItem> app_update = std::make_shared<FakeAppUpdateItem>();
  std::shared_ptr<TrayControl> tray;

  void install_tray(bool with_app_update = true) {
    TrayParts parts;
    parts.core = core;
    parts.login_item = login;
    parts.app_update = with_app_update ? app_update : nullptr;
    parts.start_ticker = false;
    parts.make_icon =
        [this](const std::vector<NativeItem>& menu,
               std::string_view tooltip) -> std::expected<std::shared_ptr<StatusBar>, std::string> {
      icon->menu = menu;
      icon->tooltip = std::string(tooltip);
      return icon;
    };
    tray = *install(std::move(parts));
  }
  void SetUp() override { install_tray(); }

  Strings refresh_calls() {
    refresh(*tray);
    return icon->take();
  }
  Strings ids() const {
    Strings out;
    for (const auto& i : icon->menu) out.push_back(i.kind == NativeItem::Kind::Separator ? "---" : i.id);
    return out;
  }
};

TEST_F(TrayFixture, install_shows_the_idle_menu_and_an_idle_refresh_makes_no_native_call) {
  EXPECT_EQ(icon->tooltip, "Morvelin");
  EXPECT_EQ(ids(), (Strings{"record", "---", "open-morvelin", "drive", "---", "launch-at-login",
                            "tray-update", "---", "quit"}));
  EXPECT_EQ(refresh_calls(), Strings{});
  EXPECT_EQ(refresh_calls(), Strings{});
  EXPECT_EQ(app_update->calls, 0);
}

TEST_F(TrayFixture, recording_rebuilds_once_then_advances_the_duration_in_place) {
  core->set_state(RecordingState::recording(3'723'000, false));
  EXPECT_EQ(refresh_calls(), (Strings{"image busy", "tooltip Morvelin — enregistrement en cours", "menu",
                                      "text duration Enregistrement 01:02:03", "title 01:02:03"}));
  EXPECT_EQ(ids()[0], "duration");
  EXPECT_EQ(ids()[1], "stop");

  core->set_state(RecordingState::recording(3'724'000, false));
  EXPECT_EQ(refresh_calls(), (Strings{"text duration Enregistrement 01:02:04", "title 01:02:04"}));
  EXPECT_EQ(icon->item("duration")->label, "Enregistrement 01:02:04");
  EXPECT_EQ(icon->menus_built, 1);

  // Voice only changes the key: a rebuild with the notice and the other tooltip.
  core->set_state(RecordingState::recording(3'725'000, true));
  EXPECT_EQ(refresh_calls(), (Strings{"tooltip Morvelin — seule votre voix est captée", "menu",
                                      "text duration Enregistrement 01:02:05", "title 01:02:05"}));
  EXPECT_EQ(ids()[1], "voice-only");
}

TEST_F(TrayFixture, stopping_keeps_the_title_and_idle_removes_it) {
  core->set_state(RecordingState::recording(5'000, false));
  refresh_calls();
  core->set_state(RecordingState::stopping());
  EXPECT_EQ(refresh_calls(), (Strings{"tooltip Morvelin — enregistrement en cours", "menu"}));
  EXPECT_EQ(icon->item("duration")->label, "Arrêt en cours…");
  EXPECT_FALSE(icon->item("stop")->enabled);
  EXPECT_EQ(icon->title, "00:00:05");

  core->set_state(RecordingState::idle());
  EXPECT_EQ(refresh_calls(), (Strings{"image idle", "tooltip Morvelin", "title none", "menu"}));
  EXPECT_EQ(icon->item("record")->label, "Lancer une transcription");
}

TEST_F(TrayFixture, a_language_change_rebuilds_and_mirrors_the_update_item) {
  core->set_phase(update::UpdatePhase::ready("2.1.0"));
  core->locale_byte = 1;
  EXPECT_EQ(refresh_calls(), (Strings{"tooltip Morvelin", "title none", "menu"}));
  EXPECT_EQ(icon->item("quit")->label, "Quit");
  EXPECT_EQ(app_update->text, "Restart to Install 2.1.0");
  EXPECT_TRUE(app_update->enabled);

  core->set_phase({update::UpdatePhase::Kind::Downloading, ""});
  refresh_calls();
  EXPECT_EQ(app_update->text, "Downloading Update…");
  EXPECT_FALSE(app_update->enabled);
}

TEST_F(TrayFixture, a_failed_update_item_or_menu_replacement_is_tried_again_next_time) {
  app_update->fail = true;
  core->locale_byte = 1;
  EXPECT_EQ(refresh_calls(), (Strings{"tooltip Morvelin", "title none"}));
  EXPECT_EQ(icon->item("quit")->label, "Quitter");

  app_update->fail = false;
  icon->fail_menu = true;
  EXPECT_EQ(refresh_calls(), (Strings{"tooltip Morvelin", "title none", "menu"}));
  EXPECT_EQ(icon->item("quit")->label, "Quitter");  // the old menu stays

  icon->fail_menu = false;
  EXPECT_EQ(refresh_calls(), (Strings{"tooltip Morvelin", "title none", "menu"}));
  EXPECT_EQ(icon->item("quit")->label, "Quit");
  EXPECT_EQ(refresh_calls(), Strings{});
}

TEST_F(TrayFixture, without_the_application_menu_item_the_tray_still_rebuilds) {
  icon = std::make_shared<FakeStatusBar>();
  install_tray(false);
  core->locale_byte = 3;
  refresh_calls();
  EXPECT_EQ(icon->item("quit")->label, "Beenden");
}

TEST_F(TrayFixture, two_refreshes_at_once_give_one_rebuild) {
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  icon->in_set_menu = [&] {
    std::unique_lock l(m);
    inside = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  core->set_state(RecordingState::recording(1'000, false));
  std::thread first([&] { refresh(*tray); });
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return inside; });
  }
  // The first holds the gate inside its menu replacement: the second returns at once.
  auto before = icon->take();
  refresh(*tray);
  EXPECT_EQ(icon->take(), Strings{});
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  first.join();
  EXPECT_EQ(icon->menus_built, 1);
  EXPECT_EQ(before, (Strings{"image busy", "tooltip Morvelin — enregistrement en cours"}));
}

}  // namespace
}  // namespace tray
