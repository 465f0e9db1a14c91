/*
 * Plays the desktop panel's side of the tray protocol, so that a test can find a program's tray
 * item, read its menu and click in it. Starting it opens a private bus connection, exports the
 * watcher object and waits to own the watcher's name. Items then register through D-Bus callbacks,
 * which run only while the main context is pumped. Waiting for an item selects the service and
 * path that the later text, menu and click calls address, so it has to succeed before them.
 */
#include "support/status_notifier_watcher.h"

#include <gio/gio.h>

#include <thread>

namespace test_support {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// GDBus checks incoming calls against this description before it runs a handler, so the handlers
// can unpack arguments without testing their types. A method or property added here needs its case
// in `Calls`.
constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Turns one (id, properties, children) node of the menu layout into an item, and its children by
// recursion. Properties that are absent or of an unexpected type leave the item's default in
// place.
DbusMenuItem read_node(GVariant* node) {
  DbusMenuItem item;
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The "@" formats hand out new references to both containers, which are released at the end.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  item.id = id;
  GVariantIter it;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&it, props);
  std::optional<std::string> toggle_type;
  std::optional<int> toggle_state;
  // The key is borrowed from the dictionary, but the value is a new reference that each round must
  // release; leaving the loop body early would leak it.
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    std::string k = key;
    if (k == "label" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      // Labels carry GTK's mnemonics: "_" marks one, "__" is an underscore.
      std::string raw = g_variant_get_string(value, nullptr);
      // "_Save__As" becomes "Save_As": the first underscore is skipped, and of the pair one is
      // stepped over and the other appended.
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '_' && i + 1 < raw.size() && raw[i + 1] == '_')
          ++i;
        else if (raw[i] == '_')
          continue;
        item.label += raw[i];
      }
    } else if (k == "enabled" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      item.enabled = g_variant_get_boolean(value);
    } else if (k == "visible" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      item.visible = g_variant_get_boolean(value);
    } else if (k == "type" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      item.separator = std::string(g_variant_get_string(value, nullptr)) == "separator";
    } else if (k == "children-display" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      item.submenu = std::string(g_variant_get_string(value, nullptr)) == "submenu";
    } else if (k == "toggle-type" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      toggle_type = g_variant_get_string(value, nullptr);
    } else if (k == "toggle-state" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
      toggle_state = g_variant_get_int32(value);
    }
    g_variant_unref(value);
  }
  // Decided after the loop because the type and the state can arrive in either order. A checkmark
  // without a state counts as unchecked, and an item of another toggle type keeps its default.
  if (toggle_type == "checkmark") item.checked = toggle_state.value_or(0) == 1;
  GVariantIter ci;
  g_variant_iter_init(&ci, children);
  GVariant* child = nullptr;
  // The "v" format unwraps the variant around each child, so the recursion gets a plain node
  // again.
  while (g_variant_iter_next(&ci, "v", &child)) {
    item.children.push_back(read_node(child));
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return item;
}

}  // namespace

// The D-Bus callbacks are static members of a nested type, which lets plain function pointers
// reach the watcher's private state through the user data pointer.
struct StatusNotifierWatcher::Calls {
  static void method(GDBusConnection*, const char* sender, const char*, const char*, const char* name,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    if (std::string(name) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      // An item names either its object path (on the sender's connection) or a bus name.
      Registered item = service[0] == '/' ? Registered{sender, service}
                                          : Registered{service, "/StatusNotifierItem"};
      // Sent before the push, which moves the strings away. The path "/item" from sender ":1.42"
      // is announced as ":1.42/item"; the bus name "org.a" as "org.a/StatusNotifierItem".
      g_dbus_connection_emit_signal(self->bus_, nullptr, kWatcherPath, kWatcherName,
                                    "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", (item.service + item.path).c_str()), nullptr);
      self->registered_.push_back(std::move(item));
    }
    // Host registrations reach this line too and get the same empty reply, without being recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                            GError**, gpointer data) {
    auto* self = static_cast<StatusNotifierWatcher*>(data);
    std::string n = name;
    // Reports a host as present, since an item may decline to show itself without one.
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    // What remains of the three declared properties is the list of items, in the same joined form
    // as the signal.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& item : self->registered_)
      g_variant_builder_add(&b, "s", (item.service + item.path).c_str());
    return g_variant_builder_end(&b);
  }
};

// Depth first: an item is compared before its children, and its whole subtree before the next
// sibling, so the first of several equal labels wins. The pointer leads into `items` and lasts
// only while that vector and its nested ones stay unchanged.
const DbusMenuItem* find_label(const std::vector<DbusMenuItem>& items, std::string_view label) {
  for (const auto& item : items) {
    if (item.label == label) return &item;
    if (const DbusMenuItem* found = find_label(item.children, label)) return found;
  }
  return nullptr;
}

