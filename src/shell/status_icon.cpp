#include "shell/status_icon.h"

#include "journal/private_file.h"
#include "shell/main_thread.h"
#include "shell/menu.h"

#include <unistd.h>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

// An indicator without the library's fallback (a GtkStatusIcon in the XEmbed tray, made when
// no status-bar host is on the bus). A Wayland display has no such tray: the fallback could
// never show there, and every change of its image would log a GTK critical.
struct ShellTraylessIndicator {
  AppIndicator parent;
};
struct ShellTraylessIndicatorClass {
  AppIndicatorClass parent;
};
G_DEFINE_TYPE(ShellTraylessIndicator, shell_trayless_indicator, APP_INDICATOR_TYPE)
static void shell_trayless_indicator_class_init(ShellTraylessIndicatorClass* klass) {
  klass->parent.fallback = nullptr;
  klass->parent.unfallback = nullptr;
}
static void shell_trayless_indicator_init(ShellTraylessIndicator*) {}

namespace shell {

namespace {

// Whether the display can show the fallback's tray icon: an X display can have a tray.
bool display_has_tray() {
  GdkDisplay* display = gdk_display_get_default();
  return display == nullptr || std::string_view(G_OBJECT_TYPE_NAME(display)) != "GdkWaylandDisplay";
}

AppIndicator* new_indicator(const std::string& id) {
  if (display_has_tray())
    return app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  return APP_INDICATOR(g_object_new(shell_trayless_indicator_get_type(), "id", id.c_str(), "category",
                                    "ApplicationStatus", "icon-name", "", nullptr));
}

// The icon images go to a private folder of the user's runtime (or cache) folder: the
// indicator host reads them by path.
std::filesystem::path icon_folder(const std::string& id) {
  // The process id keeps running copies apart: id "main" in process 4321 gives
  // shell-icons-main-4321. Within one process each icon needs its own id, because the destructor
  // removes the whole folder.
  const char* base = g_get_user_runtime_dir();
  std::filesystem::path dir = std::filesystem::path(base ? base : g_get_user_cache_dir()) /
                              fmt::format("shell-icons-{}-{}", id, getpid());
  std::error_code ec;
  // Errors are not reported here; if the folder is missing, saving the first image fails and
  // create returns that error.
  std::filesystem::create_directories(dir, ec);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  return dir;
}

// What a menu item's activation needs: the icon it belongs to and the item's id.
struct ItemData {
  // Not owned: it points to the StatusIcon whose set_menu made the item, which must stay at its
  // address while the menu can be used.
  StatusIcon* icon;
  std::string id;
};

}  // namespace

StatusIcon::StatusIcon(std::string id, std::filesystem::path folder)
    : id_(std::move(id)), folder_(std::move(folder)) {}

std::expected<std::unique_ptr<StatusIcon>, ShellError> StatusIcon::create(std::string id,
                                                                          const RgbaImage& icon,
                                                                          std::string title) {
  SHELL_ASSERT_MAIN_THREAD();
  std::unique_ptr<StatusIcon> self(new StatusIcon(id, icon_folder(id)));
  self->indicator_.reset(new_indicator(self->id_));
  if (!self->indicator_)
    return std::unexpected(ShellError{ShellErrorKind::StatusIcon, "app_indicator_new"});
  if (auto ok = self->set_icon(icon); !ok) return std::unexpected(ok.error());
  self->set_title(title);
  // An indicator shows only with a menu.
  self->set_menu({});
  app_indicator_set_status(self->indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
  return self;
}

StatusIcon::~StatusIcon() {
  SHELL_ASSERT_MAIN_THREAD();
  // Null when create failed to make the indicator. It is hidden and released before the menu and
  // image files it refers to.
  if (indicator_) {
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
    indicator_.reset();
  }
  menu_.reset();
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::expected<void, ShellError> StatusIcon::set_icon(const RgbaImage& icon) {
  SHELL_ASSERT_MAIN_THREAD();
  // Four bytes per pixel with no padding between rows: 22 x 22 needs 1936 bytes. The signs are
  // tested first, as a negative size would turn into a huge unsigned one, and the cast makes the
  // whole product size_t.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return std::unexpected(ShellError{ShellErrorKind::StatusIcon, "bad image size"});
  // The pixbuf borrows the caller's pixels and has no function to free them, so `icon` must
  // outlive it; it is released as soon as the file is saved.
  GObjectPtr<GdkPixbuf> pixbuf{gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        icon.width, icon.height, icon.width * 4, nullptr,
                                                        nullptr)};
  // A new name each time: hosts cache images by path.
  auto path = folder_ / fmt::format("icon-{}.png", ++icon_serial_);
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", &error, nullptr);
  pixbuf.reset();
  if (!saved) {
    std::string why = error ? error->message : "";
    if (error) g_error_free(error);
    return std::unexpected(ShellError{ShellErrorKind::StatusIcon, why});
  }
  // A failed save has returned by now, leaving the previous image in use. On success icon-1.png
  // goes once icon-2.png is written, while a file outside our folder is kept.
  std::error_code ec;
  if (!icon_path_.empty() && icon_path_.parent_path() == folder_)
    std::filesystem::remove(icon_path_, ec);
  icon_path_ = path;
  app_indicator_set_icon_full(indicator_.get(), icon_path_.c_str(), id_.c_str());
  return {};
}

std::expected<void, ShellError> write_png(const RgbaImage& image, const std::filesystem::path& path) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return std::unexpected(ShellError{ShellErrorKind::StatusIcon, "bad image size"});
  GObjectPtr<GdkPixbuf> pixbuf{gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        image.width, image.height, image.width * 4,
                                                        nullptr, nullptr)};
  GError* error = nullptr;
  gchar* bytes = nullptr;
  gsize size = 0;
  bool encoded = gdk_pixbuf_save_to_buffer(pixbuf.get(), &bytes, &size, "png", &error, nullptr);
  pixbuf.reset();
  if (!encoded) {
    std::string why = error ? error->message : "";
    if (error) g_error_free(error);
    return std::unexpected(ShellError{ShellErrorKind::StatusIcon, why});
  }
  auto written = journal::write_private_atomic(path, std::string_view(bytes, size));
  g_free(bytes);
  if (!written) return std::unexpected(ShellError{ShellErrorKind::StatusIcon, written.error().text()});
  return {};
}

