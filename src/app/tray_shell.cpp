/*
 * Connects the tray's interfaces to the real application: state comes from `Inner`, while icon and
 * menu changes are posted to the main thread and land on the shell's objects there. Set-up runs in
 * order: the application menu, then the hooks, then the tray, which writes its images, builds the
 * icon, registers its control and starts a ticker on a runtime of its own. Objects made at
 * different times find each other through the shell's state when a call happens, so a menu event
 * or refresh that arrives before its target is registered does nothing. The ticker has to be
 * stopped before the shared runtime goes.
 */
#include "app/tray_shell.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "app/inner.h"
#include "app/recording.h"
#include "app/shell_desktop.h"
#include "base/log/log.h"
#include "base/rt/runtime.h"
#include "config/config.h"
#include "drive/control.h"
#include "journal/private_file.h"
#include "platform/credential_store.h"
#include "platform/login_item.h"
#include "portal/sign_in.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "shell/menu.h"
#include "shell/opener.h"
#include "shell/status_icon.h"
#include "tray/actions.h"
#include "tray/control.h"
#include "tray/images.h"
#include "tray/storage.h"
#include "update/cycle.h"

namespace app {

namespace {

constexpr std::string_view kTrayId = "lorvek-tray";
// One id serves as the menu entry's key, as the filter in both menu handlers and as the target of
// later text changes, so all of these have to keep using the same constant.
constexpr std::string_view kAppUpdateId = "app-update";

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::tray");
  return log;
}

// The application core as the tray sees it: `Inner`, its desktop, and the shell for the exit.
class InnerCore final : public tray::Core {
 public:
  // `app` and `runtime` are borrowed, so both have to outlive this object; `inner` is shared and
  // kept alive by it. `app` may be null, in which case quit() does nothing.
  InnerCore(std::shared_ptr<Inner> inner, shell::Application* app, base::rt::Runtime* runtime)
      : inner_(std::move(inner)), app_(app), runtime_(runtime) {}

  std::uint8_t locale() override { return inner_->locale.load(); }

  tray::RecordingState recording_state() override {
    if (inner_->stopping.load()) return tray::RecordingState::stopping();
    // The guard is a temporary that is released at the end of this statement, so the elapsed time
    // and the voice-only flag are read afterwards without the lock.
    bool active = inner_->active.lock()->has_value();
    if (active)
      return tray::RecordingState::recording(inner_->elapsed_ms.load(), inner_->voice_only.load());
    return inner_->interrupted.load() ? tray::RecordingState::interrupted()
                                      : tray::RecordingState::idle();
  }

  UpdatePhase update_phase() override { return inner_->update_phase(); }
  void clear_interrupted() override { inner_->interrupted.store(false); }
  std::optional<std::string> api_token() override { return inner_->api_token(); }
  const base::http::Client& http() override { return inner_->http; }
  const base::url::Url& lorvek_base() override { return inner_->queue.base(); }

  // The optional carries the error, not the result: nullopt means the stop succeeded, and a string
  // is the wire code of the failure, such as "not_recording" when nothing was being recorded.
  boost::asio::awaitable<std::optional<std::string>> stop_active_recording() override {
    Answer answer = co_await app::stop_active_recording(inner_);
    if (answer) co_return std::nullopt;
    co_return std::string(answer.error().wire_text());
  }

  void emit(std::string_view event, base::json::Json payload) override {
    if (inner_->desktop) inner_->desktop->emit(event, std::move(payload));
  }
  // The shell's focus shows, de-iconifies and presents the window.
  void show_main() override {
    if (inner_->desktop) inner_->desktop->focus_main();
  }
  bool open_url(std::string_view url) override {
    return inner_->desktop && inner_->desktop->open_url(url);
  }
  void quit() override {
    if (app_) app_->request_exit(0);
  }
  base::rt::Runtime* runtime() override { return runtime_; }

