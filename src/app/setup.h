// The set-up hook that run() gives the shell: the shared state, the commands, the menus, the
// window `main` with the local web UI, the tray and the background tasks, in that order.
#pragma once

#include <expected>
#include <string>

namespace shell {
class Application;
}

namespace app {

// Makes `Inner` and registers it, makes the window `main` with the web view of the local web
// UI. Main thread; any failure ends start-up.
std::expected<void, std::string> setup(shell::Application& app);

}  // namespace app
