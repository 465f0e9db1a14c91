/*
 * Connects the suite's launcher to the running application: product windows, the recorder's
 * account, the portal and the storage account. Most methods look up one part and turn its failure
 * into a `suite::Code`, where nullopt means success. The parts may be absent: `Inner` is reached
 * through a pointer that has to be locked on each call, and the product windows exist only when
 * the constructor found a shell with a runtime. Work on windows hops to the main thread and brings
 * back plain values.
 */
#include "app/suite_app.h"

#include <utility>

#include "app/commands_suite.h"
#include "app/inner.h"
#include "app/product_shell.h"
#include "base/log/log.h"
#include "base/rt/clock.h"
#include "base/rt/errors.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "suite/dispatcher.h"
#include "suite/launcher.h"
#include "suite/relogin.h"
#include "suite/windows.h"

namespace app {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::app::suite");
  return log;
}

}  // namespace

ShellSuiteApp::ShellSuiteApp(SuiteAppParts parts) : parts_(std::move(parts)) {
  // Returning here leaves `product_windows_` null, and purge() and open() test for that: the first
  // then succeeds with nothing to do, the second answers the local failure code.
  if (parts_.shell == nullptr || parts_.shell->runtime() == nullptr || !parts_.product_shell) return;
  // The guard's re-login runs "auto_relogin" through the launcher as a task of its own.
  auto relogin = suite::windows::relogin_starter(
      *parts_.shell->runtime(),
      [this](std::string action, std::optional<std::string> value) {
        // The callbacks keep a plain `this`, so this object must outlive the re-login tasks that
        // they start.
        return suite::launcher::run(*this, std::move(action), std::move(value));
      },
      [this](std::string_view event, base::json::Json payload) {
        emit_to_main(event, std::move(payload));
      });
  product_windows_ = std::make_unique<suite::windows::ProductWindows>(
      *parts_.product_shell, *parts_.clock, parts_.product_shell->guard_actions(std::move(relogin)));
}

// Defined here, where ProductWindows is a complete type, as its deletion through the unique_ptr
// requires.
ShellSuiteApp::~ShellSuiteApp() = default;

std::shared_ptr<suite::SharedLauncher> ShellSuiteApp::launcher() { return parts_.launcher; }

portal::PortalSetup ShellSuiteApp::portal_setup() { return parts_.portal; }

base::rt::Clock& ShellSuiteApp::clock() { return *parts_.clock; }

std::optional<auth::Opened> ShellSuiteApp::open_private_url(const std::string& url) {
  // The locked pointer keeps `Inner` alive for the length of the call. Once it is gone there is no
  // desktop to ask, and the answer is the same as for a page that did not open.
  std::shared_ptr<Inner> inner = parts_.inner.lock();
  if (!inner) return std::nullopt;
  return inner->desktop->open_private_url(url);
}

std::optional<std::filesystem::path> ShellSuiteApp::data_dir() { return parts_.data_dir; }

boost::asio::awaitable<std::vector<std::string>> ShellSuiteApp::web_views() {
  if (parts_.shell == nullptr) co_return std::vector<std::string>{};
  // The labels are copied into strings on the main thread, so no window or view pointer is used
  // after the hop.
  auto labels = co_await shell::to_main([this] {
    std::vector<std::string> found;
    if (shell::Window* main = parts_.shell->window(suite::MAIN))
      for (shell::WebView* view : main->web_views()) found.push_back(view->label());
    return found;
  });
  // A failed hop is logged and gives an empty list, which callers cannot tell from a window
  // without views.
  if (!labels) {
    logger()->warn("vues de la fenêtre main : {}", base::rt::code(labels.error()));
    co_return std::vector<std::string>{};
  }
  co_return std::move(*labels);
}

boost::asio::awaitable<suite::Code> ShellSuiteApp::purge() {
  if (!product_windows_) co_return std::nullopt;
  auto done = co_await product_windows_->purge();
  if (!done) co_return std::string(done.error());
  co_return std::nullopt;
}

