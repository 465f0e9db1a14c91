// The suite launcher's view of the running application (`suite::App`) over the shell, `Inner`
// and the Secret Service, for the upload worker's access to the launcher as well
// (suite::upload_access).
//
//   auto suite_app = std::make_shared<app::ShellSuiteApp>(app::SuiteAppParts{
//       .shell = &shell_app, .launcher = launcher, .inner = inner, .portal = {.refresh_store = item},
//       .clock = &clock, .product_shell = std::make_unique<app::ProductShell>(shell_app, desktop)});
//   shell_app.manage(suite_app);
//   inner->queue.set_app(suite::upload_access(suite_app));
//   auto view = co_await suite::launcher::run(*suite_app, "load", std::nullopt);
//
// It holds `Inner` weakly (the upload queue inside `Inner` holds it); every member may be
// called from the runtime, the shell's work being done on the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/product_shell.h"
#include "auth/store.h"
#include "base/rt/clock.h"
#include "drive/control.h"
#include "suite/app.h"
#include "suite/product_views.h"

namespace shell {
class Application;
}

namespace app {

struct Inner;

// What the application gives the launcher. app::run makes the real portal set-up, data folder,
// storage items, clock and product shell; the set-up hook adds the shell, the launcher's state
// and `Inner` (setup_suite).
struct SuiteAppParts {
  shell::Application* shell = nullptr;  // null: no web views (tests of the recorder's side)
  std::shared_ptr<suite::SharedLauncher> launcher;
  std::weak_ptr<Inner> inner;
  // The account-service client's set-up; its refresh_store is the suite refresh token's item
  // (the Secret Service's in production).
  portal::PortalSetup portal;
  // The launcher's data folder (the shell's application-data folder); none: there is none.
  std::optional<std::filesystem::path> data_dir;
  // The storage account that a suite sign-out unlinks (its items revoked and removed); none:
  // no storage account to unlink. `storage_control` is the tray's; none: the one registered
  // with the shell, if any.
  std::optional<drive::Services> storage;
  std::shared_ptr<drive::Control> storage_control;
  // Monotonic time of the launcher and of the product views' guard; must be set and outlive
  // the app.
  base::rt::Clock* clock = nullptr;
  // The product views on the shell; none: no web views. Used only with a shell that has a
  // runtime.
  std::unique_ptr<ProductShell> product_shell;
};

class ShellSuiteApp final : public suite::App {
 public:
  // With a shell, the product views' life (purge; the guard's re-login) runs on it.
  explicit ShellSuiteApp(SuiteAppParts parts);
  ~ShellSuiteApp() override;

  std::shared_ptr<suite::SharedLauncher> launcher() override;
  portal::PortalSetup portal_setup() override;
  std::shared_ptr<auth::SecretStore> refresh_store() override { return parts_.portal.refresh_store; }
  base::rt::Clock& clock() override;
  std::optional<auth::Opened> open_private_url(const std::string& url) override;

  std::optional<std::filesystem::path> data_dir() override;
  boost::asio::awaitable<std::vector<std::string>> web_views() override;
  boost::asio::awaitable<suite::Code> purge() override;
  boost::asio::awaitable<suite::Code> open(suite::Launcher& launcher,
                                           const suite::registry::Product& product,
                                           std::string_view action,
                                           std::optional<base::url::Url> address) override;
  void emit_to_main(std::string_view event, base::json::Json payload) override;

  suite::Code disconnect_recorder(suite::Force force) override;
  void set_portal(std::optional<suite::RecorderIdentity> identity, suite::WakeUploads wake) override;
  bool recorder_logout_pending() override;
  boost::asio::awaitable<suite::Code> unlink_storage() override;

 private:
  SuiteAppParts parts_;
  std::unique_ptr<suite::windows::ProductWindows> product_windows_;
};

}  // namespace app