 private:
  std::shared_ptr<Inner> inner_;
  shell::Application* app_;
  base::rt::Runtime* runtime_;
};

// Converts the tray's menu model to the shell's, keeping the order and recursing into submenus.
// The result owns its items, which lets a caller move it into a job that runs after the source
// list is gone.
std::vector<shell::MenuItem> to_shell(const std::vector<tray::NativeItem>& items) {
  std::vector<shell::MenuItem> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    shell::MenuItem m;
    switch (item.kind) {
      // A separator is pushed here and skips the rest of the loop, so the enabled flag below is
      // applied to the other three kinds alone.
      case tray::NativeItem::Kind::Separator: out.push_back(shell::MenuItem::separator()); continue;
      case tray::NativeItem::Kind::Submenu:
        m = shell::MenuItem::submenu(item.id, item.label, to_shell(item.children));
        break;
      case tray::NativeItem::Kind::Check:
        m = shell::MenuItem::check(item.id, item.label, item.checked);
        break;
      case tray::NativeItem::Kind::Plain: m = shell::MenuItem::plain(item.id, item.label); break;
    }
    m.enabled = item.enabled;
    out.push_back(std::move(m));
  }
  return out;
}

// The StatusIcon, reached from any thread: every call is carried out on the main thread, in
// the order made.
class ShellStatusBar final : public tray::StatusBar {
 public:
  ShellStatusBar(std::shared_ptr<shell::StatusIcon> icon, std::filesystem::path idle,
                 std::filesystem::path busy)
      : icon_(std::move(icon)), idle_(std::move(idle)), busy_(std::move(busy)) {}

  bool set_image(tray::TrayImage image) override {
    auto path = image == tray::TrayImage::Busy ? busy_ : idle_;
    return run([path](shell::StatusIcon& i) { i.set_icon_file(path); });
  }
  // The names cross over at this boundary: the tray's tooltip becomes the shell icon's title, and
  // the tray's title, in the next method, becomes its label.
  bool set_tooltip(std::string_view text) override {
    return run([t = std::string(text)](shell::StatusIcon& i) { i.set_title(t); });
  }
  // A missing title is sent on as an empty string, so the label is overwritten and the previous
  // text does not stay behind.
  bool set_title(std::optional<std::string_view> text) override {
    return run([t = std::string(text.value_or(""))](shell::StatusIcon& i) { i.set_label(t); });
  }
  // The conversion happens on the calling thread, since `menu` is only a reference and may be gone
  // when the job runs. The lambda is mutable so that it can move the converted items into the
  // icon.
  bool set_menu(const std::vector<tray::NativeItem>& menu) override {
    return run([items = to_shell(menu)](shell::StatusIcon& i) mutable { i.set_menu(std::move(items)); });
  }
  bool set_item_text(std::string_view id, std::string_view text) override {
    return run(
        [id = std::string(id), t = std::string(text)](shell::StatusIcon& i) { i.set_item_text(id, t); });
  }

 private:
  // The job holds its own reference to the icon, so it can still run after this object has been
  // destroyed. True means that the call was queued: the caller learns nothing about its effect.
  // Callers must capture texts by value, because a string_view could dangle by the time the main
  // thread gets to the job.
  template <class F>
  bool run(F f) {
    shell::post_to_main([icon = icon_, f = std::move(f)]() mutable { f(*icon); });
    return true;
  }

  std::shared_ptr<shell::StatusIcon> icon_;
  std::filesystem::path idle_, busy_;
};

// Changes the update entry of the application menu through its id, on the main thread. The posted
// jobs hold a plain reference to the application, which therefore has to outlive them.
class ShellAppUpdateItem final : public tray::AppUpdateItem {
 public:
  explicit ShellAppUpdateItem(shell::Application& app) : app_(app) {}
  bool set_text(std::string_view text) override {
    shell::post_to_main([&app = app_, t = std::string(text)] { app.menu().set_text(kAppUpdateId, t); });
    return true;
  }
  bool set_enabled(bool enabled) override {
    shell::post_to_main([&app = app_, enabled] { app.menu().set_enabled(kAppUpdateId, enabled); });
    return true;
  }

 private:
  shell::Application& app_;
};

