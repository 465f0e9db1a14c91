// Menus: the application menu (a menu bar of submenus, shown in every window, with keyboard
// accelerators) and the item lists of the status-bar icon. Items are found by their id; a
// chosen item is reported by id to the menu-event handlers.
//
//   AppMenu& menu = app.menu();
//   menu.set(default_app_menu("Morvelin"));
//   menu.append(kWindowSubmenuId, MenuItem::plain("palette", "Rechercher", "CmdOrCtrl+K"));
//   menu.set_text("palette", "Search");
//   menu.remove("rail-3");
//
// Every member runs on the main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gobject.h"

typedef struct _GMenu GMenu;

namespace shell {

// Items that the shell itself carries out.
enum class PredefinedAction {
  Quit,         // asks the application to exit
  Minimize,     // minimises the focused window
  CloseWindow,  // asks the focused window to close (as its close button does)
};

struct MenuItem {
  enum class Kind { Plain, Check, Predefined, Separator, Submenu };
  Kind kind = Kind::Plain;
  std::string id;
  std::string text;
  // "Cmd+1", "CmdOrCtrl+K", "Ctrl+Shift+Q" ("Cmd" is Ctrl here); empty: none.
  std::string accelerator;
  bool enabled = true;
  bool checked = false;                              // check items
  PredefinedAction action = PredefinedAction::Quit;  // predefined items
  std::vector<MenuItem> children;                    // submenus

  static MenuItem plain(std::string id, std::string text, std::string accelerator = {});
  static MenuItem check(std::string id, std::string text, bool checked);
  static MenuItem predefined(std::string id, std::string text, PredefinedAction action,
                             std::string accelerator = {});
  static MenuItem separator();
  static MenuItem submenu(std::string id, std::string text, std::vector<MenuItem> children);
};

// The id of the Window submenu of the default application menu.
inline constexpr std::string_view kWindowSubmenuId = "window";
// The id of the application's own submenu (the first one).
inline constexpr std::string_view kAppSubmenuId = "app";

// The ids of the default menu's predefined items.
inline constexpr std::string_view kQuitItemId = "quit";
inline constexpr std::string_view kMinimizeItemId = "minimize";
inline constexpr std::string_view kCloseWindowItemId = "close-window";

// The texts of the default menu's own items, in one language.
struct AppMenuTexts {
  std::string quit;  // "Quitter Morvelin"
  std::string window;
  std::string minimize;
  std::string close_window;
};

// The French texts, for an application named `app_name`.
AppMenuTexts french_menu_texts(std::string_view app_name);

// The menu that an application starts from: its own submenu (Quit, Ctrl+Q) and the Window
// submenu (Minimise, Ctrl+M; Close window, Ctrl+W), with `texts` (French when not given).
std::vector<MenuItem> default_app_menu(std::string_view app_name);
std::vector<MenuItem> default_app_menu(std::string_view app_name, const AppMenuTexts& texts);

// The GTK form of an accelerator ("Cmd+1" -> "<Control>1", "CmdOrCtrl+K" -> "<Control>k"), or
// nullopt when it cannot be read.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

// The first item with this id in `items` or below, or null.
const MenuItem* find_item(const std::vector<MenuItem>& items, std::string_view id);
MenuItem* find_item(std::vector<MenuItem>& items, std::string_view id);

class Application;

class AppMenu {
 public:
  // False until set() was called.
  bool installed() const { return installed_; }
  const std::vector<MenuItem>& items() const { return items_; }

  // Replaces the whole menu; the top-level items should be submenus.
  void set(std::vector<MenuItem> items);
  // The item, or null. A submenu is also an item.
  const MenuItem* find(std::string_view id) const { return find_item(items_, id); }
  // Appends `item` at the end of the submenu `submenu_id`. False when that is not a submenu.
  bool append(std::string_view submenu_id, MenuItem item);
  // False when there is no such item.
  bool set_text(std::string_view id, std::string text);
  bool set_enabled(std::string_view id, bool enabled);
  bool set_checked(std::string_view id, bool checked);
  bool remove(std::string_view id);

 private:
  friend class Application;
  explicit AppMenu(Application& app) : app_(app) {}
  ~AppMenu();
  // Rebuilds the menu model and its actions from items_.
  void sync();
  GMenu* model();

  Application& app_;
  std::vector<MenuItem> items_;
  bool installed_ = false;
  GObjectPtr<GMenu> model_;
  std::vector<std::string> actions_;  // the actions of the current model ("shell-item-3")
  unsigned generation_ = 0;
};

// `text` as a GTK label shows it: underscores doubled, so none is read as a mnemonic.
std::string label_text(std::string_view text);

}  // namespace shell
