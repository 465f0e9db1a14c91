// What a chosen item of the status-bar menu, or the application menu's "app-update", does.
// Most actions hand over: events to the local web UI ("lorvek://tray-record",
// "morvelin://tray-open-app"), the recorder's stop, the update cycle, the storage account and
// the login item.
//
//   icon.on_menu_event([tray](std::string_view id) { tray::on_menu_event(tray, id); });
#pragma once

#include <memory>
#include <string_view>

#include "tray/control.h"

namespace tray {

inline constexpr std::string_view kTrayRecordEvent = "lorvek://tray-record";
inline constexpr std::string_view kTrayOpenAppEvent = "morvelin://tray-open-app";
inline constexpr std::string_view kShowUpdateEvent = "morvelin://show-update";

// Main thread. Never waits there: the stop, unlink and update check run as tasks, opening a
// product on a blocking worker; the login-item toggle and a refresh run inline.
void on_menu_event(const std::shared_ptr<TrayControl>& tray, std::string_view id);

// Blocking worker. The storage product without the suite's sign-in opens the storage origin
// in the browser; otherwise the window main comes forward and "morvelin://tray-open-app"
// carries {"slug": slug}.
void open_from_tray(TrayControl& tray, std::string_view slug);

// The window main forward.
void show_window(Core& core);
// The window main forward, then "morvelin://show-update" with null. For the update check that
// the tray or the application menu asked for.
void show_update_window(Core& core);

// Whether the menu on screen offers the restart into `phase`'s ready version: the stored key's
// phase and `phase` are both ready with the same version.
bool offers_restart(TrayControl& tray, const update::UpdatePhase& phase);

}  // namespace tray