// The self-update cycle, found at call time: it is made after the tray.
class CycleUpdates final : public tray::UpdateCycle {
 public:
  explicit CycleUpdates(shell::Application& app) : app_(app) {}
  // Without a registered cycle the coroutine finishes at once. The local `cycle` stays in the
  // coroutine's frame, so it keeps its hold on the cycle across the suspension.
  boost::asio::awaitable<void> install_update_from_tray() override {
    if (auto cycle = app_.state<update::Cycle>())
      co_await cycle->install_update(update::UpdateTrigger::Tray);
  }
  void restart_if_ready() override {
    if (auto cycle = app_.state<update::Cycle>()) cycle->restart_if_ready(update::Restart::Manual);
  }

 private:
  shell::Application& app_;
};

class PlatformLoginItem final : public tray::LoginItem {
 public:
  bool cached() override { return platform::login_item::cached(); }
  void toggle() override { platform::login_item::toggle(); }
};

// The suite's refresh token in the Secret Service, looked up without reading its secret.
class KeychainSuiteSession final : public tray::SuiteSession {
 public:
  RefreshToken refresh_token() override {
    platform::CredentialItem item(portal::kRefreshService, portal::kRefreshAccount);
    auto found = item.exists();
    // Missing is reported only when the lookup worked and found no item. A failed lookup counts as
    // PresentOrUnknown, so a credential store that cannot be reached is not mistaken for a
    // signed-out user.
    return found && !*found ? RefreshToken::Missing : RefreshToken::PresentOrUnknown;
  }
};

// The two images, written once under the shell's data folder.
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string> install_images(
    const std::expected<std::filesystem::path, std::string>& base) {
  // An absent data folder arrives here as an error text and is handed on unchanged, which makes it
  // the error of install_tray.
  if (!base) return std::unexpected(base.error());
  std::filesystem::path dir = *base / "tray";
  // The base folder is prepared before the "tray" folder inside it, and the first failure returns
  // before any image is written.
  for (const auto& folder : {*base, dir})
    if (auto made = journal::create_private_dir(folder); !made)
      return std::unexpected(made.error().text());
  // The order of the pair matters: first is idle and second is busy. The loop below and
  // install_tray both rely on it.
  std::pair<std::filesystem::path, std::filesystem::path> paths{dir / "lorvek-tray-idle.png",
                                                                dir / "lorvek-tray-busy.png"};
  for (auto [image, path] :
       {std::pair{tray::TrayImage::Idle, paths.first}, std::pair{tray::TrayImage::Busy, paths.second}}) {
    shell::RgbaImage rgba{tray::kImageSide, tray::kImageSide, tray::image_pixels(image)};
    if (auto ok = shell::write_png(rgba, path); !ok) return std::unexpected(ok.error().text());
  }
  return paths;
}

}  // namespace

std::shared_ptr<tray::LoginItem> platform_login_item() { return std::make_shared<PlatformLoginItem>(); }

std::shared_ptr<tray::SuiteSession> keychain_suite_session() {
  return std::make_shared<KeychainSuiteSession>();
}

std::shared_ptr<tray::Core> make_tray_core(std::shared_ptr<Inner> inner, shell::Application* app,
                                           base::rt::Runtime* runtime) {
  return std::make_shared<InnerCore>(std::move(inner), app, runtime);
}

std::shared_ptr<tray::StatusBar> shell_status_bar(std::shared_ptr<shell::StatusIcon> icon,
                                                  std::filesystem::path idle_image,
                                                  std::filesystem::path busy_image) {
  return std::make_shared<ShellStatusBar>(std::move(icon), std::move(idle_image), std::move(busy_image));
}

// The callbacks keep `desktop` alive but only borrow `app` and `clock`, so those two have to
// outlive the services. A null desktop makes open_url return nullopt, meaning that nothing was
// opened.
drive::Services storage_services(shell::Application& app, std::shared_ptr<Desktop> desktop,
                                 std::shared_ptr<drive::Keychain> keychain, base::rt::Clock& clock) {
  drive::Services services;
  services.keychain = std::move(keychain);
  services.clock = &clock;
  services.open_url = [desktop](const std::string& url) -> std::optional<drive::Opened> {
    if (!desktop) return std::nullopt;
    return desktop->open_private_url(url);
  };
  services.refresh = [&app] {
    if (auto control = app.state<tray::TrayControl>()) tray::refresh_and_wake(*control);
  };
  return services;
}

