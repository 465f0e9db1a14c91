// The suite side's command `suite_action` and what the set-up hook registers for it: the shell
// behind the suite's window controller, the shared `Layout`, and the Window-menu handler.
//
//   app::setup_suite(shell_app, inner, std::move(suite_parts));   // set-up, before the menu
//   app::register_suite_action(shell_app);          // with the other commands
//   // page: await invoke("suite_action", {action: "collapse", value: "false"})  ->  null
//
// `suite_action` runs on the runtime: a window action is answered on the main thread and never
// waits for the launcher; any other action goes on to the launcher.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/suite_app.h"
#include "base/json/json.h"
#include "base/rt/errors.h"
#include "suite/windows.h"

namespace shell {
class Application;
class Window;
struct WindowEvent;
}  // namespace shell

namespace app {

struct Inner;

// The window controller over the real shell. Main thread only; `app` must outlive it.
class ShellWindows final : public suite::WindowController {
 public:
  explicit ShellWindows(shell::Application& app) : app_(app) {}

  bool has_window_submenu() override;
  bool has_plain_item(std::string_view id) override;
  bool set_item_text(std::string_view id, std::string text) override;
  bool remove_item(std::string_view id) override;
  bool append_item(std::string id, std::string text, std::string accelerator) override;

  bool has_window(std::string_view label) override;
  bool unminimize_window(std::string_view label) override;
  bool show_window(std::string_view label) override;
  bool focus_window(std::string_view label) override;
  std::expected<suite::InnerSize, suite::WindowError> inner_size(std::string_view window) override;
  std::expected<double, suite::WindowError> scale_factor(std::string_view window) override;
  void on_focus_gained(std::string_view window,
                       std::function<void(suite::WindowController&)> on_focus) override;

  std::vector<std::string> web_views(std::string_view window) override;
  bool set_bounds(std::string_view web_view, const suite::ProductRect& bounds) override;
  bool show_web_view(std::string_view web_view) override;
  bool hide_web_view(std::string_view web_view) override;
  bool focus_web_view(std::string_view web_view) override;

  bool emit_to_main(std::string_view event, base::json::Json payload) override;

 private:
  shell::Application& app_;
};

// The suite's steps of the set-up hook, in this order: the launcher's state with the
// application as the launcher sees it (`parts` completed with the shell, that state and
// `inner`, and the storage items' refresh of the tray; the upload worker's queue gets it as
// well), the `Layout` with the sidebar compact, no banner and no palette, and the Window-menu
// handler. Main thread, before the application menu is installed.
void setup_suite(shell::Application& app, std::shared_ptr<Inner> inner, SuiteAppParts parts);

// Registers `suite_action` (arguments "action", text, and "value", optional text) as an
// asynchronous command.
void register_suite_action(shell::Application& app);

// The command's body: the window action's answer, else the launcher's; the hand-off's error
// when the window action gave no answer on the main thread.
boost::asio::awaitable<std::expected<base::json::Json, base::rt::JoinError>> suite_action(
    shell::Application& app, std::string action, std::optional<std::string> value);

// The window-event handler's part: lays the product web views of `main` out again when it was
// resized or its scale factor changed.
void relayout_on_window_event(shell::Application& app, shell::Window& window,
                              const shell::WindowEvent& event);

}  // namespace app
