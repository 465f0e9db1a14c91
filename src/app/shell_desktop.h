// The desktop shell behind the application core's `Desktop` interface.
#pragma once

#include <functional>
#include <mutex>

#include "app/desktop.h"

namespace shell {
class Application;
}

namespace app {

class ShellDesktop final : public Desktop {
 public:
  // `app` must outlive this object (both live until exit).
  explicit ShellDesktop(shell::Application& app) : app_(app) {}

  void emit(std::string_view event, base::json::Json payload) override;
  bool open_url(std::string_view url) override;
  std::optional<std::shared_ptr<void>> open_private_url(std::string_view url) override;
  bool open_sound_settings() override;
  void focus_main() override;
  void refresh_tray() override;
  void set_menu_language(std::uint8_t locale) override;

  // The tray's refresh, set once the tray is installed; until then refresh_tray does nothing,
  // as there is nothing to refresh.
  void set_tray_refresh(std::function<void()> refresh);

 private:
  shell::Application& app_;
  std::mutex tray_mutex_;
  std::function<void()> tray_refresh_;
};

}  // namespace app