TrayHooks make_tray_hooks(shell::Application& app, const std::shared_ptr<Inner>& inner,
                          const TrayPlatform& platform, base::rt::Clock& clock) {
  TrayHooks hooks;
  hooks.suite = platform.suite_session;
  if (base::rt::Runtime* runtime = app.runtime()) {
    auto control = drive::Control::create(
        *runtime, storage_services(app, inner->desktop, platform.storage_keychain, clock));
    // The shell gets its copy of the pointer first, since the next line moves `control` away. The
    // shell and the tray then share one storage account.
    app.manage(control);
    hooks.storage = tray::storage_account(std::move(control));
  }
  return hooks;
}

// Builds the four texts for one language. French has no return of its own in the switch: it breaks
// out to the last line, which also catches a locale value that matches none of the cases.
shell::AppMenuTexts app_menu_texts(std::uint8_t locale_byte) {
  const std::string_view name = config::PRODUCT_NAME;
  switch (tray::Locale::from_byte(locale_byte).value) {
    case tray::Locale::En: return {fmt::format("Quit {}", name), "Window", "Minimize", "Close Window"};
    case tray::Locale::It:
      return {fmt::format("Esci da {}", name), "Finestra", "Riduci a icona", "Chiudi finestra"};
    case tray::Locale::De:
      return {fmt::format("{} beenden", name), "Fenster", "Minimieren", "Fenster schließen"};
    case tray::Locale::Nl:
      return {fmt::format("Stop {}", name), "Venster", "Minimaliseer", "Sluit venster"};
    case tray::Locale::Fr: break;
  }
  return shell::french_menu_texts(name);
}

void retitle_app_menu(shell::Application& app, std::uint8_t locale_byte) {
  const shell::AppMenuTexts t = app_menu_texts(locale_byte);
  // The table points into `t`, which lives until the function ends, so the texts are not copied.
  const std::pair<std::string_view, const std::string*> items[] = {
      {shell::kQuitItemId, &t.quit},
      {shell::kWindowSubmenuId, &t.window},
      {shell::kMinimizeItemId, &t.minimize},
      {shell::kCloseWindowItemId, &t.close_window},
  };
  auto& menu = app.menu();
  for (const auto& [id, text] : items) {
    const shell::MenuItem* item = menu.find(id);
    // An entry that is absent from the installed menu is skipped, and one that already has the
    // right text is left alone, so repeating the call with the same language changes nothing.
    if (item != nullptr && item->text != *text) menu.set_text(id, *text);
  }
}

std::shared_ptr<tray::AppUpdateItem> install_app_menu(shell::Application& app,
                                                      std::uint8_t locale_byte) {
  auto items = shell::default_app_menu(config::PRODUCT_NAME, app_menu_texts(locale_byte));
  std::shared_ptr<tray::AppUpdateItem> update;
  // The update entry needs a submenu at the front to go into. Without one the default menu is
  // still installed, and the null result tells the caller that there is no entry to update.
  if (!items.empty() && items.front().kind == shell::MenuItem::Kind::Submenu) {
    // This refers into `items`, so the insertion has to be finished before the list is moved into
    // the menu below.
    auto& children = items.front().children;
    const auto& t = tray::texts(tray::Locale::from_byte(locale_byte));
    auto item =
        shell::MenuItem::plain(std::string(kAppUpdateId), std::string(t.row(tray::Label::UpdateIdle)));
    // The index is capped by the size so that the iterator stays in range: with five children the
    // entry goes in at index 1, right after the first, and with none it goes in at index 0.
    children.insert(children.begin() + std::min<std::size_t>(1, children.size()), std::move(item));
    update = std::make_shared<ShellAppUpdateItem>(app);
  }
  app.menu().set(std::move(items));
  // The tray is looked up when an event comes, because this handler is installed before the tray
  // exists. Until the control is registered, choosing the entry has no effect.
  app.on_menu_event([&app](std::string_view id) {
    if (id != kAppUpdateId) return;
    if (auto control = app.state<tray::TrayControl>()) tray::on_menu_event(control, id);
  });
  return update;
}

// Owns the ticker's runtime. Registering it in the shell's state keeps that runtime alive after
// install_tray returns and lets stop_tray_ticker find it.
struct TrayTicker {
  base::rt::Runtime runtime{base::rt::Runtime::Options{.worker_threads = 1, .blocking_threads = 1}};
};

