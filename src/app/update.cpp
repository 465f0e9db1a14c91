/*
 * Gives the self-update cycle its view of the application and of the platform's updater. The cycle
 * asks its host for an updater, a check yields a release or nothing, and the release downloads and
 * installs itself. The host also passes on locks, windows, restarts and tasks, so the cycle does
 * not touch `Inner` or the shell directly. start_update_cycle puts these together, registers the
 * cycle with the shell and starts its two loops when there is a runtime.
 */
#include "app/update.h"

#include <fmt/format.h>

#include "app/inner.h"
#include "base/log/log.h"
#include "base/rt/clock.h"
#include "base/rt/runtime.h"
#include "config/config.h"
#include "platform/updater.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "shell/window.h"

namespace app {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::app::update");
  return log;
}

// The platform's release, downloaded and installed on the blocking pool.
class PlatformRelease final : public update::Release {
 public:
  PlatformRelease(std::shared_ptr<const platform::Updater> updater, platform::Release release)
      : updater_(std::move(updater)), release_(std::move(release)) {}

  const std::string& version() const override { return release_.version; }

  // Three failures end up as text here: the download, the blocking pool refusing or losing the
  // job, and the installation itself. That is why `installed` is tested twice, first the outer
  // result from the pool and then the inner one from the installer.
  boost::asio::awaitable<std::expected<void, std::string>> download_and_install() override {
    auto file = co_await updater_->download(release_);
    if (!file) co_return std::unexpected(std::string(platform::to_text(file.error())));
    // The job on the pool shares ownership of the archive and of the updater, so both stay alive
    // while it runs, whatever happens to this release object.
    auto archive = std::make_shared<platform::VerifiedArchive>(std::move(*file));
    auto updater = updater_;
    auto installed =
        co_await base::rt::spawn_blocking([updater, archive] { return updater->install(*archive); });
    if (!installed) co_return std::unexpected(std::string(base::rt::code(installed.error())));
    if (!*installed) co_return std::unexpected(std::string(platform::to_text(installed->error())));
    co_return std::expected<void, std::string>();
  }

 private:
  std::shared_ptr<const platform::Updater> updater_;
  platform::Release release_;
};

// The updater is shared with every release that check() returns, so a release can still be
// installed after this object is gone.
class PlatformUpdater final : public update::SelfUpdater {
 public:
  explicit PlatformUpdater(platform::Updater updater)
      : updater_(std::make_shared<const platform::Updater>(std::move(updater))) {}

  // There are three outcomes: an error text, a null pointer when the check worked but found no
  // release, and a release ready to download. Callers must test the pointer as well as the
  // expected.
  boost::asio::awaitable<std::expected<std::unique_ptr<update::Release>, std::string>> check() override {
    auto found = co_await updater_->check();
    if (!found) co_return std::unexpected(std::string(platform::to_text(found.error())));
    if (!*found) co_return std::unique_ptr<update::Release>();
    co_return std::make_unique<PlatformRelease>(updater_, std::move(**found));
  }

 private:
  std::shared_ptr<const platform::Updater> updater_;
};

// The application pointer is borrowed and may be null. There is then no visible window, and
// restart() and spawn() do nothing.
class AppHost final : public update::Host {
 public:
  AppHost(std::shared_ptr<Inner> inner, shell::Application* app, UpdateParts parts)
      : inner_(std::move(inner)), app_(app), parts_(std::move(parts)) {}

