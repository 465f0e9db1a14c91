// The window actions of the suite command: the Window-menu items of the rail and the palette,
// bringing the window `main` forward, the layout of the product web views and stepping back to
// the local web UI; and the Window-menu handler that turns the items' choices into events.
//
//   suite::ShellWindows windows(app);           // the shell behind the WindowController
//   if (auto answer = suite::windows::control(windows, *layout, action, value))
//     return *answer;                           // a window action: null, or {"error": ...}
//   return co_await launcher_run(...);          // any other action goes to the launcher
//
// None of these takes the launcher's lock. They run on the main thread, where the controller
// reaches the shell directly; every failure of a menu, window or web-view operation is
// ignored, so no window action fails as a command.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "suite/layout.h"

namespace suite {

// The label of the window `main` and of its web view with the local web UI.
inline constexpr std::string_view MAIN = "main";
// Product web views are labelled with this prefix followed by the product identifier.
inline constexpr std::string_view PRODUCT_VIEW_PREFIX = "app-";

enum class WindowError : std::uint8_t {
  NoWindow,  // no window of that label
};

// What the window actions ask of the desktop shell. Main thread only; a `false` answer is a
// failed operation, which the callers ignore.
class WindowController {
 public:
  virtual ~WindowController() = default;

  // The Window submenu of the application menu: false without an application menu, or when its
  // Window entry is missing or is not a submenu.
  virtual bool has_window_submenu() = 0;
  // Whether the Window submenu holds a plain item `id` (a submenu, check item or predefined
  // item of that id counts as absent).
  virtual bool has_plain_item(std::string_view id) = 0;
  virtual bool set_item_text(std::string_view id, std::string text) = 0;
  virtual bool remove_item(std::string_view id) = 0;
  // Appends an enabled plain item at the end of the Window submenu.
  virtual bool append_item(std::string id, std::string text, std::string accelerator) = 0;

  virtual bool has_window(std::string_view label) = 0;
  virtual bool unminimize_window(std::string_view label) = 0;
  virtual bool show_window(std::string_view label) = 0;
  virtual bool focus_window(std::string_view label) = 0;
  virtual std::expected<InnerSize, WindowError> inner_size(std::string_view window) = 0;
  virtual std::expected<double, WindowError> scale_factor(std::string_view window) = 0;
  // Calls `on_focus` (with a controller of the same shell) each time the window gains the
  // keyboard focus.
  virtual void on_focus_gained(std::string_view window,
                               std::function<void(WindowController&)> on_focus) = 0;

  // The labels of the window's web views, in the order they were added.
  virtual std::vector<std::string> web_views(std::string_view window) = 0;
  virtual bool set_bounds(std::string_view web_view, const ProductRect& bounds) = 0;
  virtual bool show_web_view(std::string_view web_view) = 0;
  virtual bool hide_web_view(std::string_view web_view) = 0;
  virtual bool focus_web_view(std::string_view web_view) = 0;

  // Sends `event` to the web view `main` only; false when it could not be sent.
  virtual bool emit_to_main(std::string_view event, base::json::Json payload) = 0;
};

namespace windows {

// The window actions: "rail", "shortcut", "reveal", "collapse", "banner", "palette" and
// "local" (exact words). Their answer is null, or for "local" {"error": null or "local"}; any
// other action answers nothing (not a window action).
std::optional<base::json::Json> control(WindowController& shell, Layout& layout, std::string_view action,
                                        std::optional<std::string_view> value);

// The product rectangle of `window` from its inner size, scale factor and the layout flags.
std::expected<ProductRect, WindowError> area(WindowController& shell, const Layout& layout,
                                             std::string_view window);

// Lays every product web view of window `main` out on its area; nothing for another window
// or when the area cannot be read. The web view `main` is never moved.
void resize(WindowController& shell, const Layout& layout, std::string_view window);

// Shows and focuses the web view `label` of window `main` and hides every other product web
// view; "local" when any of that failed.
std::optional<std::string_view> activate(WindowController& shell, std::string_view label);

// The Window-menu handler: "rail-<rest>" sends "suite://rail" with <rest> as text, "palette"
// focuses the web view `main` and sends "suite://palette"; other ids are not its own.
void menu_event(WindowController& shell, std::string_view id);

}  // namespace windows

}  // namespace suite
