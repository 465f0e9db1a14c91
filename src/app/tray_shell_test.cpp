/*
 * Checks the tray's view of `Inner` through the real core and the tray's own menu handling, with a
 * fake desktop and status bar in place of the shell. The tests set fields of the shared state
 * directly, send menu ids, and then look at the state, the desktop's record or the log.
 */
#include "app/tray_shell.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/inner.h"
#include "app/testing.h"
#include "base/log/capture.h"
#include "base/rt/eventually.h"
#include "base/rt/runtime.h"
#include "tray/actions.h"
#include "tray/control.h"
#include "tray/testing.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using Kind = tray::RecordingState::Kind;

struct TrayCore : ::testing::Test {
  testing::InnerFixture fixture;
  std::shared_ptr<Inner> inner = fixture.make();
  base::rt::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  // The null application means there is no shell to exit. The core borrows `rt`, which is declared
  // before it and is therefore destroyed after it.
  std::shared_ptr<tray::Core> core = make_tray_core(inner, nullptr, &rt);

  // Builds a tray without a ticker, so nothing refreshes on a timer during a test. The result is
  // dereferenced unchecked, which presumes that the installation succeeds.
  std::shared_ptr<tray::TrayControl> install_tray() {
    tray::TrayParts parts;
    parts.core = core;
    parts.start_ticker = false;
    parts.make_icon =
        [](const std::vector<tray::NativeItem>&,
           std::string_view) -> std::expected<std::shared_ptr<tray::StatusBar>, std::string> {
      return std::make_shared<tray::testing::FakeStatusBar>();
    };
    return *tray::install(std::move(parts));
  }
};

TEST_F(TrayCore, the_state_reads_a_stop_first_then_the_recording_then_the_interruption) {
  EXPECT_EQ(core->recording_state(), tray::RecordingState::idle());
  inner->interrupted = true;
  EXPECT_EQ(core->recording_state(), tray::RecordingState::interrupted());

  // The interruption flag stays set from here on, so the next checks prove precedence: the
  // recording hides the interruption, and the stop then hides the recording.
  testing::start_fake_recording(*inner, "Point", base::time::now_utc());
  inner->elapsed_ms = 65'000;
  inner->voice_only = true;
  EXPECT_EQ(core->recording_state(), tray::RecordingState::recording(65'000, true));
  inner->stopping = true;
  EXPECT_EQ(core->recording_state().kind, Kind::Stopping);
  inner->stopping = false;
  inner->take_active();
}

TEST_F(TrayCore, record_clears_the_interruption_and_sends_the_event_to_the_window) {
  auto tray = install_tray();
  inner->interrupted = true;
  tray::on_menu_event(tray, "record");
  // These checks follow the event without waiting, so the record action has to finish its work
  // before on_menu_event returns.
  EXPECT_FALSE(inner->interrupted);
  EXPECT_EQ(fixture.desktop->focused, 1);
  EXPECT_EQ(fixture.desktop->event_names(), std::vector<std::string>{"lorvek://tray-record"});
}

TEST_F(TrayCore, stop_while_nothing_records_only_logs_its_code) {
  auto tray = install_tray();
  // The capture starts before the event so that the warning cannot be missed. The stop runs as a
  // task, which is why the check below polls for the message.
  base::log::LogCapture logs;
  tray::on_menu_event(tray, "stop");
  EXPECT_TRUE(base::rt::eventually([&] {
    return logs.contains(spdlog::level::warn, "lorvek_desktop_lib::tray",
                         "arrêt depuis l'icône de barre : not_recording");
  }));
  EXPECT_TRUE(fixture.desktop->event_names().empty());
}

}  // namespace
}  // namespace app
