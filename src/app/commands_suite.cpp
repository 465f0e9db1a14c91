/*
 * Joins the suite's window and launcher logic to the shell application. ShellWindows is a thin
 * adapter that finds windows, web views and menu items by label at each call, so a short-lived one
 * is built wherever it is needed. setup_suite puts the launcher, the suite application and the
 * layout into the application's shared state, and the action command and the resize handler fetch
 * them from there by type. setup_suite therefore has to run before the first suite action, which
 * uses the layout and the suite application without testing for null.
 */
#include "app/commands_suite.h"

#include <memory>
#include <utility>

#include "app/inner.h"
#include "app/suite_app.h"
#include "base/log/log.h"
#include "base/rt/errors.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "shell/menu.h"
#include "suite/dispatcher.h"
#include "suite/launcher.h"

namespace app {

using base::json::Json;

namespace {

auto& logger() {
  // Created on first use and kept for the rest of the process, so the returned reference stays
  // valid.
  static auto log = base::log::logger("lorvek_desktop_lib::app::suite");
  return log;
}

// Gives null in three cases: no menu installed, no item with that id, or an item that is not a
// submenu. The pointer belongs to the menu, so callers use it at once and don't keep it.
const shell::MenuItem* window_submenu(shell::Application& app) {
  if (!app.menu().installed()) return nullptr;
  const shell::MenuItem* sub = app.menu().find(shell::kWindowSubmenuId);
  if (sub == nullptr || sub->kind != shell::MenuItem::Kind::Submenu) return nullptr;
  return sub;
}

shell::Rect to_rect(const suite::ProductRect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

// ---- ShellWindows

bool ShellWindows::has_window_submenu() { return window_submenu(app_) != nullptr; }

bool ShellWindows::has_plain_item(std::string_view id) {
  const shell::MenuItem* sub = window_submenu(app_);
  if (sub == nullptr) return false;
  // Looks at direct children only, and the first one with this id that is not a separator decides:
  // if it is a nested submenu, the answer is false even if a plain item with the same id follows.
  for (const auto& item : sub->children)
    if (item.kind != shell::MenuItem::Kind::Separator && item.id == id)
      return item.kind == shell::MenuItem::Kind::Plain;
  return false;
}

bool ShellWindows::set_item_text(std::string_view id, std::string text) {
  return app_.menu().set_text(id, std::move(text));
}

bool ShellWindows::remove_item(std::string_view id) { return app_.menu().remove(id); }

bool ShellWindows::append_item(std::string id, std::string text, std::string accelerator) {
  return app_.menu().append(
      shell::kWindowSubmenuId,
      shell::MenuItem::plain(std::move(id), std::move(text), std::move(accelerator)));
}

bool ShellWindows::has_window(std::string_view label) { return app_.window(label) != nullptr; }

// False means that no window has this label; the window call itself reports nothing back. The show
// and focus methods below follow the same rule.
bool ShellWindows::unminimize_window(std::string_view label) {
  shell::Window* w = app_.window(label);
  if (w == nullptr) return false;
  w->unminimize();
  return true;
}

bool ShellWindows::show_window(std::string_view label) {
  shell::Window* w = app_.window(label);
  if (w == nullptr) return false;
  w->show();
  return true;
}

bool ShellWindows::focus_window(std::string_view label) {
  shell::Window* w = app_.window(label);
  if (w == nullptr) return false;
  w->focus();
  return true;
}

std::expected<suite::InnerSize, suite::WindowError> ShellWindows::inner_size(std::string_view window) {
  shell::Window* w = app_.window(window);
  if (w == nullptr) return std::unexpected(suite::WindowError::NoWindow);
  // The size is in physical pixels and is passed on unscaled; a caller that needs logical units
  // has to combine it with scale_factor.
  shell::PhysicalSize size = w->inner_size();
  return suite::InnerSize{size.width, size.height};
}

std::expected<double, suite::WindowError> ShellWindows::scale_factor(std::string_view window) {
  shell::Window* w = app_.window(window);
  if (w == nullptr) return std::unexpected(suite::WindowError::NoWindow);
  return w->scale_factor();
}

void ShellWindows::on_focus_gained(std::string_view window,
                                   std::function<void(suite::WindowController&)> on_focus) {
  shell::Window* w = app_.window(window);
  // An unknown window gets no handler and no error, so the window must exist before this is
  // called.
  if (w == nullptr) return;
  // The handler captures the application rather than this adapter, which may be long gone when the
  // event arrives; a new adapter is made for each focus event.
  w->on_event([&app = app_, on_focus = std::move(on_focus)](shell::WindowEvent& e) {
    if (e.kind != shell::WindowEvent::Kind::Focused) return;
    ShellWindows shell(app);
    on_focus(shell);
  });
}

std::vector<std::string> ShellWindows::web_views(std::string_view window) {
  // An unknown window gives an empty list, the same answer as a window without web views.
  std::vector<std::string> labels;
  if (shell::Window* w = app_.window(window))
    for (shell::WebView* v : w->web_views()) labels.push_back(v->label());
  return labels;
}

// The caller's rectangle is applied as it is; false means only that no web view has this label.
bool ShellWindows::set_bounds(std::string_view web_view, const suite::ProductRect& bounds) {
  shell::WebView* v = app_.web_view(web_view);
  if (v == nullptr) return false;
  v->set_bounds(to_rect(bounds));
  return true;
}

bool ShellWindows::show_web_view(std::string_view web_view) {
  shell::WebView* v = app_.web_view(web_view);
  if (v == nullptr) return false;
  v->show();
  return true;
}

bool ShellWindows::hide_web_view(std::string_view web_view) {
  shell::WebView* v = app_.web_view(web_view);
  if (v == nullptr) return false;
  v->hide();
  return true;
}

bool ShellWindows::focus_web_view(std::string_view web_view) {
  shell::WebView* v = app_.web_view(web_view);
  if (v == nullptr) return false;
  v->focus();
  return true;
}

bool ShellWindows::emit_to_main(std::string_view event, Json payload) {
  app_.emit_to(suite::MAIN, event, std::move(payload));
  // True says that the event was handed over, not that a page received it.
  return true;
}

// ---- Set-up and the command

void setup_suite(shell::Application& app, std::shared_ptr<Inner> inner, SuiteAppParts parts) {
  std::shared_ptr<suite::SharedLauncher> launcher = suite::launcher::setup();
  app.manage(launcher);
  // These three fields are filled in before parts is moved into the suite application below; parts
  // must not be used after that move.
  parts.shell = &app;
  parts.launcher = launcher;
  parts.inner = inner;
  // The storage account's items, which a suite sign-out revokes and removes.
  if (inner && parts.storage)
    parts.storage->refresh = [weak = std::weak_ptr<Inner>(inner)] {
      // The callback holds Inner weakly, so the storage object does not keep it alive, and a
      // refresh that comes after Inner is gone does nothing.
      if (auto i = weak.lock()) i->desktop->refresh_tray();
    };
  auto suite_app = std::make_shared<ShellSuiteApp>(std::move(parts));
  app.manage(suite_app);
  // Recordings made under a suite organisation upload with the launcher's app tokens.
  if (inner) inner->queue.set_app(suite::upload_access(suite_app));
  // One layout is shared by the suite actions and the resize handler, so a resize works from what
  // the last action left there.
  app.manage(std::make_shared<suite::Layout>());
  app.on_menu_event([&app](std::string_view id) {
    ShellWindows shell(app);
    suite::windows::menu_event(shell, id);
  });
}

boost::asio::awaitable<std::expected<Json, base::rt::JoinError>> suite_action(
    shell::Application& app, std::string action, std::optional<std::string> value) {
  std::shared_ptr<suite::Layout> layout = app.state<suite::Layout>();
  // Window actions touch shell objects and so run on the main thread. The closure refers to this
  // coroutine's locals, which must stay in place until it has run; that is also why action and
  // value are moved only in the last step.
  auto answer = co_await shell::to_main([&app, &layout, &action, &value] {
    ShellWindows shell(app);
    std::optional<std::string_view> v;
    if (value) v = *value;
    return suite::windows::control(shell, *layout, action, v);
  });
  // There are two levels to unwrap: the outer one says whether the main thread ran the closure,
  // the inner one whether control recognised a window action. An action it gave no answer for goes
  // on to the launcher.
  if (!answer) co_return std::unexpected(answer.error());
  if (*answer) co_return std::move(**answer);
  std::shared_ptr<ShellSuiteApp> suite_app = app.state<ShellSuiteApp>();
  co_return co_await suite::launcher::run(*suite_app, std::move(action), std::move(value));
}

void register_suite_action(shell::Application& app) {
  using shell::Param;
  using shell::ParamType;
  app.commands().register_async_command(
      "suite_action", {Param{"action", ParamType::String}, Param{"value", ParamType::String, true}},
      [&app](Json args) -> boost::asio::awaitable<shell::CommandResult> {
        std::string action = args["action"].get<std::string>();
        std::optional<std::string> value;
        // The value is optional: a missing key reads as null here, which is not a string, so it
        // stays nullopt. An empty string is kept as a value.
        if (args["value"].is_string()) value = args["value"].get<std::string>();
        // The outer lambda only unpacks the arguments. The coroutine is this inner lambda, which
        // captures nothing and takes its strings as parameters, so they live in its own frame and
        // don't depend on the outer closure or its locals.
        return [](shell::Application& a, std::string act,
                  std::optional<std::string> val) -> boost::asio::awaitable<shell::CommandResult> {
          auto answer = co_await suite_action(a, std::move(act), std::move(val));
          // Failures the launcher puts into its JSON also leave through here as successful
          // answers; only a join error reaches the refusal below.
          if (answer) co_return std::move(*answer);
          // The window action gave no answer on the main thread: the bridge's own refusal.
          logger()->error("commande suite_action : {}", base::rt::code(answer.error()));
          co_return std::unexpected(Json(std::string("command suite_action failed")));
        }(app, std::move(action), std::move(value));
      });
}

void relayout_on_window_event(shell::Application& app, shell::Window& window,
                              const shell::WindowEvent& event) {
  // Moves, focus changes and other events leave the layout alone. A new scale factor counts
  // because it changes how physical pixels relate to logical ones even when the window keeps its
  // size.
  if (event.kind != shell::WindowEvent::Kind::Resized &&
      event.kind != shell::WindowEvent::Kind::ScaleFactorChanged)
    return;
  std::shared_ptr<suite::Layout> layout = app.state<suite::Layout>();
  // Window events can arrive before setup_suite has stored a layout; there is nothing to arrange
  // yet.
  if (!layout) return;
  ShellWindows shell(app);
  suite::windows::resize(shell, *layout, window.label());
}

}  // namespace app