void stop_tray_ticker(shell::Application& app) {
  if (auto ticking = app.state<TrayTicker>()) ticking->runtime.shutdown();
}

std::expected<void, std::string> install_tray(shell::Application& app, std::shared_ptr<Inner> inner,
                                              std::shared_ptr<tray::AppUpdateItem> app_update,
                                              const TrayPlatform& platform, base::rt::Clock& clock,
                                              TrayHooks hooks) {
  // The images come first, because the icon is given their paths as soon as it is made. A failure
  // here returns before anything has been registered with the shell.
  auto images = install_images(platform.data_dir);
  if (!images) return std::unexpected(images.error());

  tray::TrayParts parts;
  parts.core = make_tray_core(inner, &app, app.runtime());
  parts.login_item = platform.login_item;
  parts.clock = &clock;
  parts.app_update = std::move(app_update);
  parts.updates = std::make_shared<CycleUpdates>(app);
  parts.suite = std::move(hooks.suite);
  parts.storage = std::move(hooks.storage);
  std::shared_ptr<shell::StatusIcon> made;
  // The lambda captures locals by reference, so it may run only while this function does, that is,
  // within tray::install. It leaves the new icon in `made`, which is needed further down to attach
  // the menu handler.
  parts.make_icon =
      [&](const std::vector<tray::NativeItem>& menu,
          std::string_view tooltip) -> std::expected<std::shared_ptr<tray::StatusBar>, std::string> {
    shell::RgbaImage idle{tray::kImageSide, tray::kImageSide, tray::image_pixels(tray::TrayImage::Idle)};
    auto icon = shell::StatusIcon::create(std::string(kTrayId), idle, std::string(tooltip));
    if (!icon) return std::unexpected(icon.error().text());
    // `made` keeps the concrete icon, while the tray receives the same icon wrapped in its port.
    // The direct calls that follow need no posting, as set-up already runs on the main thread.
    made = std::move(*icon);
    made->set_icon_file(images->first);
    made->set_menu(to_shell(menu));
    return shell_status_bar(made, images->first, images->second);
  };
  // The ticker starts once the tray is registered: its refreshes look the tray up.
  parts.start_ticker = false;
  auto control = tray::install(std::move(parts));
  if (!control) return std::unexpected(control.error());
  // Registration makes the control visible to the lookups by type: the application menu's handler
  // and the storage refresh work from here on.
  app.manage(*control);

  // The two callbacks below hold the control weakly, so neither keeps it alive; once it is gone
  // they do nothing.
  std::weak_ptr<tray::TrayControl> weak = *control;
  made->on_menu_event([weak](std::string_view id) {
    if (id == kAppUpdateId) return;  // the application menu's own handler takes it
    if (auto c = weak.lock()) tray::on_menu_event(c, id);
  });
  // Only the real shell desktop has this hook. With another Desktop implementation, or none, the
  // cast gives null and the step is skipped.
  if (auto* desktop = dynamic_cast<ShellDesktop*>(inner->desktop.get()))
    desktop->set_tray_refresh([weak] {
      if (auto c = weak.lock()) tray::refresh_and_wake(*c);
    });
  if (app.runtime() != nullptr) {
    // The ticker wakes every second while recording, and otherwise when something falls due.
    // On the shared runtime a tick woke the worker waiting for events and often a second one
    // (the task's strand, the reactor handed over); on a runtime of one thread of its own it
    // wakes that thread alone. What a tick starts (the next meeting, the storage run) still
    // runs on the shared runtime.
    auto ticking = std::make_shared<TrayTicker>();
    // Unlike the callbacks, the ticker's task owns a share of the control, so the tray cannot
    // vanish in the middle of a tick.
    std::shared_ptr<tray::TrayControl> shared = *control;
    ticking->runtime.spawn(
        [shared]() -> boost::asio::awaitable<void> { co_await tray::ticker(shared); });
    // Without this the last reference would go at the end of the block, taking the runtime and its
    // ticker with it.
    app.manage(std::move(ticking));
  }
  logger()->debug("icône de barre installée");
  return {};
}

}  // namespace app
