// The self-update cycle wired into the application: the cycle over the shared state, the
// platform's self-updater behind it, its two commands and the hooks that other parts call.
//
//   auto cycle = app::start_update_cycle(shell_app, inner);   // set-up hook: the two loops
//   app::register_update_commands(shell_app.commands(), lookup);
//   // page: await invoke("check_update")       -> null, or {"code":"update_failed"}
//   // page: await invoke("restart_to_update")  -> null (the application restarts), or
//   //                                             {"code":"no_update"} ...
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/commands.h"
#include "update/cycle.h"

namespace platform {
class Updater;
}

namespace shell {
class Application;
class CommandRegistry;
}  // namespace shell

namespace app {

struct Inner;

// The cycle's view of the application: `Inner`'s activity, status and recording, the desktop's
// events and tray, and the shell's windows, main thread, runtime and restart (none in tests).
std::shared_ptr<update::Host> make_update_host(std::shared_ptr<Inner> inner,
                                               shell::Application* app);

// The platform's self-updater as the cycle uses it: the download checked, the installation on
// the blocking pool of the runtime that runs the check.
std::unique_ptr<update::SelfUpdater> wrap_updater(platform::Updater updater);

// Makes the cycle, registers it as shared state of the shell and spawns the restart loop and
// the update loop on the runtime, detached. Once, in the set-up hook.
std::shared_ptr<update::Cycle> start_update_cycle(shell::Application& app,
                                                  std::shared_ptr<Inner> inner);

// The application's cycle, or null (before start-up made it, and in tests without a shell).
std::shared_ptr<update::Cycle> update_cycle(const Inner& inner);

// check_update (asynchronous) and restart_to_update (synchronous).
void register_update_commands(shell::CommandRegistry& registry, InnerLookup inner);

// The bodies: a manual check; a manual restart into the ready update.
boost::asio::awaitable<Answer> check_update(std::shared_ptr<Inner> inner);
Answer restart_to_update(Inner& inner);

}  // namespace app
