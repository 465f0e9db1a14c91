// The application: one per process, on the main thread. It owns the session-bus registration
// that keeps the application single-instance, the windows, the application menu, the commands
// that local pages may call, the shared state objects, and the main loop.
//
// Its members are defined by concept: application.cpp (windows, events, the main loop),
// single_instance.cpp (the unique name on the session bus), web_contexts.cpp and
// local_scheme.cpp (the web engine's contexts and the local web UI's scheme),
// download_watch.cpp (downloads under way), data_stores.cpp and restart.cpp.
//
//   auto app = shell::Application::create({.argv = argv});
//   app->on_second_launch([&] { ... show window main ... });
//   switch (app->register_instance().value()) {
//     case Registration::HandedOver: return 0;       // another instance runs: it was told
//     case Registration::Primary: break;
//   }
//   auto* win = app->create_window(config::main_window()).value();
//   win->add_child({.label = "main", .url = app->local_url("index.html"), .local = true, ...});
//   return app->run([](RunEvent& e) { ... });
//
// Members are for the main thread unless they say "any thread".
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/json/json.h"
#include "shell/assets.h"
#include "shell/commands.h"
#include "shell/error.h"
#include "shell/font_warmup.h"
#include "shell/gobject.h"
#include "shell/menu.h"
#include "shell/window.h"

typedef struct _GApplication GApplication;
typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebContext WebKitWebContext;

namespace base::rt {
class Runtime;
}
namespace config {
struct WindowConfig;
}

namespace shell {

struct RunEvent {
  enum class Kind {
    ExitRequested,  // request_exit(), the Quit item, SIGTERM or SIGINT
    Exit,           // the loop has ended
  };
  Kind kind;
  int code = 0;
  // For exit_requested: set by the handler to keep running.
  bool prevent_exit = false;
};

class Application {
 public:
  struct Options {
    std::string app_id;     // the unique name on the session bus; default: config::IDENTIFIER
    char** argv = nullptr;  // kept for restart()
    // The local web UI: its files and the content security policy they are served with.
    std::span<const Asset> assets = embedded_assets();
    std::string content_security_policy;  // default: config::content_security_policy()
    // Decides which pages may call which commands; default: config::admits.
    Admission admission;
    // Folder of the local web UI's own website data (local storage). None: in memory.
    std::optional<std::filesystem::path> local_data_dir;
    // Folder that holds the website data stores named by an id (data_store_dir). None: the
    // shell's data folder joined with "stores".
    std::optional<std::filesystem::path> data_stores_dir;
  };

