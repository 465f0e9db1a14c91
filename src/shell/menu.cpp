#include "shell/menu.h"

#include <array>
#include <cctype>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include "shell/application.h"
#include "shell/main_thread.h"

namespace shell {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative values, which bytes of UTF-8 text can be
  // where char is signed.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct KeyName {
  std::string_view name;  // lower case
  std::string_view gtk;
};

// Compared with the lowered key name, so an entry with a capital would not match. Aliases such as
// "esc" and "escape" give the same GTK key.
constexpr std::array<KeyName, 22> kKeys = {{
    {"space", "space"},   {"enter", "Return"}, {"return", "Return"},       {"tab", "Tab"},
    {"escape", "Escape"}, {"esc", "Escape"},   {"backspace", "BackSpace"}, {"delete", "Delete"},
    {"up", "Up"},         {"down", "Down"},    {"left", "Left"},           {"right", "Right"},
    {"home", "Home"},     {"end", "End"},      {"pageup", "Page_Up"},      {"pagedown", "Page_Down"},
    {"plus", "plus"},     {"minus", "minus"},  {"comma", "comma"},         {"period", "period"},
    {"insert", "Insert"}, {"slash", "slash"},
}};

}  // namespace

MenuItem MenuItem::plain(std::string id, std::string text, std::string accelerator) {
  MenuItem m;
  m.id = std::move(id);
  m.text = std::move(text);
  m.accelerator = std::move(accelerator);
  return m;
}

MenuItem MenuItem::check(std::string id, std::string text, bool checked) {
  MenuItem m;
  m.kind = Kind::Check;
  m.id = std::move(id);
  m.text = std::move(text);
  m.checked = checked;
  return m;
}

MenuItem MenuItem::predefined(std::string id, std::string text, PredefinedAction action,
                              std::string accelerator) {
  MenuItem m;
  m.kind = Kind::Predefined;
  m.id = std::move(id);
  m.text = std::move(text);
  m.action = action;
  m.accelerator = std::move(accelerator);
  return m;
}

MenuItem MenuItem::separator() {
  MenuItem m;
  m.kind = Kind::Separator;
  return m;
}

MenuItem MenuItem::submenu(std::string id, std::string text, std::vector<MenuItem> children) {
  MenuItem m;
  m.kind = Kind::Submenu;
  m.id = std::move(id);
  m.text = std::move(text);
  m.children = std::move(children);
  return m;
}

AppMenuTexts french_menu_texts(std::string_view app_name) {
  return {fmt::format("Quitter {}", app_name), "Fenêtre", "Réduire", "Fermer la fenêtre"};
}

std::vector<MenuItem> default_app_menu(std::string_view app_name) {
  return default_app_menu(app_name, french_menu_texts(app_name));
}

std::vector<MenuItem> default_app_menu(std::string_view app_name, const AppMenuTexts& texts) {
  return {
      MenuItem::submenu(std::string(kAppSubmenuId), std::string(app_name),
                        {MenuItem::predefined(std::string(kQuitItemId), texts.quit,
                                              PredefinedAction::Quit, "CmdOrCtrl+Q")}),
      MenuItem::submenu(std::string(kWindowSubmenuId), texts.window,
                        {MenuItem::predefined(std::string(kMinimizeItemId), texts.minimize,
                                              PredefinedAction::Minimize, "CmdOrCtrl+M"),
                         MenuItem::predefined(std::string(kCloseWindowItemId), texts.close_window,
                                              PredefinedAction::CloseWindow, "CmdOrCtrl+W")}),
  };
}

// Splits at "+" and reads the last part as the key, the others as modifiers, in any letter case:
// "CmdOrCtrl+Shift+Q" gives "<Control><Shift>q". An unknown modifier, an unknown key or an empty
// key gives nullopt.
std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound includes size() so that a trailing "+" still yields a last, empty part: "Ctrl+"
  // gives "Ctrl" and "", which is refused below.
  while (start <= accelerator.size()) {
    // In "Ctrl++" the second search starts at 5 and finds the last character there, so the key is
    // "plus". A lone "+" has no part before it and ends as an empty key.
    auto plus = accelerator.find('+', start);
    // A trailing "+" after a "+" is the key itself ("Ctrl++").
    if (plus == start && plus + 1 == accelerator.size() && !parts.empty()) {
      parts.push_back("plus");
      break;
    }
    if (plus == std::string_view::npos) {
      parts.push_back(accelerator.substr(start));
      break;
    }
    parts.push_back(accelerator.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  std::string mods;
  // Flags make repeated modifiers count once ("Ctrl+Cmd" is one Control) and fix the output order
  // whatever the input's.
  bool control = false, alt = false, shift = false, super = false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m == "cmd" || m == "command" || m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" ||
        m == "control")
      control = true;
    else if (m == "alt" || m == "option")
      alt = true;
    else if (m == "shift")
      shift = true;
    else if (m == "super" || m == "meta")
      super = true;
    else
      return std::nullopt;
  }
  if (control) mods += "<Control>";
  if (shift) mods += "<Shift>";
  if (alt) mods += "<Alt>";
  if (super) mods += "<Super>";

  std::string_view key = parts.back();
  std::string k = lower(key);
  // The letter is lowered because Shift is told by its modifier, not by the letter's case.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return mods + k;
  if (k.size() >= 2 && k[0] == 'f' && k.find_first_not_of("0123456789", 1) == std::string::npos) {
    int n = std::stoi(k.substr(1));
    if (n >= 1 && n <= 24) return mods + fmt::format("F{}", n);
    return std::nullopt;
  }
  for (const auto& named : kKeys)
    if (named.name == k) return mods + std::string(named.gtk);
  return std::nullopt;
}

