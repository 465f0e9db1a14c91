#include "app/startup.h"

#include <optional>

#include "app/commands_suite.h"
#include "app/inner.h"
#include "app/recording.h"
#include "app/update.h"
#include "base/log/log.h"
#include "base/rt/runtime.h"
#include "base/url/url.h"
#include "config/config.h"
#include "shell/application.h"

namespace app {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::app");
  return log;
}

}  // namespace

bool main_navigation_allowed(std::string_view url) {
  auto parsed = base::url::Url::parse(url);
  if (!parsed) return false;
  // The shell serves its files from its custom scheme only; the plain-http origin that such
  // shells also use is not served here, so it is refused with every other address.
  return config::is_local(parsed->scheme(), parsed->hostname());
}

void on_second_launch(shell::Application& app) {
  shell::Window* main = app.window(config::MAIN_LABEL);
  if (main == nullptr) return;
  main->unminimize();
  main->show();
  main->focus();
}

void on_window_event(shell::Application& app, shell::Window& window, shell::WindowEvent& event) {
  // Product web views follow the window's size and scale.
  relayout_on_window_event(app, window, event);
  if (window.label() != config::MAIN_LABEL) return;
  if (event.kind == shell::WindowEvent::Kind::Focused) {
    // A check at most once an hour; its result is dropped.
    auto cycle = app.state<update::Cycle>();
    if (cycle && app.runtime() != nullptr && app.state<Inner>())
      app.runtime()->spawn([cycle]() -> boost::asio::awaitable<void> {
        co_await cycle->install_update(update::UpdateTrigger::Focus);
      });
    return;
  }
  if (event.kind == shell::WindowEvent::Kind::CloseRequested) {
    // The window is never destroyed by the user: the application keeps running in the
    // status bar, and the tray or a second launch brings the window back.
    event.prevent_close = true;
    window.hide();
  }
}

void on_run_event(shell::Application& app, shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::ExitRequested) return;
  auto inner = app.state<Inner>();
  if (inner && stop_before_exit(*inner)) {
    event.prevent_exit = true;
    app.request_exit(0);
  }
}

// Main thread, from the run-event handler.
bool stop_before_exit(Inner& inner) {
  std::optional<ActiveRecording> taken = inner.take_active();
  if (!taken) return false;
  if (auto stopped = stop_recorder(std::move(taken->handle)); !stopped)
    logger()->error("arrêt avant fermeture : {}", stopped.error().text());
  inner.finish_logout();
  return true;
}

}  // namespace app
