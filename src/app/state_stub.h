// A stand-in for the state document until the command handler lands: `get_state` answers a
// document with the running version only. Registered by run().
#pragma once

namespace shell {
class Application;
}

namespace app {

void register_stub_commands(shell::Application& app);

}  // namespace app
