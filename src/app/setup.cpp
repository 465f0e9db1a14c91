#include "app/setup.h"

#include <fmt/format.h>

#include "app/commands.h"
#include "app/commands_suite.h"
#include "app/inner.h"
#include "app/startup.h"
#include "app/tray_shell.h"
#include "app/update.h"
#include "base/log/log.h"
#include "base/rt/runtime.h"
#include "base/url/url.h"
#include "config/config.h"
#include "shell/application.h"
#include "shell/assets.h"
#include "upload/worker.h"

namespace app {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::app");
  return log;
}

}  // namespace

std::expected<void, std::string> setup(shell::Application& app, AppParts parts) {
  base::rt::Clock& clock = *parts.clock;

  // 1-2. The shared state, registered with the shell.
  auto inner = Inner::create(std::move(parts.inner));
  if (!inner) return std::unexpected(inner.error());
  app.manage(*inner);

  // 3-4. The suite launcher's state, the layout of the product web views and the Window-menu
  // handler of the rail and palette items.
  setup_suite(app, *inner, std::move(parts.suite));

  // The application's commands, which find the shared state at call time.
  register_commands(app, std::move(parts.recorder));
  register_update_commands(app.commands(), [&app] { return app.state<Inner>(); });

  // 5. The application menu: the shell's own (Quit, and the Window submenu that the suite's
  // rail and palette items join) with the tray's update item in the application submenu.
  auto app_update = install_app_menu(app, (*inner)->locale.load());

  // 6. The window `main` from the first window of the configuration. It is shown once its web
  // view has begun to load: mapping it takes the main thread a dozen milliseconds, which then
  // overlap the start of the engine's web process instead of coming before it.
  const config::WindowConfig& cfg = config::main_window();
  config::WindowConfig unshown = cfg;
  unshown.visible = false;
  auto window = app.create_window(unshown);
  if (!window) return std::unexpected(window.error().text());

  // 7. Its web view with the local web UI, covering the window's content from (0, 0), allowed
  // to navigate only within the application's own origin.
  shell::WebViewOptions view;
  view.label = std::string(cfg.label);
  view.url = app.local_url(shell::entry_page(cfg.url));
  view.local = true;
  view.fill_window = true;
  view.transparent = cfg.transparent;
  // Without a graphics device the engine's compositing goes through a software rasteriser,
  // which makes the first frame wait about twice as long as painting by the processor.
  view.cpu_painting = !shell::gpu_rendering_available();
  view.on_navigation = [](const shell::Navigation& n) {
    if (n.stage != shell::Navigation::Stage::Request) return true;
    if (main_navigation_allowed(n.uri)) return true;
    logger()->warn("navigation refusée : {}", n.uri);
    return false;
  };
  if (auto added = (*window)->add_child(std::move(view)); !added)
    return std::unexpected(added.error().text());
  if (cfg.visible) (*window)->show();

  // 8. The status-bar tray, its ticker included, with the storage account and the
  // suite's sign-in behind its storage entries.
  auto hooks = make_tray_hooks(app, *inner, parts.tray, clock);
  if (auto tray = install_tray(app, *inner, std::move(app_update), parts.tray, clock, std::move(hooks));
      !tray)
    return tray;

  // 9. The background tasks, each holding the shared state, detached: the upload worker first.
  if (base::rt::Runtime* runtime = app.runtime()) {
    std::shared_ptr<Inner> shared = *inner;
    runtime->spawn([shared, clock = &clock]() -> boost::asio::awaitable<void> {
      // A named handler: g++ 12 destroys a temporary argument of a coroutine call inside
      // co_await twice, which here released the shared state once too often.
      auto on_event = [shared](upload::QueueEvent e) {
        if (e == upload::QueueEvent::State)
          shared->emit_state();
        else
          shared->emit_uploads();
      };
      co_await upload::run_worker(shared->queue, std::move(on_event), *clock);
    });
  }
  // Then the restart loop and the update loop.
  start_update_cycle(app, *inner, std::move(parts.update), clock);
  return {};
}

}  // namespace app
