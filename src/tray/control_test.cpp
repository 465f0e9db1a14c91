#include "tray/control.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "base/rt/clock.h"
#include "base/rt/eventually.h"
#include "base/rt/runtime.h"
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
    parts.make_icon = testing::icon_maker(icon);
    tray = *install(std::move(parts));
  }
  void SetUp() override { install_tray(); }

  // take also empties the list, so the result holds the calls made since the previous reading.
  Strings refresh_calls() {
    refresh(*tray);
    return icon->take();
  }
  Strings ids() const {
    Strings out;
    // Separators are built without an id, so they get a visible mark here.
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

// A storage account whose periodic run falls due when the test says.
struct DueStorage final : StorageAccount {
  std::atomic<int> periodic{0};
  std::atomic<base::rt::Clock::Instant> due{};
  void schedule(drive::Trigger trigger) override {
    if (trigger == drive::Trigger::Periodic) ++periodic;
  }
  boost::asio::awaitable<void> unlink() override { co_return; }
  DriveState state() override { return {}; }
  std::optional<base::rt::Clock::Instant> periodic_due() override { return due.load(); }
};

struct TickerFixture : ::testing::Test {
  base::rt::ManualClock clock;
  base::rt::Runtime rt{{.worker_threads = 1, .blocking_threads = 1}};
  // No runtime on the core: a meeting fetch is stamped but not started, so that no refresh of
  // its own runs beside the ticker's and the test's (it would race them for the gate).
  std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
  std::shared_ptr<FakeStatusBar> icon = std::make_shared<FakeStatusBar>();
  std::shared_ptr<DueStorage> storage = std::make_shared<DueStorage>();
  std::shared_ptr<TrayControl> tray;
  base::rt::Clock::Instant start = clock.now();

  void SetUp() override {
    TrayParts parts;
    parts.core = core;
    parts.storage = storage;
    parts.clock = &clock;
    parts.start_ticker = false;
    parts.make_icon = testing::icon_maker(icon);
    tray = *install(std::move(parts));
    storage->due = start + std::chrono::seconds(120);
    rt.spawn([t = tray]() -> boost::asio::awaitable<void> { co_await ticker(t); });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }
  void TearDown() override { rt.shutdown(); }

  // Lets the ticker's sleep end and waits for its next one; how far time jumped.
  base::rt::Clock::Duration next_sleep() {
    auto before = clock.now();
    EXPECT_TRUE(clock.advance_to_next());
    EXPECT_TRUE(clock.wait_for_sleepers(1));
    return clock.now() - before;
  }
  std::optional<std::string> title() {
    std::lock_guard l(icon->mutex);
    return icon->title;
  }
};

TEST_F(TickerFixture, idle_it_rests_until_a_run_falls_due_and_while_recording_it_ticks_every_second) {
  using std::chrono::seconds;
  // Idle: after the first tick (which asked for a run at once) the ticker sleeps until the
  // storage run falls due, then until the next meeting fetch does (300 s after the first).
  storage->due = start + seconds(420);
  EXPECT_EQ(next_sleep(), seconds(120));
  EXPECT_EQ(next_sleep(), seconds(180));
  EXPECT_EQ(storage->periodic.load(), 3);
  storage->due = start + seconds(1000);
  EXPECT_EQ(next_sleep(), seconds(120));  // the run due at 420 s; then the fetch at 600 s comes first

  // A recording that starts wakes the resting ticker at once; then every second shows the time.
  core->set_state(RecordingState::recording(5'000, false));
  wake(*tray);
  ASSERT_TRUE(base::rt::eventually([&] { return title() == "00:00:05"; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  core->set_state(RecordingState::recording(6'000, false));
  EXPECT_EQ(next_sleep(), seconds(1));
  EXPECT_EQ(title(), "00:00:06");
  core->set_state(RecordingState::recording(7'000, false));
  EXPECT_EQ(next_sleep(), seconds(1));
  EXPECT_EQ(title(), "00:00:07");

  // Idle again: the tick that sees it removes the title, and the ticker rests once more.
  core->set_state(RecordingState::idle());
  EXPECT_EQ(next_sleep(), seconds(1));
  EXPECT_EQ(title(), std::nullopt);
  EXPECT_GT(next_sleep(), seconds(100));
}

// A refresh holds the gate; another one, from outside, gives up and wakes the resting ticker,
// whose own refresh finds the gate held as well: it ticks again a second later, not at the due
// time, and that tick shows what the left-out refresh would have. Then it rests, with no
// wake-up left over to cut that rest short: three ticks in all.
void expect_caught_up(TickerFixture& f, void (*outside)(TrayControl&)) {
  using std::chrono::seconds;
  std::unique_lock gate(f.tray->refresh_gate);
  f.core->set_state(RecordingState::interrupted());
  const int ticks = f.storage->periodic.load();
  outside(*f.tray);
  ASSERT_TRUE(base::rt::eventually([&] { return f.storage->periodic.load() == ticks + 1; }));
  ASSERT_TRUE(f.clock.wait_for_sleepers(1));
  EXPECT_EQ(f.icon->item("interrupted"), nullptr);
  gate.unlock();
  EXPECT_EQ(f.next_sleep(), seconds(1));
  EXPECT_NE(f.icon->item("interrupted"), nullptr);
  EXPECT_GT(f.next_sleep(), seconds(1));
  EXPECT_EQ(f.storage->periodic.load(), ticks + 3);
}

TEST_F(TickerFixture, a_refresh_left_out_at_the_gate_is_caught_up_by_a_tick_a_second_later) {
  expect_caught_up(*this, &refresh);
}

TEST_F(TickerFixture, a_refresh_and_wake_left_out_at_the_gate_is_caught_up_with_one_wake_up) {
  expect_caught_up(*this, &refresh_and_wake);
}
}  // namespace
}  // namespace tray