// Depth first, a parent before its children: with duplicate ids the first in menu order is found.
// The pointer goes stale once its vector is changed.
const MenuItem* find_item(const std::vector<MenuItem>& items, std::string_view id) {
  for (const auto& item : items) {
    // Separators are made without an id, so an empty id must not match them.
    if (item.kind != MenuItem::Kind::Separator && item.id == id) return &item;
    if (const MenuItem* found = find_item(item.children, id)) return found;
  }
  return nullptr;
}

MenuItem* find_item(std::vector<MenuItem>& items, std::string_view id) {
  // Casting const away is sound because the items came in as non-const.
  return const_cast<MenuItem*>(find_item(static_cast<const std::vector<MenuItem>&>(items), id));
}

// ---- AppMenu

AppMenu::~AppMenu() = default;

// Made on first use and then kept, since menu bars stay bound to this one object.
GMenu* AppMenu::model() {
  SHELL_ASSERT_MAIN_THREAD();
  if (!model_) model_.reset(g_menu_new());
  return model_.get();
}

void AppMenu::set(std::vector<MenuItem> items) {
  SHELL_ASSERT_MAIN_THREAD();
  items_ = std::move(items);
  installed_ = true;
  sync();
}

// An unknown id, or one that is not a submenu, returns false and leaves the menu as it was.
bool AppMenu::append(std::string_view submenu_id, MenuItem item) {
  SHELL_ASSERT_MAIN_THREAD();
  MenuItem* sub = find_item(items_, submenu_id);
  if (sub == nullptr || sub->kind != MenuItem::Kind::Submenu) return false;
  sub->children.push_back(std::move(item));
  sync();
  return true;
}

bool AppMenu::set_text(std::string_view id, std::string text) {
  SHELL_ASSERT_MAIN_THREAD();
  MenuItem* item = find_item(items_, id);
  if (item == nullptr) return false;
  item->text = std::move(text);
  sync();
  return true;
}

bool AppMenu::set_enabled(std::string_view id, bool enabled) {
  SHELL_ASSERT_MAIN_THREAD();
  MenuItem* item = find_item(items_, id);
  if (item == nullptr) return false;
  item->enabled = enabled;
  sync();
  return true;
}

bool AppMenu::set_checked(std::string_view id, bool checked) {
  SHELL_ASSERT_MAIN_THREAD();
  MenuItem* item = find_item(items_, id);
  if (item == nullptr || item->kind != MenuItem::Kind::Check) return false;
  item->checked = checked;
  sync();
  return true;
}

namespace {

// Removes the first match with everything below it, and returns at once because erase invalidates
// the iterator.
bool remove_from(std::vector<MenuItem>& items, std::string_view id) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->kind != MenuItem::Kind::Separator && it->id == id) {
      items.erase(it);
      return true;
    }
    if (remove_from(it->children, id)) return true;
  }
  return false;
}

// Belongs to one action's signal connection, whose destroy callback deletes it.
struct ActionData {
  Application* app;
  MenuItem item;  // a copy: the model may change while the action is queued
};

}  // namespace

bool AppMenu::remove(std::string_view id) {
  SHELL_ASSERT_MAIN_THREAD();
  if (!remove_from(items_, id)) return false;
  sync();
  return true;
}