  // Takes the activity lock before the update lock; code that needs both has to keep this order,
  // or two threads could block each other. Both are held while `fn` runs, so the busy value, the
  // updating flag and the status belong to one moment. `Held` refers to the locked data and must
  // not be kept after `fn` returns.
  void with_activity(const std::function<void(Held&)>& fn) override {
    auto a = inner_->activity.lock();
    const bool busy = inner_->busy(*a);
    auto u = inner_->update.lock();
    Held held{busy, a->updating, *u};
    fn(held);
  }
  void with_status(const std::function<void(update::UpdateStatus&)>& fn) override {
    auto u = inner_->update.lock();
    fn(*u);
  }
  // A stop under way counts as well as a recording, since the active entry may already be empty
  // while the stop is finishing.
  bool recording_or_stopping() override {
    bool active = inner_->active.lock()->has_value();
    return active || inner_->stopping.load();
  }
  void emit_state() override { inner_->emit_state(); }
  void refresh_tray() override {
    if (inner_->desktop) inner_->desktop->refresh_tray();
  }
  void show_update_window() override {
    if (!inner_->desktop) return;
    inner_->desktop->focus_main();
    inner_->desktop->emit("morvelin://show-update", base::json::Json());
  }
  // A minimised window is shown as far as the toolkit goes, yet nobody sees it: it does not
  // hold a ready update back.
  std::optional<bool> any_window_visible() override {
    if (app_ == nullptr) return false;
    for (shell::Window* w : app_->windows())
      if (w->is_visible() && !w->is_minimized()) return true;
    return false;
  }
  // True says that the job was queued, not that it has run.
  bool post_to_main(std::function<void()> job) override {
    shell::post_to_main(std::move(job));
    return true;
  }
  void restart() override {
    if (app_ != nullptr) app_->restart();
  }
  // Without an application or a runtime the task is dropped and never starts, and the caller is
  // not told.
  void spawn(std::function<boost::asio::awaitable<void>()> task) override {
    if (app_ == nullptr || app_->runtime() == nullptr) return;
    app_->runtime()->spawn(std::move(task));
  }
  // Reads the version of the installed program, which can differ from running_version() once an
  // update has replaced the files under the running process.
  std::optional<std::string> disk_version() override {
    if (!parts_.disk_version) return std::nullopt;
    return parts_.disk_version();
  }
  std::string running_version() override { return std::string(config::VERSION); }
  std::expected<std::unique_ptr<update::SelfUpdater>, std::string> make_updater() override {
    if (!parts_.make_updater) return std::unexpected(std::string("aucun programme de mise à jour"));
    return parts_.make_updater();
  }

 private:
  std::shared_ptr<Inner> inner_;
  shell::Application* app_;
  UpdateParts parts_;
};

}  // namespace

std::unique_ptr<update::SelfUpdater> wrap_updater(platform::Updater updater) {
  return std::make_unique<PlatformUpdater>(std::move(updater));
}

UpdateParts platform_update_parts() {
  // The installed program's path, read before any update can move the folders.
  if (auto bundle = platform::installed_bundle())
    logger()->info("paquet installé : {}", bundle->string());
  return {
      .make_updater = []() -> std::expected<std::unique_ptr<update::SelfUpdater>, std::string> {
        // The paths are looked up on each call. Without an installed bundle or a known executable
        // the settings receive an empty path or name, and it is left to Updater::create to accept
        // or refuse them.
        const auto& executable = platform::running_executable();
        auto bundle = platform::installed_bundle();
        auto updater = platform::Updater::create(platform::UpdaterSettings::from_config(
            bundle.value_or(std::filesystem::path()),
            executable ? executable->filename().string() : std::string()));
        if (!updater) return std::unexpected(std::string(platform::to_text(updater.error())));
        return wrap_updater(std::move(*updater));
      },
      .disk_version = []() -> std::optional<std::string> {
        auto bundle = platform::installed_bundle();
        if (!bundle) return std::nullopt;
        return platform::bundle_version(*bundle);
      },
      .remove_interrupted_installs =
          [] {
            if (auto bundle = platform::installed_bundle())
              platform::remove_interrupted_installs(*bundle);
          },
  };
}

std::shared_ptr<update::Host> make_update_host(std::shared_ptr<Inner> inner, shell::Application* app,
                                               UpdateParts parts) {
  return std::make_shared<AppHost>(std::move(inner), app, std::move(parts));
}

std::shared_ptr<update::Cycle> start_update_cycle(shell::Application& app, std::shared_ptr<Inner> inner,
                                                  UpdateParts parts, base::rt::Clock& clock) {
  // Off the main thread and the workers: a folder listing, and a removal when an install was cut short.
  base::rt::Runtime* runtime = app.runtime();
  // This callback is moved out before `parts` itself is moved into the host below. Without a
  // runtime the clean-up is not run at all.
  if (runtime != nullptr && parts.remove_interrupted_installs)
    runtime->post_blocking(std::move(parts.remove_interrupted_installs));
  auto cycle =
      std::make_shared<update::Cycle>(make_update_host(std::move(inner), &app, std::move(parts)), clock);
  // The cycle is registered before its loops start, so it can already be found through the shell's
  // state when they first run.
  app.manage(cycle);
  if (runtime != nullptr) {
    runtime->spawn([cycle] { return cycle->restart_loop(); });
    runtime->spawn([cycle] { return cycle->update_loop(); });
  }
  return cycle;
}

// Finds the cycle through the shell's state; without an application the result is null, so callers
// have to check it.
std::shared_ptr<update::Cycle> update_cycle(const Inner& inner) {
  if (inner.app == nullptr) return nullptr;
  return inner.app->state<update::Cycle>();
}

}  // namespace app