  // Makes the application object (no window yet, nothing registered).
  static std::unique_ptr<Application> create(Options options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Single instance: registers the unique name on the session bus. When another process holds
  // it, that process is asked to activate (its second-launch handler runs there) and this one
  // should end: handed_over. Without a session bus the application runs alone (primary).
  enum class Registration { Primary, HandedOver };
  std::expected<Registration, ShellError> register_instance();
  // Called in the running instance when another launch was handed over to it.
  void on_second_launch(std::function<void()> handler);

  // Handlers for every window's events and for chosen menu items, in registration order.
  void on_window_event(std::function<void(Window&, WindowEvent&)> handler);
  void on_menu_event(std::function<void(std::string_view id)> handler);

  std::expected<Window*, ShellError> create_window(const config::WindowConfig& config);
  Window* window(std::string_view label) const;
  std::vector<Window*> windows() const;
  // The web view of that label in any window, or null.
  WebView* web_view(std::string_view label) const;

  AppMenu& menu() { return menu_; }

  // The commands of local pages. Register them before the pages load.
  CommandRegistry& commands() { return commands_; }
  const Admission& admission() const { return options_.admission; }
  // The runtime on which asynchronous commands run; without one they are refused.
  void set_runtime(base::rt::Runtime* runtime) { runtime_ = runtime; }
  base::rt::Runtime* runtime() const { return runtime_; }

  const AssetServer& assets() const { return assets_; }
  // "morvelin://localhost/<path>": the address of a file of the local web UI.
  std::string local_url(std::string_view path) const;

  // Shared state objects, one per type. A second object of a type is ignored (false). Any
  // thread.
  template <class T>
  bool manage(std::shared_ptr<T> value);
  // The object of that type, or null. Any thread.
  template <class T>
  std::shared_ptr<T> state() const;

  // Sends an event to the page of the web view `label`. Any thread.
  void emit_to(std::string_view label, std::string_view event, base::json::Json payload);

  // Runs the main loop until an exit goes through; returns the exit code. `handler` sees the
  // run events.
  int run(std::function<void(RunEvent&)> handler = {});
  // Asks for the exit: an exit_requested event, then the end of the loop unless the handler
  // prevented it. Any thread (carried out on the main thread).
  void request_exit(int code);
  // Ends the loop (through request_exit(0)) and marks the program for a new start; the owner
  // of the loop then calls exec_restart() once it has stopped its own work. Any thread.
  void restart();
  bool restart_requested() const { return restart_; }
  // Gives the unique name up and starts `program` (by default the same executable) with the
  // same arguments in place of this process. Returns only when that failed (logged). Main
  // thread, after run() returned.
  void exec_restart(const std::filesystem::path& program = "/proc/self/exe");

  // Website data stores identified by 16 bytes (the bytes of a UUID, in order): each is a
  // folder "<stores folder>/<uuid text>" given to web views as their data_dir.
  using DataStoreId = std::array<std::uint8_t, 16>;
  std::expected<std::filesystem::path, ShellError> data_store_dir(const DataStoreId& id) const;
  // The ids of the stores on disk (folders named as above); none when the folder is missing.
  std::expected<std::vector<DataStoreId>, ShellError> data_stores() const;
  // Removes the store's data, on disk and in the web engine. Refused (web_view) while a web view
  // uses it; a store that does not exist is removed already.
  std::expected<void, ShellError> remove_data_store(const DataStoreId& id);

  GtkApplication* platform_app() const { return app_.get(); }
  // The web context of web views with this data folder (none: in memory), made on first use.
  // The folder, each folder above it up to the shell's data folder (or the stores folder of
  // the options), and the engine's cache and storage folders in it are made 0700 first, and
  // its cookie file 0600, so the engine never creates them open to other users; nullptr when
  // that fails (a link in place of one of them, for instance).
  WebKitWebContext* web_context_for(const std::optional<std::filesystem::path>& data_dir);
  WebKitWebContext* local_web_context();

 private:
  friend class Window;
  friend class AppMenu;
  explicit Application(Options options);
  std::filesystem::path private_top(const std::filesystem::path& dir) const;
  void dispatch_window_event(Window& window, WindowEvent& event);
  void dispatch_menu_event(std::string_view id);
  void run_predefined(PredefinedAction action);
  void forget_window(Window* window);
  void menu_changed();
  bool release_name();
  // The "activate" signal: a second launch was handed over (single_instance.cpp).
  static void activated(GApplication* app, void* self);
  // Answers a request of the local scheme from the asset table (local_scheme.cpp).
  static void serve_local(WebKitURISchemeRequest* request, void* self);

  struct Download;    // shell/download_watch.h
  FontWarmup fonts_;  // first: it runs while the rest is set up
  Options options_;
  GObjectPtr<GtkApplication> app_;
  AssetServer assets_;
  CommandRegistry commands_;
  AppMenu menu_;
  base::rt::Runtime* runtime_ = nullptr;
  bool registered_ = false;

  std::vector<std::function<void()>> second_launch_handlers_;
  std::vector<std::function<void(Window&, WindowEvent&)>> window_handlers_;
  std::vector<std::function<void(std::string_view)>> menu_handlers_;
  std::function<void(RunEvent&)> run_handler_;
  std::vector<std::unique_ptr<Window>> windows_;

  GObjectPtr<WebKitWebContext> local_context_;
  // By data folder; "" for in memory.
  std::map<std::string, GObjectPtr<WebKitWebContext>> contexts_;
  std::vector<std::unique_ptr<Download>> downloads_;  // under way

  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;

  std::optional<int> exit_code_;
  bool restart_ = false;
};

template <class T>
bool Application::manage(std::shared_ptr<T> value) {
  std::lock_guard lock(state_mutex_);
  return state_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
}

template <class T>
std::shared_ptr<T> Application::state() const {
  std::lock_guard lock(state_mutex_);
  auto it = state_.find(std::type_index(typeid(T)));
  if (it == state_.end()) return nullptr;
  return std::static_pointer_cast<T>(it->second);
}

}  // namespace shell
