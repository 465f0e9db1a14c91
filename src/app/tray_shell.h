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

#include <expected>
#include <memory>
#include <string>

namespace shell {
class Application;
}
namespace tray {
class AppUpdateItem;
}

namespace app {

struct Inner;

// Installs the shell's default application menu with the item "app-update" (row 14 of the
// tray's labels in the language of `locale_byte`) as the second entry of its first submenu,
// and the handler that gives that item to the tray. The item's handle, or null when the menu
// had no first submenu. Main thread.
std::shared_ptr<tray::AppUpdateItem> install_app_menu(shell::Application& app,
                                                      std::uint8_t locale_byte);

// Writes the two icon images under the shell's data folder, makes the status-bar icon
// "lorvek-tray" with the first menu, registers the tray's state with the shell, routes the
// icon's menu events, starts the ticker and lets `Desktop::refresh_tray` reach the tray.
// Fails with the shell's error text. Main thread, once, after the window main exists.
std::expected<void, std::string> install_tray(shell::Application& app, std::shared_ptr<Inner> inner,
                                              std::shared_ptr<tray::AppUpdateItem> app_update);

}  // namespace app