void StatusIcon::set_icon_file(const std::filesystem::path& path) {
  SHELL_ASSERT_MAIN_THREAD();
  std::error_code ec;
  // An image of our own folder goes; the owner's file stays.
  if (!icon_path_.empty() && icon_path_.parent_path() == folder_)
    std::filesystem::remove(icon_path_, ec);
  icon_path_ = path;
  app_indicator_set_icon_full(indicator_.get(), icon_path_.c_str(), id_.c_str());
}

void StatusIcon::set_label(std::string_view label) {
  SHELL_ASSERT_MAIN_THREAD();
  std::string l(label);
  // The last argument is a width guide: the panel sizes the label for a text of that length, so a
  // changing label need not shift its neighbours.
  app_indicator_set_label(indicator_.get(), l.c_str(), "00:00:00");
}

bool StatusIcon::set_item_text(std::string_view id, std::string_view text) {
  SHELL_ASSERT_MAIN_THREAD();
  for (auto& [item_id, widget] : widgets_) {
    if (item_id != id) continue;
    // items_ keeps the text as given, while the widget, whose label reads mnemonics, gets doubled
    // underscores: a_b is set as a__b.
    if (MenuItem* live = find_item(items_, id)) live->text = std::string(text);
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget), label_text(text).c_str());
    return true;
  }
  return false;
}

void StatusIcon::set_title(std::string_view title) {
  SHELL_ASSERT_MAIN_THREAD();
  std::string t(title);
  app_indicator_set_title(indicator_.get(), t.c_str());
}

void StatusIcon::on_menu_event(std::function<void(std::string_view)> handler) {
  handlers_.push_back(std::move(handler));
}

void StatusIcon::chosen(const std::string& id) {
  // Handlers run in the order they were added. The loop walks the list itself, not a copy, so a
  // handler must not add another during the call.
  for (auto& h : handlers_) h(id);
}

bool StatusIcon::activate(std::string_view id) {
  SHELL_ASSERT_MAIN_THREAD();
  for (auto& [item_id, widget] : widgets_) {
    if (item_id != id) continue;
    // A disabled item gives false, just as an unknown id does. Otherwise the activation takes the
    // same path as a click, so a check item toggles and the handlers run before this returns.
    if (!gtk_widget_get_sensitive(widget)) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(widget));
    return true;
  }
  return false;
}

void StatusIcon::set_menu(std::vector<MenuItem> items) {
  SHELL_ASSERT_MAIN_THREAD();
  items_ = std::move(items);
  // These pointers belong to the old menu's widgets, so they go before that menu does.
  widgets_.clear();
  WidgetPtr<GtkWidget> old = std::move(menu_);
  menu_ = sink(gtk_menu_new());
  // While this is set the activate handler returns at once, so filling the menu is never reported
  // as a choice.
  updating_ = true;
  // A named std::function, so that it can call itself for submenus of any depth.
  std::function<void(GtkWidget*, const std::vector<MenuItem>&)> fill =
      [&](GtkWidget* menu, const std::vector<MenuItem>& list) {
        for (const auto& item : list) {
          GtkWidget* w = nullptr;
          std::string label = label_text(item.text);
          switch (item.kind) {
            case MenuItem::Kind::Separator: w = gtk_separator_menu_item_new(); break;
            case MenuItem::Kind::Submenu: {
              w = gtk_menu_item_new_with_mnemonic(label.c_str());
              GtkWidget* sub = gtk_menu_new();
              fill(sub, item.children);
              gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
              break;
            }
            case MenuItem::Kind::Check:
              w = gtk_check_menu_item_new_with_mnemonic(label.c_str());
              gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
              break;
            // Plain and predefined items become the same widget, and both are reported by id.
            default: w = gtk_menu_item_new_with_mnemonic(label.c_str()); break;
          }
          gtk_widget_set_sensitive(w, item.enabled);
          // Separators and submenus are not recorded in widgets_, so set_item_text and activate
          // return false for their ids.
          if (item.kind != MenuItem::Kind::Separator && item.kind != MenuItem::Kind::Submenu) {
            g_signal_connect_data(
                w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                  const auto* d = static_cast<ItemData*>(data);
                  StatusIcon* self = d->icon;
                  const std::string& item_id = d->id;
                  if (self->updating_) return;
                  // GTK has already toggled the mark when this handler runs; the new state is
                  // stored first, so the menu-event handlers find items_ up to date.
                  if (GTK_IS_CHECK_MENU_ITEM(mi))
                    if (MenuItem* live = find_item(self->items_, item_id))
                      live->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mi));
                  self->chosen(item_id);
                }),
                new ItemData{this, item.id},
                [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); },
                static_cast<GConnectFlags>(0));
            widgets_.emplace_back(item.id, w);
          }
          // The menu takes over the new widget's floating reference; the pointers in widgets_ are
          // only borrowed and last as long as the menu.
          gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
        }
      };
  fill(menu_.get(), items_);
  updating_ = false;
  gtk_widget_show_all(menu_.get());
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
  // The old menu is let go only now that the indicator has its replacement.
  old.reset();
}

}  // namespace shell
