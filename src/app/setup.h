// The set-up hook that run() gives the shell: the shared state, the commands, the menus, the
// window `main` with the local web UI, the tray and the background tasks, in that order, each
// over the parts that run() chose.
#pragma once

#include <expected>
#include <string>

#include "app/inner.h"
#include "app/recording.h"
#include "app/suite_app.h"
#include "app/tray_shell.h"
#include "app/update.h"

namespace base::rt {
class Clock;
}
namespace shell {
class Application;
}

namespace app {

// Every implementation the application runs on that is not its own logic, chosen in one
// place: run() makes the desktop's real ones (app/run.cpp), a test makes the parts it needs
// with fakes and hands them to the same functions.
struct AppParts {
  InnerParts inner;        // the desktop, the data folder, the recorder's token, the Lorvek client
  RecorderParts recorder;  // each recording's capture and encoder
  SuiteAppParts suite;     // the suite's token item, data folder, storage items, product views
  TrayPlatform tray;       // start at login, the suite sign-in's item, storage items, images
  UpdateParts update;      // the self-updater and the installed version
  // Monotonic time and waits of every background task (the upload worker, the update cycle,
  // the tray's ticker and storage account, the launcher); must outlive the application.
  base::rt::Clock* clock = nullptr;
};

// Makes `Inner` from `parts.inner` and registers it, then the suite, the commands, the menus,
// the window `main` with the web view of the local web UI, the tray and the background tasks.
// Main thread; any failure ends start-up.
std::expected<void, std::string> setup(shell::Application& app, AppParts parts);

}  // namespace app
