// The status-bar tray's shared state and its upkeep: the first menu (install), the native
// menu built from the model (build_menu), and refresh, which applies what changed.
//
//   auto tray = tray::install(parts);                 // once, after the window main exists
//   tray::refresh(**tray);                            // any thread, any time
//
// refresh is single-flight: a refresh that finds another under way returns at once, and the
// next tick (at most a second later) shows the newest state. The ticker ticks every second
// while something on screen moves by itself (a recording's running time) or a refresh was
// missed; otherwise it rests until the next fetch or storage run falls due, or until wake().
// The menu is rebuilt only when the model's key changed; while recording, the duration item
// and the title advance in place. No native call is made while the cache is locked.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/rt/clock.h"
#include "base/rt/notify.h"
#include "tray/model.h"
#include "tray/ports.h"

namespace tray {

// The handles kept from a build: the id of the duration item when the model had one.
struct Items {
  std::optional<std::string> duration;
};

// The storage account keeps its own state, throttle stamp, cancel channel and gate
// (drive::Control); the tray reads the state through StorageAccount::state().
struct Cache {
  std::optional<Items> items;
  std::optional<NextMeeting> next_meeting;
  std::optional<ModelKey> menu_key;  // the key of the menu on screen
  std::optional<base::rt::Clock::Instant> last_meeting_fetch;
  bool busy = false;  // whether the previous refresh saw a busy recording state
};

// What the tray is given at install.
struct TrayParts {
  std::shared_ptr<Core> core;
  std::shared_ptr<LoginItem> login_item;
  // Makes the status-bar icon with its first image (idle), tooltip and menu; a failure is the
  // shell's error text.
  std::function<std::expected<std::shared_ptr<StatusBar>, std::string>(
      const std::vector<NativeItem>& menu, std::string_view tooltip)>
      make_icon;
  std::shared_ptr<AppUpdateItem> app_update;  // when the application menu has one
  std::shared_ptr<UpdateCycle> updates;       // when the update cycle is there
  std::shared_ptr<SuiteSession> suite;        // when the suite launcher is there
  std::shared_ptr<StorageAccount> storage;    // when the storage account is there
  base::rt::Clock* clock = nullptr;           // the system clock when null
  bool start_ticker = true;
};

struct TrayControl {
  std::mutex cache_mutex;
  Cache cache;
  std::mutex refresh_gate;          // try-locked by refresh
  std::atomic<bool> missed{false};  // a refresh found the gate held since the last tick
  base::rt::Notify wake;            // brings a resting ticker's next tick forward

  std::shared_ptr<Core> core;
  std::shared_ptr<LoginItem> login_item;
  std::shared_ptr<StatusBar> icon;
  std::shared_ptr<AppUpdateItem> app_update;
  std::shared_ptr<UpdateCycle> updates;
  std::shared_ptr<SuiteSession> suite;
  std::shared_ptr<StorageAccount> storage;
  base::rt::Clock* clock = nullptr;
};

// The native items of the model, by the table of identifiers, labels and enabled flags. The
// stop item is disabled exactly when `stopping`.
std::vector<NativeItem> build_menu(const std::vector<MenuEntry::Value>& entries, const Texts& texts,
                                   bool stopping, Items& items);

// Builds the first menu (idle, no meeting, storage unknown, the login flag, the phase), makes
// the icon with the idle image, the brand word as tooltip and that menu, and starts the
// one-second ticker on the core's runtime. Fails with the icon's error.
std::expected<std::shared_ptr<TrayControl>, std::string> install(TrayParts parts);

// Recomputes the menu, icon, tooltip and title and applies what changed. Never fails; any
// thread; without an icon it does nothing.
void refresh(TrayControl& tray);

// Ticks at once, then every second: refresh_next_meeting, the periodic storage run, refresh.
// While nothing is recorded and no refresh was missed, it skips the ticks that would find
// nothing to do: it rests until the next meeting fetch or periodic storage run falls due, or
// until wake().
boost::asio::awaitable<void> ticker(std::shared_ptr<TrayControl> tray);

// Has a resting ticker tick at once; any thread.
void wake(TrayControl& tray);

// A refresh from outside the ticker: refresh, then wake. Whatever changes what the tray shows
// calls it (a recording that starts, a storage run's end or an unlink, the language, the update
// phase), so that a resting ticker takes up what the change starts: the running time of a
// recording, the periodic run that an unlink makes due at once.
void refresh_and_wake(TrayControl& tray);

// Starts a next-meeting fetch when none started in the last 300 seconds.
void refresh_next_meeting(const std::shared_ptr<TrayControl>& tray);

}  // namespace tray
