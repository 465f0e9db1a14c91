// What the tray asks of the rest of the system, each behind a small interface that the
// application wires to the real parts and tests replace with fakes:
//
//   Core        the application core: recording state, tray language, update phase, events
//               to the web view main, the window main, the recorder's token, exit
//   StatusBar   the native status-bar icon "lorvek-tray" and its menu
//   AppUpdateItem  the application menu's item "app-update"
//   UpdateCycle the self-update cycle's check from the tray and its manual restart
//   SuiteSession   whether the suite's sign-in is held (its refresh token in the keychain)
//   LoginItem   the start at login
//   StorageAccount the file-storage account's link and unlink requests
//
// Every member may be called from any thread unless it says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http/client.h"
#include "base/json/json.h"
#include "base/url/url.h"
#include "drive/control.h"
#include "tray/model.h"
#include "update/status.h"

namespace base::rt {
class Runtime;
}

namespace tray {

class Core {
 public:
  virtual ~Core() = default;

  // The stored tray language byte (5 and above are read as French by the tray).
  virtual std::uint8_t locale() = 0;
  // Stopping when a stop runs; else Recording with the elapsed time and the voice-only flag
  // while a recording is active (its lock taken only to look); else Interrupted when the last
  // recording ended on its own; else Idle.
  virtual RecordingState recording_state() = 0;
  virtual update::UpdatePhase update_phase() = 0;
  virtual void clear_interrupted() = 0;
  // The recorder's own API token; none while a sign-out is pending or when there is none.
  virtual std::optional<std::string> api_token() = 0;
  virtual const base::http::Client& http() = 0;
  virtual const base::url::Url& lorvek_base() = 0;
  // Stops the active recording; the failure code ("not_recording", ...) or nothing.
  virtual boost::asio::awaitable<std::optional<std::string>> stop_active_recording() = 0;
  // Sends the event to the web view main; a failure is dropped.
  virtual void emit(std::string_view event, base::json::Json payload) = 0;
  // Un-minimises, shows and focuses the window main, each step whatever the last gave;
  // nothing when there is no such window.
  virtual void show_main() = 0;
  // Opens the address in the default browser; false when that failed.
  virtual bool open_url(std::string_view url) = 0;
  // Asks the shell to end the application with exit code 0.
  virtual void quit() = 0;
  // The runtime on which the tray's tasks run; none in some tests.
  virtual base::rt::Runtime* runtime() = 0;
};

// One item of a native menu, as the table of the menu model says it is built.
struct NativeItem {
  enum class Kind { Plain, Check, Separator, Submenu };
  Kind kind = Kind::Plain;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::vector<NativeItem> children;

  friend bool operator==(const NativeItem&, const NativeItem&) = default;
};

enum class TrayImage { Idle, Busy };

// The status-bar icon. Each call is one native call; false when it failed.
class StatusBar {
 public:
  virtual ~StatusBar() = default;
  virtual bool set_image(TrayImage image) = 0;  // shown as a template image
  virtual bool set_tooltip(std::string_view text) = 0;
  // The text next to the image; none removes it.
  virtual bool set_title(std::optional<std::string_view> text) = 0;
  virtual bool set_menu(const std::vector<NativeItem>& menu) = 0;
  // Changes the text of one item of the menu on screen in place.
  virtual bool set_item_text(std::string_view id, std::string_view text) = 0;
};

class AppUpdateItem {
 public:
  virtual ~AppUpdateItem() = default;
  virtual bool set_text(std::string_view text) = 0;
  virtual bool set_enabled(bool enabled) = 0;
};

// The self-update cycle, as the tray's update item uses it.
class UpdateCycle {
 public:
  virtual ~UpdateCycle() = default;
  // An update check asked for from the tray (trigger "tray"): it shows the window main and
  // sends "morvelin://show-update" (show_update_window) and reports through the phase. Its
  // result is dropped.
  virtual boost::asio::awaitable<void> install_update_from_tray() = 0;
  // A manual restart into the downloaded update, unless a recording is active, starting or
  // stopping, another update step runs, or none is ready. Its answer is dropped.
  virtual void restart_if_ready() = 0;
};

// The suite's sign-in as the tray's open-storage item needs it.
class SuiteSession {
 public:
  virtual ~SuiteSession() = default;
  enum class RefreshToken { Missing, PresentOrUnknown };
  // The keychain item of the suite's refresh token, read by its attributes only: Missing only
  // when the keychain says there is no such item. May block; called on a blocking worker.
  virtual RefreshToken refresh_token() = 0;
};

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // The process-wide flag read from disk once, then after every toggle. No disk access after
  // the first call.
  virtual bool cached() = 0;
  // Removes the entry when the flag is on, writes it when off, then reads the flag back.
  // Main thread; never fails.
  virtual void toggle() = 0;
};

// The file-storage account (drive::Control): its runs, its unlinking and what it shows.
class StorageAccount {
 public:
  virtual ~StorageAccount() = default;
  // A storage run: the link flow, or the periodic run (at most every 300 s).
  virtual void schedule(drive::Trigger trigger) = 0;
  // Revokes and forgets the account; its outcome is dropped (the menu shows the state).
  virtual boost::asio::awaitable<void> unlink() = 0;
  // What the storage submenu shows; takes only the account's own short lock.
  virtual DriveState state() = 0;
  // When the next periodic run falls due (an instant already past when one is due now); none
  // when that cannot be told, and the ticker then asks every second.
  virtual std::optional<std::chrono::steady_clock::time_point> periodic_due() { return std::nullopt; }
};

}  // namespace tray
