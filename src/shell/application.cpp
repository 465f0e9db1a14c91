// The application's windows, their events and the menu's, the shared state and the main loop.
#include "shell/application.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "config/config.h"
#include "shell/download_watch.h"
#include "shell/gobject.h"
#include "shell/main_thread.h"

namespace shell {

// Uses new directly because the constructor is private and std::make_unique could not call it.
std::unique_ptr<Application> Application::create(Options options) {
  return std::unique_ptr<Application>(new Application(std::move(options)));
}

// options_ is declared before assets_ and so is initialised first; the initialiser of assets_
// reads the moved-in options_, not the emptied parameter. Swapping the two declarations would
// break this.
Application::Application(Options options)
    : options_(std::move(options)),
      assets_(options_.assets, options_.content_security_policy.empty()
                                   ? config::content_security_policy()
                                   : options_.content_security_policy),
      menu_(*this) {
  bind_main_thread();
  SHELL_ASSERT_MAIN_THREAD();
  if (options_.app_id.empty()) options_.app_id = std::string(config::IDENTIFIER);
  // An admission rule supplied by the caller replaces the configured one entirely; the two are not
  // combined.
  if (!options_.admission)
    options_.admission = [](std::string_view command, const Caller& caller) {
      return config::admits(command, caller.window_label, caller.origin);
    };
  app_.reset(gtk_application_new(options_.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  // The signal keeps the raw address of this object, which therefore must stay in place; copying
  // is deleted in the class.
  g_signal_connect(app_.get(), "activate", G_CALLBACK(&Application::activated), this);
}

// The order is spelled out because members would otherwise go in reverse order of declaration,
// which destroys the web contexts before the windows whose web views use them.
Application::~Application() {
  SHELL_ASSERT_MAIN_THREAD();
  windows_.clear();
  downloads_.clear();
  contexts_.clear();
  local_context_.reset();
  // A registered application keeps its bus name until the process ends; GLib has no way to
  // give it back early and warns when the object goes first: that reference is left to the
  // process.
  if (g_application_get_is_registered(G_APPLICATION(app_.get()))) static_cast<void>(app_.release());
  app_.reset();
}

void Application::on_window_event(std::function<void(Window&, WindowEvent&)> handler) {
  window_handlers_.push_back(std::move(handler));
}

void Application::on_menu_event(std::function<void(std::string_view)> handler) {
  menu_handlers_.push_back(std::move(handler));
}

// The application owns the window; the returned pointer holds until forget_window() removes it.
// Labels must be unique, since window() finds windows by them, and register_instance() has to come
// first.
std::expected<Window*, ShellError> Application::create_window(const config::WindowConfig& config) {
  SHELL_ASSERT_MAIN_THREAD();
  if (!registered_)
    return std::unexpected(ShellError{ShellErrorKind::Window, "application not registered"});
  if (window(config.label) != nullptr)
    return std::unexpected(
        ShellError{ShellErrorKind::Window, fmt::format("label in use: {}", config.label)});
  windows_.push_back(std::unique_ptr<Window>(new Window(*this, config)));
  if (menu_.installed()) menu_changed();
  return windows_.back().get();
}

Window* Application::window(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<Window*> Application::windows() const {
  std::vector<Window*> out;
  for (const auto& w : windows_) out.push_back(w.get());
  return out;
}

WebView* Application::web_view(std::string_view label) const {
  for (const auto& w : windows_)
    if (WebView* v = w->web_view(label)) return v;
  return nullptr;
}

// Erasing the entry destroys the window, so the pointer must not be used afterwards.
void Application::forget_window(Window* window) {
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
}

// All handlers receive the same event object, so a later one sees what an earlier one changed. A
// handler must not add another from here, as the vector could be reallocated during the loop.
void Application::dispatch_window_event(Window& window, WindowEvent& event) {
  for (auto& h : window_handlers_) h(window, event);
}

void Application::dispatch_menu_event(std::string_view id) {
  for (auto& h : menu_handlers_) h(id);
}

// GTK's active window is matched to one of ours. Without a match, Minimize and CloseWindow do
// nothing, while Quit still works.
void Application::run_predefined(PredefinedAction action) {
  SHELL_ASSERT_MAIN_THREAD();
  Window* focused = nullptr;
  GtkWindow* active = gtk_application_get_active_window(app_.get());
  for (const auto& w : windows_)
    if (w->platform_window() == active) focused = w.get();
  switch (action) {
    case PredefinedAction::Quit: request_exit(0); break;
    case PredefinedAction::Minimize:
      if (focused) focused->minimize();
      break;
    case PredefinedAction::CloseWindow:
      if (focused) focused->request_close();
      break;
  }
}

// The label and event name are copied because the views may be gone by the time the main thread
// runs this. The web view is looked up only then, and if it no longer exists the event is dropped.
void Application::emit_to(std::string_view label, std::string_view event, base::json::Json payload) {
  post_to_main(
      [this, label = std::string(label), event = std::string(event), payload = std::move(payload)] {
        if (WebView* v = web_view(label)) v->emit(event, payload);
      });
}

// Each pass blocks until something happens, then the exit code is checked again. The final Exit
// event is only a notice: its prevent_exit is not read.
int Application::run(std::function<void(RunEvent&)> handler) {
  SHELL_ASSERT_MAIN_THREAD();
  run_handler_ = std::move(handler);
  while (!exit_code_) g_main_context_iteration(nullptr, TRUE);
  RunEvent done{RunEvent::Kind::Exit, *exit_code_};
  if (run_handler_) run_handler_(done);
  return *exit_code_;
}

void Application::request_exit(int code) {
  post_to_main([this, code] {
    // The first exit that goes through fixes the code, and later requests are ignored. A prevented
    // one leaves it unset, so the next request asks the handler again.
    if (exit_code_) return;
    RunEvent event{RunEvent::Kind::ExitRequested, code};
    if (run_handler_) run_handler_(event);
    if (event.prevent_exit) return;
    exit_code_ = code;
    // Wakes the blocking iteration in run(), so that the loop sees the code without waiting for
    // another event.
    g_main_context_wakeup(nullptr);
  });
}

}  // namespace shell
