// The shared state of the application: one object, made once by the set-up hook and reachable
// from commands, background tasks and the tray through the shell's state registry. Each part of
// its mutable state has its own lock.
//
//   auto inner = app::Inner::create(shell_app);     // once, on the main thread
//   inner->data_dir        // <user data>/com.morvelin.lorvek
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace shell {
class Application;
}

namespace app {

struct Inner {
  // The shell application (lives until exit).
  shell::Application* app = nullptr;
  // The recorder's data folder, <user data>/com.morvelin.lorvek, and its recordings folder.
  // Only joined here; the first write that needs them creates them.
  std::filesystem::path data_dir;
  std::filesystem::path recordings;

  // Makes the shared state, or gives the text of what failed (no user data folder).
  static std::expected<std::shared_ptr<Inner>, std::string> create(shell::Application& app);
};

}  // namespace app
