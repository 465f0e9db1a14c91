/*
 * Carries out window actions given as words and turns menu choices into events for the local web
 * UI. control() picks a helper by the action word: some edit the Window submenu, one raises the
 * main window, three store a layout flag and lay the product views out again through resize(), and
 * "local" goes through activate(). The flags live in the caller's Layout, which area() reads on
 * each layout, so a flag has to be stored before resize() runs. In the other direction,
 * menu_event() recognises the ids that the menu helpers gave their items.
 */
#include "suite/windows.h"

#include <fmt/format.h>

namespace suite::windows {

using base::json::Json;

namespace {

// Slots 0 to 8, which get the accelerators Cmd+1 to Cmd+9.
constexpr std::size_t kRailItems = 9;
constexpr std::string_view kRailPrefix = "rail-";
constexpr std::string_view kPaletteItem = "palette";
constexpr std::string_view kPaletteAccelerator = "CmdOrCtrl+K";
constexpr std::string_view kLocalFailure = "local";

// The rail's names from the UI: a JSON array of texts, or nothing.
std::optional<std::vector<std::string>> rail_names(std::string_view value) {
  auto doc = base::json::parse_strict(value);
  if (!doc || !doc->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const Json& element : *doc) {
    // A single element that is not a text rejects the whole list, so the menu is not left half
    // updated.
    if (!element.is_string()) return std::nullopt;
    names.push_back(element.get<std::string>());
  }
  return names;
}

void update_rail(WindowController& shell, std::optional<std::string_view> value) {
  if (!shell.has_window_submenu() || !value) return;
  auto names = rail_names(*value);
  if (!names) return;
  // Walks the slots, not the names, so that a shorter list also clears leftovers. Going from five
  // names to three renames slots 0 to 2, removes 3 and 4 and skips 5 to 8. Names after the ninth
  // are not used.
  for (std::size_t i = 0; i < kRailItems; ++i) {
    std::string id = fmt::format("{}{}", kRailPrefix, i);
    const bool present = shell.has_plain_item(id);
    const bool named = i < names->size();
    if (present && named)
      shell.set_item_text(id, (*names)[i]);
    else if (present)
      shell.remove_item(id);
    else if (named)
      shell.append_item(id, (*names)[i], fmt::format("Cmd+{}", i + 1));
  }
}

void update_palette_item(WindowController& shell, std::optional<std::string_view> value) {
  if (!shell.has_window_submenu() || !value) return;
  if (shell.has_plain_item(kPaletteItem))
    shell.set_item_text(kPaletteItem, std::string(*value));
  else
    shell.append_item(std::string(kPaletteItem), std::string(*value), std::string(kPaletteAccelerator));
}

void reveal(WindowController& shell) {
  if (!shell.has_window(MAIN)) return;
  shell.unminimize_window(MAIN);
  shell.show_window(MAIN);
  shell.focus_window(MAIN);
}

void set_flag(WindowController& shell, Layout& layout, std::atomic<bool>& flag,
              std::optional<std::string_view> value) {
  // Stored first, also while the window does not exist yet.
  flag.store(value == std::optional<std::string_view>("true"));
  // Must come before call_once: otherwise an action sent before the window exists would use up the
  // single registration, and the focus listener would be missing later.
  if (!shell.has_window(MAIN)) return;
  // The once flag sits in the layout, so the three flag actions share one registration. The inner
  // callback uses the controller it is handed and does not hold on to `shell`, which may be gone
  // when the focus arrives.
  std::call_once(layout.focus_once, [&shell] {
    shell.on_focus_gained(
        MAIN, [](WindowController& on_main) { on_main.emit_to_main("suite://focus", nullptr); });
  });
  resize(shell, layout, MAIN);
}

}  // namespace

std::optional<Json> control(WindowController& shell, Layout& layout, std::string_view action,
                            std::optional<std::string_view> value) {
  if (action == "rail") {
    update_rail(shell, value);
  } else if (action == "shortcut") {
    update_palette_item(shell, value);
  } else if (action == "reveal") {
    reveal(shell);
  } else if (action == "collapse") {
    set_flag(shell, layout, layout.collapse, value);
  } else if (action == "banner") {
    set_flag(shell, layout, layout.banner, value);
  } else if (action == "palette") {
    set_flag(shell, layout, layout.palette, value);
  } else if (action == "local") {
    auto failure = activate(shell, MAIN);
    Json answer = Json::object();
    answer["error"] = failure ? Json(std::string(*failure)) : Json(nullptr);
    return answer;
  } else {
    // No value means the word is not a window action; a JSON null means it was one and has been
    // handled.
    return std::nullopt;
  }
  return Json(nullptr);
}

std::expected<ProductRect, WindowError> area(WindowController& shell, const Layout& layout,
                                             std::string_view window) {
  auto size = shell.inner_size(window);
  if (!size) return std::unexpected(size.error());
  auto scale = shell.scale_factor(window);
  if (!scale) return std::unexpected(scale.error());
  return product_area(*size, *scale, layout);
}

void resize(WindowController& shell, const Layout& layout, std::string_view window) {
  if (window != MAIN) return;
  auto rect = area(shell, layout, window);
  if (!rect) return;
  for (const std::string& label : shell.web_views(window))
    if (label.starts_with(PRODUCT_VIEW_PREFIX)) shell.set_bounds(label, *rect);
}

std::optional<std::string_view> activate(WindowController& shell, std::string_view label) {
  bool ok = shell.show_web_view(label);
  // The call stands left of `&&` so that it runs even after an earlier failure; the same holds for
  // hiding below.
  ok = shell.focus_web_view(label) && ok;
  for (const std::string& other : shell.web_views(MAIN))
    if (other != label && other.starts_with(PRODUCT_VIEW_PREFIX)) ok = shell.hide_web_view(other) && ok;
  if (!ok) return kLocalFailure;
  return std::nullopt;
}

void menu_event(WindowController& shell, std::string_view id) {
  if (id.starts_with(kRailPrefix)) {
    // The rest is passed on as text without being checked as a number: "rail-4" sends "4".
    shell.emit_to_main("suite://rail", Json(std::string(id.substr(kRailPrefix.size()))));
  } else if (id == kPaletteItem) {
    shell.focus_web_view(MAIN);
    shell.emit_to_main("suite://palette", nullptr);
  }
}

}  // namespace suite::windows
