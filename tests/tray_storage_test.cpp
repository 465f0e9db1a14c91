// The tray's storage submenu over the real storage account: a drive::Control with its items in
// a keychain in memory, talking to a fake file-storage server over the test CA, refreshing the
// tray it sits behind. The menu on screen is the fake status-bar icon's.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/rt/clock.h"
#include "base/rt/eventually.h"
#include "drive/control.h"
#include "drive/testing.h"
#include "support/fake_storage.h"
#include "tray/actions.h"
#include "tray/control.h"
#include "tray/storage.h"
#include "tray/testing.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

using base::rt::eventually;

struct TrayStorage : ::testing::Test {
  test_support::FakeStorage storage;
  std::shared_ptr<drive::MemoryKeychain> keychain = std::make_shared<drive::MemoryKeychain>();
  base::rt::ManualClock drive_clock;  // the storage account's: polls and throttle
  base::rt::ManualClock tray_clock;   // the ticker's: it ticks once, at start
  base::rt::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<tray::testing::FakeCore> core = std::make_shared<tray::testing::FakeCore>(&rt);
  std::shared_ptr<tray::testing::FakeStatusBar> icon = std::make_shared<tray::testing::FakeStatusBar>();
  std::mutex opened_mutex;
  Strings opened;  // the login pages the link opened
  std::shared_ptr<drive::Control> control;
  std::shared_ptr<tray::TrayControl> tray;

  void install(bool ticker) {
    drive::Services services;
    services.keychain = keychain;
    services.open_url = [this](const std::string& url) -> std::optional<drive::Opened> {
      std::lock_guard lock(opened_mutex);
      opened.push_back(url);
      return nullptr;
    };
    // The tray's refresh. The application also wakes the ticker with it (refresh_and_wake);
    // here the ticker ticks once, at start, and the test keeps it still after.
    services.refresh = [this] {
      if (tray) tray::refresh(*tray);
    };
    services.clock = &drive_clock;
    services.origin = storage.origin();
    storage.server().configure(services.http);
    control = drive::Control::create(rt, std::move(services));

    tray::TrayParts parts;
    parts.core = core;
    parts.login_item = std::make_shared<tray::testing::FakeLoginItem>();
    parts.storage = tray::storage_account(control);
    parts.clock = &tray_clock;
    parts.start_ticker = false;
    parts.make_icon = tray::testing::icon_maker(icon);
    tray = *tray::install(std::move(parts));
    if (ticker) rt.spawn([t = tray]() -> boost::asio::awaitable<void> { co_await tray::ticker(t); });
  }
  void TearDown() override { rt.shutdown(); }

  // The storage submenu on screen, as "id label" lines.
  Strings storage_menu() {
    std::lock_guard lock(icon->mutex);
    Strings out;
    for (const auto& item : icon->menu)
      if (item.id == "drive")
        for (const auto& child : item.children) out.push_back(child.id + " " + child.label);
    return out;
  }
  bool shows(const Strings& want) {
    return eventually([&] { return storage_menu() == want; });
  }
  std::size_t opened_count() {
    std::lock_guard lock(opened_mutex);
    return opened.size();
  }
};

const Strings kLinkedWithQuota = {"drive-status En ligne", "drive-quota 1,5 Go utilisés sur 10 Go",
                                  "drive-unlink Délier Drive", "drive-open Ouvrir Drive"};
const Strings kNotLinked = {"drive-status Injoignable", "drive-link Relier Drive…",
                            "drive-open Ouvrir Drive"};

TEST_F(TrayStorage, the_ticker_shows_a_linked_account_with_its_quota_and_unlinking_lets_it_go) {
  ASSERT_TRUE((drive::Credentials{"alice", "pw-alice"}.store(*keychain)));
  storage.add_app_password("alice", "pw-alice");
  install(/*ticker=*/true);
  // The first tick starts the periodic run at once; its end refreshes the tray.
  ASSERT_TRUE(shows(kLinkedWithQuota)) << ::testing::PrintToString(storage_menu());
  EXPECT_EQ(control->state(), (drive::DriveState{drive::Quota{1610612736, 10737418240}, true, true}));

  core->locale_byte = 1;
  tray::refresh(*tray);
  EXPECT_EQ(storage_menu(), (Strings{"drive-status Online", "drive-quota 1.5 GB used of 10 GB",
                                     "drive-unlink Unlink Drive", "drive-open Open Drive"}));
  core->locale_byte = 0;

  tray::on_menu_event(tray, "drive-unlink");
  // The server stays reachable after unlinking: only the account's entries change.
  ASSERT_TRUE(shows({"drive-status En ligne", "drive-link Relier Drive…", "drive-open Ouvrir Drive"}))
      << ::testing::PrintToString(storage_menu());
  EXPECT_TRUE(storage.revoked("alice", "pw-alice"));
  EXPECT_EQ(keychain->size(), 0u);
  EXPECT_EQ(control->last_run(), std::nullopt);
}

TEST_F(TrayStorage, drive_link_runs_the_link_flow_and_the_menu_follows) {
  install(/*ticker=*/false);
  EXPECT_EQ(storage_menu(), kNotLinked);

  tray::on_menu_event(tray, "drive-link");
  ASSERT_TRUE(eventually([&] { return opened_count() == 1; }));
  std::string page;
  {
    std::lock_guard lock(opened_mutex);
    page = opened[0];
  }
  ASSERT_TRUE(storage.approve(page, "bob"));
  // The poll's 2 s sleep and the run's 600 s limit both wait on the storage account's clock.
  ASSERT_TRUE(drive_clock.wait_for_sleepers(2));
  drive_clock.advance(2s);
  ASSERT_TRUE(shows(kLinkedWithQuota)) << ::testing::PrintToString(storage_menu());
  EXPECT_TRUE(keychain->has(drive::kPasswordService, "bob"));
  EXPECT_TRUE(storage.valid("bob", storage.last_issued()));
}

TEST_F(TrayStorage, without_a_storage_account_the_entries_do_nothing) {
  tray::TrayParts parts;
  parts.core = core;
  parts.start_ticker = false;
  parts.make_icon = tray::testing::icon_maker(icon);
  tray = *tray::install(std::move(parts));
  tray::on_menu_event(tray, "drive-link");
  tray::on_menu_event(tray, "drive-unlink");
  tray::refresh(*tray);
  EXPECT_EQ(storage_menu(), kNotLinked);
  EXPECT_EQ(storage.server().request_count(), 0u);
}

}  // namespace