boost::asio::awaitable<suite::Code> ShellSuiteApp::open(suite::Launcher& launcher,
                                                        const suite::registry::Product& product,
                                                        std::string_view action,
                                                        std::optional<base::url::Url> address) {
  // Without a shell there are no product views to open.
  if (!product_windows_) co_return std::string(suite::codes::Local);
  // Window `main`'s product area as the local web UI's chrome leaves it now.
  auto measured = co_await shell::to_main([this] {
    // Two kinds of absence come back: an empty optional when there is no layout or no area, and an
    // error around it when the hop itself failed. Only the second is logged; both leave `area`
    // empty.
    std::optional<suite::ProductRect> rect;
    std::shared_ptr<suite::Layout> layout = parts_.shell->state<suite::Layout>();
    if (!layout) return rect;
    ShellWindows windows(*parts_.shell);
    if (auto found = suite::windows::area(windows, *layout, suite::MAIN)) rect = *found;
    return rect;
  });
  // Without a measured area the product view opens as it would without a layout.
  std::optional<suite::ProductRect> area;
  if (measured)
    area = *measured;
  else
    logger()->warn("zone des produits : {}", base::rt::code(measured.error()));
  co_return co_await launcher.open(*this, {*product_windows_, *parts_.product_shell, area}, product,
                                   action, std::move(address));
}

// The shell comes first; without one the event goes through the core's desktop, and with neither
// it is dropped.
void ShellSuiteApp::emit_to_main(std::string_view event, base::json::Json payload) {
  if (parts_.shell != nullptr) {
    parts_.shell->emit_to(suite::MAIN, event, std::move(payload));
  } else if (std::shared_ptr<Inner> inner = parts_.inner.lock()) {
    inner->desktop->emit(event, std::move(payload));
  }
}

suite::Code ShellSuiteApp::disconnect_recorder(suite::Force force) {
  std::shared_ptr<Inner> inner = parts_.inner.lock();
  // With `Inner` gone there is no recorder left to sign out, so this counts as success.
  if (!inner) return std::nullopt;
  auto done = inner->disconnect(force);
  if (!done) return std::string(done.error().wire_text());
  return std::nullopt;
}

void ShellSuiteApp::set_portal(std::optional<suite::RecorderIdentity> identity,
                               suite::WakeUploads wake) {
  std::shared_ptr<Inner> inner = parts_.inner.lock();
  if (!inner) return;
  // An absent identity is passed on as nullopt, not skipped, so `Inner` is told of it as well.
  std::optional<PortalIdentity> lent;
  if (identity)
    lent = PortalIdentity{std::move(identity->organization_id), std::move(identity->subject),
                          std::move(identity->account)};
  inner->set_portal(std::move(lent), wake);
}

bool ShellSuiteApp::recorder_logout_pending() {
  std::shared_ptr<Inner> inner = parts_.inner.lock();
  // The activity lock lasts for this expression only; the answer may be out of date as soon as it
  // is returned.
  return inner && inner->activity.lock()->logout_pending;
}

boost::asio::awaitable<suite::Code> ShellSuiteApp::unlink_storage() {
  // Without storage nothing can be linked, so there is nothing to undo and the call succeeds.
  if (!parts_.storage) co_return std::nullopt;
  // The tray's storage account, registered with the shell once the tray is set up: its link
  // request is cancelled and the state that the tray shows cleared. Without it only the items
  // are revoked and removed.
  std::shared_ptr<drive::Control> control = parts_.storage_control;
  // A control handed in with the parts takes precedence. The shell's is looked up on each call, as
  // it may be registered after this object is built, and the result may still be null.
  if (!control && parts_.shell) control = parts_.shell->state<drive::Control>();
  auto done = co_await drive::unlink(std::move(control), *parts_.storage);
  if (!done) co_return std::string(drive::code(done.error()));
  co_return std::nullopt;
}

}  // namespace app
