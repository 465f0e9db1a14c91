// The status-bar tray on the desktop shell: the tray's ports (tray/ports.h) over the shared
// state `Inner`, the shell's StatusIcon (an AppIndicator item) and the application menu.
//
//   auto update_item = app::install_app_menu(shell_app, inner->locale);   // set-up, step 5
//   ... the window main ...
//   if (auto ok = app::install_tray(shell_app, inner, update_item); !ok) return ok;
//
// Where no StatusNotifier host runs, the indicator shows nowhere and nothing fails; the
// application menu offers the same actions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace base::rt {
class Runtime;
}
namespace drive {
struct Services;
}
namespace shell {
class Application;
class StatusIcon;
}  // namespace shell
namespace tray {
class AppUpdateItem;
class Core;
class StatusBar;
class SuiteSession;
class StorageAccount;
}  // namespace tray

namespace app {

class Desktop;
struct Inner;

// Installs the shell's default application menu with the item "app-update" (row 14 of the
// tray's labels in the language of `locale_byte`) as the second entry of its first submenu,
// and the handler that gives that item to the tray. The item's handle, or null when the menu
// had no first submenu. Main thread.
std::shared_ptr<tray::AppUpdateItem> install_app_menu(shell::Application& app,
                                                      std::uint8_t locale_byte);

// What other parts lend the tray once they exist: the suite's sign-in (for the open-storage
// item) and the storage account (its link and unlink items). Without them the open-storage item
// always opens the storage product in the window, and link and unlink do nothing.
struct TrayHooks {
  std::shared_ptr<tray::SuiteSession> suite;
  std::shared_ptr<tray::StorageAccount> storage;
};

// The hooks as the application has them: the suite's sign-in read from the keychain item of
// its refresh token by the item's attributes alone, and the storage account, one
// drive::Control over storage_services(), registered with the shell (the suite sign-out finds
// it there). Without a runtime there is no storage account. Main thread, once, at set-up.
TrayHooks make_tray_hooks(shell::Application& app, const std::shared_ptr<Inner>& inner);

// What the storage account is given on this desktop: its items in the Secret Service, the
// desktop's private opener for the login page, and the tray's refresh (found in the shell's
// state at call time, so nothing when no tray is installed).
drive::Services storage_services(shell::Application& app, std::shared_ptr<Desktop> desktop);

// Writes the two icon images under the shell's data folder, makes the status-bar icon
// "lorvek-tray" with the first menu, registers the tray's state with the shell, routes the
// icon's menu events, starts the ticker and lets `Desktop::refresh_tray` reach the tray. The
// update item reaches the self-update cycle registered with the shell (update::Cycle).
// Fails with the shell's error text. Main thread, once, after the window main exists.
std::expected<void, std::string> install_tray(shell::Application& app, std::shared_ptr<Inner> inner,
                                              std::shared_ptr<tray::AppUpdateItem> app_update,
                                              TrayHooks hooks = {});

// The tray's view of the application core over `Inner`: the recording state read as the tray
// reads it (a stop under way first, then an active recording, then an interruption), the
// events and the window through `Inner::desktop`, the exit through `app` (none: no exit).
std::shared_ptr<tray::Core> make_tray_core(std::shared_ptr<Inner> inner, shell::Application* app,
                                           base::rt::Runtime* runtime);

// The tray's status-bar port over a StatusIcon, from any thread: each call is posted to the
// main thread, in order, and reported as done. The images are the two files of the icon.
std::shared_ptr<tray::StatusBar> shell_status_bar(std::shared_ptr<shell::StatusIcon> icon,
                                                  std::filesystem::path idle_image,
                                                  std::filesystem::path busy_image);

}  // namespace app
