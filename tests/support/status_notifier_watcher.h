// A StatusNotifier watcher and host for tests: owns org.kde.StatusNotifierWatcher on the
// session bus, takes the registration of status-bar items, and reads an item's menu over
// com.canonical.dbusmenu, as a desktop panel does.
//
//   auto watcher = test_support::StatusNotifierWatcher::start();   // before the item exists
//   ASSERT_TRUE(watcher->wait_for_item());
//   auto menu = watcher->menu();                 // the layout: labels, enabled, submenus
//   watcher->click(*find_label(*menu, "Stop"));  // as a click in the panel's menu
//
// Everything runs on the calling thread, which must be the thread of the default GLib main
// context: the waits pump that context, so an item served by the same process answers.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace test_support {

struct DbusMenuItem {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool visible = true;
  bool separator = false;
  bool submenu = false;
  std::optional<bool> checked;  // check items
  std::vector<DbusMenuItem> children;
};

// The first item, at any depth, with this label.
const DbusMenuItem* find_label(const std::vector<DbusMenuItem>& items, std::string_view label);

class StatusNotifierWatcher {
 public:
  // Nothing when there is no session bus, or the name stays taken (by the watcher of another
  // test program on the same bus, which it waits for) for `timeout`.
  static std::unique_ptr<StatusNotifierWatcher> start(
      std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  // Pumps the main context until an item of the connection `owner` (a unique bus name; empty:
  // any) registered, and makes it the item that the calls below address.
  bool wait_for_item(std::string_view owner = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // A property of the item (org.kde.StatusNotifierItem) as text: "Title", "Status", or the
  // label next to the icon, "XAyatanaLabel".
  std::optional<std::string> item_text(const char* property);
  // The item's whole menu (the children of its root).
  std::optional<std::vector<DbusMenuItem>> menu();
  // Sends the "clicked" event of the menu item.
  bool click(const DbusMenuItem& item);
  // Pumps the main context for `time`, or until `done` holds.
  template <class F>
  bool pump_until(F done, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void pump(std::chrono::milliseconds time);

 private:
  StatusNotifierWatcher() = default;
  struct Calls;
  GDBusConnection* bus_ = nullptr;
  unsigned owner_id_ = 0;
  unsigned object_id_ = 0;
  bool name_owned_ = false;
  struct Registered {
    std::string service;  // bus name
    std::string path;
  };
  std::vector<Registered> registered_;
  std::string item_service_;  // the item addressed
  std::string item_path_;
  static void pump_once();
  friend struct Calls;
};

template <class F>
bool StatusNotifierWatcher::pump_until(F done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pump_once();
  }
  return true;
}

}  // namespace test_support
