// The status-bar icon (an AppIndicator item) with its menu. The icon is an RGBA image; the menu
// is a list of items (shell/menu.h) whose choices are reported by id.
//
//   auto icon = StatusIcon::create("lorvek-tray", idle_image, "Morvelin");
//   (*icon)->set_menu({MenuItem::plain("record", "Enregistrer"), MenuItem::separator(), ...});
//   (*icon)->on_menu_event([](std::string_view id) { ... });
//
// Main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"
#include "shell/gobject.h"
#include "shell/menu.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace shell {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, rows top to bottom
};

// Writes the image as a PNG file, private to the user (0600), replacing one that is there.
std::expected<void, ShellError> write_png(const RgbaImage& image, const std::filesystem::path& path);

class StatusIcon {
 public:
  // Fails for an image whose size does not match its pixels.
  static std::expected<std::unique_ptr<StatusIcon>, ShellError> create(std::string id,
                                                                       const RgbaImage& icon,
                                                                       std::string title);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  const std::string& id() const { return id_; }
  std::expected<void, ShellError> set_icon(const RgbaImage& icon);
  // Shows the PNG at `path` (kept by its owner, not removed here).
  void set_icon_file(const std::filesystem::path& path);
  // The indicator's title: its accessible name, shown by many hosts as its tooltip.
  void set_title(std::string_view title);
  // The text shown next to the image, where the host shows one; empty removes it.
  void set_label(std::string_view label);
  // Changes the text of one item of the menu on screen in place. False when unknown.
  bool set_item_text(std::string_view id, std::string_view text);
  // Replaces the menu. Separators, submenus, check items and disabled items are kept as such;
  // predefined items behave as plain ones.
  void set_menu(std::vector<MenuItem> items);
  const std::vector<MenuItem>& menu() const { return items_; }
  void on_menu_event(std::function<void(std::string_view id)> handler);

  // Chooses the item as a click would (for tests and keyboard paths). False when unknown.
  bool activate(std::string_view id);

  AppIndicator* platform_indicator() const { return indicator_.get(); }
  // The path of the PNG the indicator shows now.
  const std::filesystem::path& icon_path() const { return icon_path_; }

 private:
  StatusIcon(std::string id, std::filesystem::path folder);
  void chosen(const std::string& id);

  std::string id_;
  std::filesystem::path folder_;  // where the icon images are written
  std::filesystem::path icon_path_;
  unsigned icon_serial_ = 0;
  GObjectPtr<AppIndicator> indicator_;
  WidgetPtr<GtkWidget> menu_;
  std::vector<MenuItem> items_;
  std::vector<std::function<void(std::string_view)>> handlers_;
  std::vector<std::pair<std::string, GtkWidget*>> widgets_;  // by item id
  bool updating_ = false;  // set_menu() setting check states: no events
};

}  // namespace shell
