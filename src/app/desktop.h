// What the application core asks of the desktop shell: events to the local web UI, opening
// addresses and settings, the window `main` and the status-bar tray. `ShellDesktop`
// (shell_desktop.h) is the real one; tests put a fake in its place.
//
// Every member may be called from any thread and with no lock of `Inner` held; none of them
// fails towards the caller except where it says so.
#pragma once

#include <cstdint>

#include <memory>
#include <optional>
#include <string_view>

#include "base/json/json.h"

namespace app {

// The label of the window and of the web view that shows the local web UI.
inline constexpr std::string_view kMainLabel = "main";

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Sends `event` with `payload` to the web view `main` only (never to product web views).
  // A failure to send is dropped.
  virtual void emit(std::string_view event, base::json::Json payload) = 0;
  // Opens the address with the system's default handler for it; false when that failed.
  virtual bool open_url(std::string_view url) = 0;
  // Opens an https address that carries secrets (a sign-in's start address) in the default
  // browser without putting it where other local users can read it; gives what must be kept
  // until the browser has followed it (for a sign-in: until its wait has ended), or nothing
  // when the browser could not be started.
  virtual std::optional<std::shared_ptr<void>> open_private_url(std::string_view url) = 0;
  // Opens the desktop's sound settings; false when no launcher for them exists or it failed.
  virtual bool open_sound_settings() = 0;
  // Brings the window `main` forward with the keyboard focus; a missing window is ignored.
  virtual void focus_main() = 0;
  // Recomputes the status-bar tray from `Inner` (language, recording, update phase).
  virtual void refresh_tray() = 0;
  // Writes the application menu's own items (the application and Window submenus) in the tray
  // language `locale` (its index, tray::Locale).
  virtual void set_menu_language(std::uint8_t locale) = 0;
};

}  // namespace app