void AppMenu::sync() {
  SHELL_ASSERT_MAIN_THREAD();
  GtkApplication* gtk_app = app_.platform_app();
  // The previous generation's actions and accelerators go; the new ones are made from items_.
  for (const auto& name : actions_) {
    // A list holding only the terminator clears the shortcuts. The application keeps them by
    // action name, so removing the action alone would leave them behind.
    const char* none[] = {nullptr};
    gtk_application_set_accels_for_action(gtk_app, ("app." + name).c_str(), none);
    g_action_map_remove_action(G_ACTION_MAP(gtk_app), name.c_str());
  }
  actions_.clear();
  // The number goes into each action name, so a rebuild never reuses a removed action's name: the
  // first two of generation 3 are shell-item-3-0 and shell-item-3-1.
  ++generation_;
  unsigned counter = 0;

  auto add_action = [&](const MenuItem& item) -> std::string {
    std::string name = fmt::format("shell-item-{}-{}", generation_, counter++);
    GObjectPtr<GSimpleAction> action{
        item.kind == MenuItem::Kind::Check
            ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(item.checked))
            : g_simple_action_new(name.c_str(), nullptr)};
    g_simple_action_set_enabled(action.get(), item.enabled);
    g_signal_connect_data(
        action.get(), "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer data) {
          auto* d = static_cast<ActionData*>(data);
          if (d->item.kind == MenuItem::Kind::Check) {
            // GSimpleAction flips a boolean state by itself only when no activate handler is
            // connected, so this one must do it. The new mark is also stored in items_, found by
            // id because d->item is a copy; otherwise the next sync() would bring the old mark
            // back.
            VariantPtr state{g_action_get_state(G_ACTION(a))};
            bool now = !g_variant_get_boolean(state.get());
            g_simple_action_set_state(a, g_variant_new_boolean(now));
            if (MenuItem* live = find_item(d->app->menu().items_, d->item.id)) live->checked = now;
          }
          if (d->item.kind == MenuItem::Kind::Predefined)
            d->app->run_predefined(d->item.action);
          else
            d->app->dispatch_menu_event(d->item.id);
        }),
        new ActionData{&app_, item},
        [](gpointer data, GClosure*) { delete static_cast<ActionData*>(data); },
        static_cast<GConnectFlags>(0));
    g_action_map_add_action(G_ACTION_MAP(gtk_app), G_ACTION(action.get()));
    // Remembered so that the next sync() can remove it.
    actions_.push_back(name);
    if (!item.accelerator.empty()) {
      // An accelerator that cannot be translated leaves the item usable, without a shortcut.
      if (auto accel = gtk_accelerator(item.accelerator)) {
        const char* accels[] = {accel->c_str(), nullptr};
        gtk_application_set_accels_for_action(gtk_app, ("app." + name).c_str(), accels);
      }
    }
    return name;
  };

  // Separators split a list into sections.
  std::function<void(GMenu*, const std::vector<MenuItem>&)> fill =
      [&](GMenu* menu, const std::vector<MenuItem>& items) {
        GObjectPtr<GMenu> section{g_menu_new()};
        // Attaches the section only if it holds something, so leading or doubled separators leave
        // no empty one: A, separator, separator, B gives two sections.
        auto flush = [&] {
          if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
          section.reset(g_menu_new());
        };
        for (const auto& item : items) {
          switch (item.kind) {
            case MenuItem::Kind::Separator: flush(); break;
            case MenuItem::Kind::Submenu: {
              GObjectPtr<GMenu> child{g_menu_new()};
              fill(child.get(), item.children);
              g_menu_append_submenu(section.get(), label_text(item.text).c_str(),
                                    G_MENU_MODEL(child.get()));
              break;
            }
            default: {
              std::string name = add_action(item);
              GObjectPtr<GMenuItem> entry{
                  g_menu_item_new(label_text(item.text).c_str(), ("app." + name).c_str())};
              // Shows the shortcut beside the label; add_action() has already bound the key.
              if (auto accel = gtk_accelerator(item.accelerator))
                g_menu_item_set_attribute(entry.get(), "accel", "s", accel->c_str());
              g_menu_append_item(section.get(), entry.get());
            }
          }
        }
        // The items after the last separator are still waiting in the section and would be lost
        // without this.
        flush();
      };

  GMenu* top = model();
  // Emptied rather than replaced, so that menu bars already bound to the model show the new
  // content.
  g_menu_remove_all(top);
  // The top level holds the submenus themselves (a menu bar has no sections).
  for (const auto& item : items_) {
    // Other kinds at the top level get neither an entry nor an action.
    if (item.kind != MenuItem::Kind::Submenu) continue;
    GObjectPtr<GMenu> child{g_menu_new()};
    fill(child.get(), item.children);
    g_menu_append_submenu(top, label_text(item.text).c_str(), G_MENU_MODEL(child.get()));
  }
  app_.menu_changed();
}

// Gives a bar to the windows that have none yet. One attachment is enough, since the bar follows
// later changes of the model.
void Application::menu_changed() {
  SHELL_ASSERT_MAIN_THREAD();
  for (const auto& w : windows_) {
    if (w->menu_bar_attached_) continue;
    w->attach_menu_bar(gtk_menu_bar_new_from_model(G_MENU_MODEL(menu_.model())));
    w->menu_bar_attached_ = true;
  }
}

// GTK reads a single underscore in a label as a mnemonic mark and a double one as a literal
// underscore: "save_as" becomes "save__as" and is shown as "save_as".
std::string label_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace shell
