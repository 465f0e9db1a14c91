// A window controller for the suite's tests: a Window submenu, the window `main` with its web
// views, and a record of what was asked of them, with failures that the test chooses.
//
//   suite::testing::FakeWindows shell;
//   shell.add_view("app-docs");
//   suite::windows::control(shell, layout, "collapse", "false");
//   EXPECT_EQ(shell.view("app-docs")->bounds, (suite::ProductRect{248, 38, 932, 722}));
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "suite/windows.h"

namespace suite::testing {

// Keeps the menu, window and views as public fields, which a test sets beforehand and reads
// afterwards. The overrides act on those fields only, and the failure switches make chosen calls
// report failure while leaving the state as it was.
class FakeWindows final : public WindowController {
 public:
  // Check and Submenu let a test place an item whose identifier matches but which has_plain_item
  // must reject.
  enum class Kind { Plain, Check, Submenu };
  struct Item {
    std::string id;
    std::string text;
    std::string accelerator;
    Kind kind = Kind::Plain;
  };
  struct View {
    std::string label;
    ProductRect bounds;
    bool visible = true;
    bool focused = false;
  };
  struct Event {
    std::string name;
    base::json::Json payload;
  };

  // The menu's state.
  bool submenu = true;         // the Window submenu exists
  std::vector<Item> items;     // its items, in order
  bool menu_ops_fail = false;  // set_text, remove and append fail
  // The window `main`.
  bool window = true;
  InnerSize size{1180, 760};
  double scale = 1.0;
  bool size_fails = false;
  bool scale_fails = false;
  // The window starts with its own view `main`; product views are added by the test.
  std::vector<View> views{View{.label = "main", .bounds = {}}};
  bool show_view_fails = false;
  std::vector<std::string> window_calls;  // "unminimize", "show", "focus", in order
  // Filled by on_focus_gained and run in order by gain_focus, so a test decides when the focus
  // arrives.
  std::vector<std::function<void(WindowController&)>> focus_listeners;
  std::vector<Event> events;

  // Labels are not checked for duplicates; lookups find the first view with a label.
  void add_view(std::string label) { views.push_back(View{.label = std::move(label), .bounds = {}}); }
  // The pointer refers into `views`, so a later add_view may invalidate it; look the view up again
  // after adding one.
  View* view(std::string_view label) {
    auto it = std::find_if(views.begin(), views.end(), [&](const View& v) { return v.label == label; });
    return it == views.end() ? nullptr : &*it;
  }
  const Item* item(std::string_view id) const {
    auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
  }
  std::vector<std::string> item_ids() const {
    std::vector<std::string> ids;
    for (const auto& i : items) ids.push_back(i.id);
    return ids;
  }
  // The window gains the focus.
  void gain_focus() {
    // A listener must not register another one from here, because growing the vector would
    // invalidate this loop.
    for (auto& listener : focus_listeners) listener(*this);
  }

  bool has_window_submenu() override { return submenu; }
  bool has_plain_item(std::string_view id) override {
    const Item* i = item(id);
    // An item counts only while the submenu exists, even if `items` still holds it.
    return submenu && i != nullptr && i->kind == Kind::Plain;
  }
  bool set_item_text(std::string_view id, std::string text) override {
    // Casting away const is allowed here: the item belongs to this object's own vector, which is
    // not const in this method.
    auto* i = const_cast<Item*>(item(id));
    if (menu_ops_fail || i == nullptr) return false;
    i->text = std::move(text);
    return true;
  }
  bool remove_item(std::string_view id) override {
    if (menu_ops_fail) return false;
    // Removes each item with that identifier, and reports failure when there was none.
    return std::erase_if(items, [&](const Item& i) { return i.id == id; }) > 0;
  }
  bool append_item(std::string id, std::string text, std::string accelerator) override {
    if (menu_ops_fail || !submenu) return false;
    // The kind is left at its default, so an appended item is a plain one.
    items.push_back({std::move(id), std::move(text), std::move(accelerator)});
    return true;
  }

  bool has_window(std::string_view label) override { return window && label == MAIN; }
  bool unminimize_window(std::string_view label) override { return record(label, "unminimize"); }
  bool show_window(std::string_view label) override { return record(label, "show"); }
  bool focus_window(std::string_view label) override { return record(label, "focus"); }
  std::expected<InnerSize, WindowError> inner_size(std::string_view label) override {
    // A size failure chosen by the test is reported with the same error as a missing window, so
    // callers cannot tell them apart.
    if (!has_window(label) || size_fails) return std::unexpected(WindowError::NoWindow);
    return size;
  }
  std::expected<double, WindowError> scale_factor(std::string_view label) override {
    if (!has_window(label) || scale_fails) return std::unexpected(WindowError::NoWindow);
    return scale;
  }
  void on_focus_gained(std::string_view, std::function<void(WindowController&)> f) override {
    // The label is ignored: listeners registered for another window would run as well.
    focus_listeners.push_back(std::move(f));
  }

  std::vector<std::string> web_views(std::string_view label) override {
    std::vector<std::string> out;
    // Without the window the list is empty, though `views` keeps its entries for when the window
    // is back.
    if (has_window(label))
      for (const auto& v : views) out.push_back(v.label);
    return out;
  }
  // Looks only at `views`, not at `window`, so a view can still be moved while the window is
  // marked as absent.
  bool set_bounds(std::string_view label, const ProductRect& bounds) override {
    View* v = view(label);
    if (v == nullptr) return false;
    v->bounds = bounds;
    return true;
  }
  bool show_web_view(std::string_view label) override {
    View* v = view(label);
    // With the failure switch on, the view keeps the visibility it had.
    if (v == nullptr || show_view_fails) return false;
    v->visible = true;
    return true;
  }
  bool hide_web_view(std::string_view label) override {
    View* v = view(label);
    if (v == nullptr) return false;
    v->visible = false;
    return true;
  }
  bool focus_web_view(std::string_view label) override {
    View* v = view(label);
    if (v == nullptr) return false;
    // The focus is exclusive, so the others lose it first. The unknown label was refused above,
    // which leaves the former focus in place.
    for (auto& other : views) other.focused = false;
    v->focused = true;
    return true;
  }
  // Succeeds with or without a window, so a test can inspect each event sent.
  bool emit_to_main(std::string_view event, base::json::Json payload) override {
    events.push_back({std::string(event), std::move(payload)});
    return true;
  }

 private:
  // Notes a call only if the window exists and the label is that of `main`; refused calls
  // therefore leave no trace in `window_calls`.
  bool record(std::string_view label, const char* what) {
    if (!has_window(label)) return false;
    window_calls.emplace_back(what);
    return true;
  }
};

}  // namespace suite::testing