void StatusNotifierWatcher::pump_once() {
  // The iteration does not block, so the short sleep keeps an idle wait from spinning.
  if (!g_main_context_iteration(nullptr, FALSE))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void StatusNotifierWatcher::pump(std::chrono::milliseconds time) {
  auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) pump_once();
}

std::unique_ptr<StatusNotifierWatcher> StatusNotifierWatcher::start(std::chrono::milliseconds timeout) {
  std::unique_ptr<StatusNotifierWatcher> self(new StatusNotifierWatcher());
  GError* error = nullptr;
  // A connection of its own, as a panel is another process.
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  self->bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (self->bus_ == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {Calls::method, Calls::property, nullptr, {}};
  // The object is exported before the name is requested, so that a client which sees the name
  // appear can call it at once. The registration keeps its own reference to the interface
  // description, which allows the release below.
  self->object_id_ = g_dbus_connection_register_object(self->bus_, kWatcherPath, info->interfaces[0],
                                                       &vtable, self.get(), nullptr, nullptr);
  g_dbus_node_info_unref(info);
  self->owner_id_ = g_bus_own_name_on_connection(
      self->bus_, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer d) {
        static_cast<StatusNotifierWatcher*>(d)->name_owned_ = true;
      },
      [](GDBusConnection*, const char*, gpointer) {}, self.get(), nullptr);
  auto* raw = self.get();
  // While another owner holds the name, the request waits in the bus's queue.
  if (!self->pump_until([raw] { return raw->name_owned_; }, timeout)) return nullptr;
  return self;
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
  // Undoes the start in reverse order. The checks matter because a failed start destroys a partly
  // built watcher.
  if (owner_id_) g_bus_unown_name(owner_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

// Takes the earliest registered item whose service equals `owner`, or the earliest of all when
// `owner` is empty. The comparison is textual: an item registered by object path is known by its
// sender's unique name. On time-out an earlier selection stays in force.
bool StatusNotifierWatcher::wait_for_item(std::string_view owner, std::chrono::milliseconds timeout) {
  return pump_until(
      [&] {
        for (const auto& item : registered_) {
          if (!owner.empty() && item.service != owner) continue;
          item_service_ = item.service;
          item_path_ = item.path;
          return true;
        }
        return false;
      },
      timeout);
}

namespace {

// One call, its reply awaited while the main context is pumped.
GVariant* call(GDBusConnection* bus, const std::string& service, const std::string& path,
               const char* iface, const char* method, GVariant* params, const char* reply_type) {
  struct Result {
    GVariant* value = nullptr;
    bool done = false;
  } result;
  // The call is asynchronous so that the pumping below can also serve requests that the item makes
  // to this watcher before it replies. Errors, a reply of the wrong type included, end as a null
  // value.
  g_dbus_connection_call(
      bus, service.c_str(), path.c_str(), iface, method, params,
      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer d) {
        auto* r = static_cast<Result*>(d);
        GError* error = nullptr;
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        if (error) g_error_free(error);
        r->done = true;
      },
      &result);
  // One second longer than the 5000 ms call timeout, which leaves time for the callback to run
  // while `result` is still on the stack.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (!result.done && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return result.value;
}

}  // namespace

std::optional<std::string> StatusNotifierWatcher::item_text(const char* property) {
  if (item_service_.empty()) return std::nullopt;
  GVariant* reply = call(bus_, item_service_, item_path_, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), "(v)");
  if (reply == nullptr) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  std::optional<std::string> out;
  // Both types are accepted because a menu is given as an object path, while other properties are
  // plain strings.
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(inner, nullptr);
  g_variant_unref(inner);
  g_variant_unref(reply);
  return out;
}

std::optional<std::vector<DbusMenuItem>> StatusNotifierWatcher::menu() {
  auto menu_path = item_text("Menu");
  if (!menu_path) return std::nullopt;
  // Parent 0 is the menu's root, depth -1 asks for all levels, and the empty name list asks for
  // all properties.
  GVariant* reply = call(bus_, item_service_, *menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                         "(u(ia{sv}av))");
  if (reply == nullptr) return std::nullopt;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  DbusMenuItem tree = read_node(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  std::vector<DbusMenuItem> visible;
  // Only the top level is filtered; nested children keep their `visible` flag for the caller to
  // check.
  for (auto& item : tree.children)
    if (item.visible) visible.push_back(std::move(item));
  return visible;
}

bool StatusNotifierWatcher::click(const DbusMenuItem& item) {
  auto menu_path = item_text("Menu");
  if (!menu_path) return false;
  // The id comes from an earlier layout, so `item` should be from a recent menu() call. Success
  // means that the event was answered, not that its effect is finished.
  GVariant* reply = call(bus_, item_service_, *menu_path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", item.id, "clicked", g_variant_new_int32(0), 0u),
                         nullptr);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace test_support
