// The self-update cycle wired into the application: the cycle over the shared state, the
// platform's self-updater behind it, its two commands and the hooks that other parts call.
//
//   auto cycle = app::start_update_cycle(shell_app, inner, update_parts, clock);   // the two loops
//   app::register_update_commands(shell_app.commands(), lookup);
//   // page: await invoke("check_update")       -> null, or {"code":"update_failed"}
//   // page: await invoke("restart_to_update")  -> null (the application restarts), or
//   //                                             {"code":"no_update"} ...
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/commands.h"
#include "update/cycle.h"

namespace base::rt {
class Clock;
}
namespace platform {
class Updater;
}

namespace shell {
class Application;
class CommandRegistry;
}  // namespace shell

namespace app {

struct Inner;

// What the cycle updates from: the self-updater it makes for each check and the version of the
// installed bundle.
struct UpdateParts {
  // Makes the self-updater; the failure's detail is for the log.
  std::function<std::expected<std::unique_ptr<update::SelfUpdater>, std::string>()> make_updater;
  // The installed bundle's version on disk, if it can be read.
  std::function<std::optional<std::string>()> disk_version;
  // Removes what interrupted installs left beside the bundle; blocking, once at start.
  std::function<void()> remove_interrupted_installs;
};

// This platform's: the self-updater from the build's settings (wrap_updater) over the
// installed bundle's folder and the running program's name, that bundle's version and the
// removal of interrupted installs beside it. Logs the installed bundle's path once, as it is
// when the parts are made.
UpdateParts platform_update_parts();

// The cycle's view of the application: `Inner`'s activity, status and recording, the desktop's
// events and tray, the shell's windows, main thread, runtime and restart (none in tests), and
// `parts` for the updater and the installed version.
std::shared_ptr<update::Host> make_update_host(std::shared_ptr<Inner> inner, shell::Application* app,
                                               UpdateParts parts);

// The platform's self-updater as the cycle uses it: the download checked, the installation on
// the blocking pool of the runtime that runs the check.
std::unique_ptr<update::SelfUpdater> wrap_updater(platform::Updater updater);

// Makes the cycle over `parts` and `clock`, registers it as shared state of the shell and
// spawns the restart loop and the update loop on the runtime, detached, after handing the
// removal of interrupted installs to its blocking pool. Once, in the set-up hook; `clock` must
// outlive the cycle.
std::shared_ptr<update::Cycle> start_update_cycle(shell::Application& app, std::shared_ptr<Inner> inner,
                                                  UpdateParts parts, base::rt::Clock& clock);

// The application's cycle, or null (before start-up made it, and in tests without a shell).
std::shared_ptr<update::Cycle> update_cycle(const Inner& inner);

// check_update (asynchronous) and restart_to_update (synchronous).
void register_update_commands(shell::CommandRegistry& registry, InnerLookup inner);

// The bodies: a manual check; a manual restart into the ready update.
boost::asio::awaitable<Answer> check_update(std::shared_ptr<Inner> inner);
Answer restart_to_update(Inner& inner);

}  // namespace app
