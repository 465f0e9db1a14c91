/*
 * Passes the application core's desktop requests on to the shell and platform functions. Focusing
 * the window and retitling the menu are posted to the main thread, while a tray refresh runs on
 * the caller's thread through a callback that a mutex guards.
 */
#include "app/shell_desktop.h"

#include <string>
#include <utility>

#include "app/tray_shell.h"
#include "platform/sound_settings.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "shell/opener.h"

namespace app {

void ShellDesktop::emit(std::string_view event, base::json::Json payload) {
  app_.emit_to(kMainLabel, event, std::move(payload));
}

bool ShellDesktop::open_url(std::string_view url) { return shell::open_url(url).has_value(); }

std::optional<std::shared_ptr<void>> ShellDesktop::open_private_url(std::string_view url) {
  auto page = shell::open_private_url(url);
  if (!page) return std::nullopt;
  return std::make_shared<shell::PrivatePage>(std::move(*page));
}

bool ShellDesktop::open_sound_settings() { return platform::open_sound_settings(); }

void ShellDesktop::focus_main() {
  shell::post_to_main([&app = app_] {
    if (shell::Window* main = app.window(kMainLabel)) main->focus();
  });
}

void ShellDesktop::refresh_tray() {
  // The callback is copied under the lock and called after its release, so a refresh that itself
  // calls set_tray_refresh can't deadlock on the non-recursive mutex.
  std::function<void()> refresh;
  {
    std::lock_guard lock(tray_mutex_);
    refresh = tray_refresh_;
  }
  if (refresh) refresh();
}

void ShellDesktop::set_menu_language(std::uint8_t locale) {
  shell::post_to_main([&app = app_, locale] { retitle_app_menu(app, locale); });
}

void ShellDesktop::set_tray_refresh(std::function<void()> refresh) {
  std::lock_guard lock(tray_mutex_);
  tray_refresh_ = std::move(refresh);
}

}  // namespace app
