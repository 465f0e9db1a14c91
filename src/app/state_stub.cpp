/*
 * Answers `get_state` with an object built on each call from a configuration constant, ignoring
 * the arguments and needing no `Inner`.
 */
#include "app/state_stub.h"

#include "config/config.h"
#include "shell/application.h"

namespace app {

void register_stub_commands(shell::Application& app) {
  app.commands().register_command("get_state", {}, [](const shell::Json&) -> shell::CommandResult {
    shell::Json state = shell::Json::object();
    state["current_version"] = std::string(config::VERSION);
    return state;
  });
}

}  // namespace app
