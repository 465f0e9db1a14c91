// The status-bar tray on the desktop shell: the tray's ports (tray/ports.h) over the shared
// state `Inner`, the shell's StatusIcon (an AppIndicator item) and the application menu.
//
//   auto update_item = app::install_app_menu(shell_app, inner->locale);   // set-up, step 5
//   ... the window main ...
//   auto hooks = app::make_tray_hooks(shell_app, inner, platform, clock);
//   if (auto ok = app::install_tray(shell_app, inner, update_item, platform, clock, hooks); !ok)
//     return ok;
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
class Clock;
class Runtime;
}  // namespace base::rt
namespace drive {
class Keychain;
struct Services;
}  // namespace drive
namespace shell {
class Application;
class StatusIcon;
struct AppMenuTexts;
}  // namespace shell
namespace tray {
class AppUpdateItem;
class Core;
class LoginItem;
class StatusBar;
class SuiteSession;
class StorageAccount;
}  // namespace tray

namespace app {

class Desktop;
struct Inner;

// What the tray is given of the desktop besides the shell: app::run makes the real ones.
struct TrayPlatform {
  std::shared_ptr<tray::LoginItem> login_item;        // the start at login
  std::shared_ptr<tray::SuiteSession> suite_session;  // the suite sign-in's keychain item
  std::shared_ptr<drive::Keychain> storage_keychain;  // the storage account's items
  // The shell's data folder, where the icon images are written (in its folder "tray"), or the
  // text start-up ends with when there is none.
  std::expected<std::filesystem::path, std::string> data_dir;
};

// The start at login through the desktop's autostart entry (platform/login_item.h).
std::shared_ptr<tray::LoginItem> platform_login_item();

// The suite's refresh token in the Secret Service, looked up by its item's attributes alone
// (its secret is not read).
std::shared_ptr<tray::SuiteSession> keychain_suite_session();

// Installs the shell's default application menu with the item "app-update" (row 14 of the
// tray's labels in the language of `locale_byte`) as the second entry of its first submenu,
// and the handler that gives that item to the tray. The item's handle, or null when the menu
// had no first submenu. Main thread.
std::shared_ptr<tray::AppUpdateItem> install_app_menu(shell::Application& app, std::uint8_t locale_byte);

// The application menu's own items (Quit, the Window submenu and its Minimise and Close window),
// which the desktop would give in its own language, in the tray language of `locale_byte`: the
// five languages of the tray, French for any other value.
shell::AppMenuTexts app_menu_texts(std::uint8_t locale_byte);

// Writes those texts into the installed application menu. Main thread.
void retitle_app_menu(shell::Application& app, std::uint8_t locale_byte);

// What other parts lend the tray once they exist: the suite's sign-in (for the open-storage
// item) and the storage account (its link and unlink items). Without them the open-storage item
// always opens the storage product in the window, and link and unlink do nothing.
struct TrayHooks {
  std::shared_ptr<tray::SuiteSession> suite;
  std::shared_ptr<tray::StorageAccount> storage;
};

// The hooks as the application has them: the suite's sign-in (`platform.suite_session`), and
// the storage account, one drive::Control over storage_services() with `clock`, registered
// with the shell (the suite sign-out finds it there). Without a runtime there is no storage
// account. Main thread, once, at set-up.
TrayHooks make_tray_hooks(shell::Application& app, const std::shared_ptr<Inner>& inner,
                          const TrayPlatform& platform, base::rt::Clock& clock);

// What the storage account is given on this desktop: its items (`keychain`), the desktop's
// private opener for the login page, `clock`, and the tray's refresh (found in the shell's
// state at call time, so nothing when no tray is installed).
drive::Services storage_services(shell::Application& app, std::shared_ptr<Desktop> desktop,
                                 std::shared_ptr<drive::Keychain> keychain, base::rt::Clock& clock);

// Writes the two icon images under `platform.data_dir`, makes the status-bar icon
// "lorvek-tray" with the first menu, registers the tray's state with the shell, routes the
// icon's menu events, starts the ticker on `clock` and lets `Desktop::refresh_tray` reach the
// tray. The start-at-login item is `platform.login_item`; the update item reaches the
// self-update cycle registered with the shell (update::Cycle). Fails with the shell's error
// text. Main thread, once, after the window main exists.
std::expected<void, std::string> install_tray(shell::Application& app, std::shared_ptr<Inner> inner,
                                              std::shared_ptr<tray::AppUpdateItem> app_update,
                                              const TrayPlatform& platform, base::rt::Clock& clock,
                                              TrayHooks hooks = {});

// Stops the tray's ticker, which runs on a one-thread runtime of its own; before the shared
// runtime goes, since a tick starts tasks there. Main thread; nothing when there is no ticker.
void stop_tray_ticker(shell::Application& app);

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
