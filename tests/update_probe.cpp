// A small program for the self-update end-to-end test, built twice with two versions. Started
// from an installed bundle, it notes its version, runs a manual update check with the real
// self-updater against the test's release host and, when an update installed, puts the login
// item in place (unless there is one) and restarts into it as the application does; a run that
// finds nothing newer notes that and ends.
//
//   update_probe <notes file> <application id> <manifest address> <public key> <CA file> <port>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "app/command_error.h"
#include "app/update.h"
#include "base/rt/clock.h"
#include "base/rt/runtime.h"
#include "platform/login_item.h"
#include "platform/updater.h"
#include "shell/application.h"
#include "shell/main_thread.h"

namespace {

std::string argument(char** argv, int i) { return argv[i]; }

void note(const std::string& file, const std::string& line) {
  // Opens, appends and closes on each call, so a line is written out before a restart replaces the
  // process, and the restarted program adds to the same file.
  std::ofstream(file, std::ios::app) << line << "\n";
}

// Nothing records and no window shows: the application's host with those answers.
class ProbeHost final : public update::Host {
 public:
  // The application and runtime are held by reference and must outlive the host; main owns both.
  ProbeHost(shell::Application& app, base::rt::Runtime& rt, platform::UpdaterSettings settings)
      : app_(app), rt_(rt), settings_(std::move(settings)) {}

  void with_activity(const std::function<void(Held&)>& fn) override {
    // The callback runs with the mutex held. A std::mutex cannot be locked twice by one thread, so
    // the callback must not call with_activity or with_status.
    std::lock_guard lock(mutex_);
    Held held{false, updating_, status_};
    fn(held);
  }
  void with_status(const std::function<void(update::UpdateStatus&)>& fn) override {
    std::lock_guard lock(mutex_);
    fn(status_);
  }
  bool recording_or_stopping() override { return false; }
  void emit_state() override {}
  void refresh_tray() override {}
  void show_update_window() override {}
  std::optional<bool> any_window_visible() override { return false; }
  bool post_to_main(std::function<void()> job) override {
    shell::post_to_main(std::move(job));
    return true;
  }
  void restart() override { app_.restart(); }
  void spawn(std::function<boost::asio::awaitable<void>()> task) override { rt_.spawn(std::move(task)); }
  // Read from the installed bundle at each call, so after an install it gives the new version
  // while running_version keeps the compiled-in one.
  std::optional<std::string> disk_version() override {
    auto bundle = platform::installed_bundle();
    return bundle ? platform::bundle_version(*bundle) : std::nullopt;
  }
  std::string running_version() override { return PROBE_VERSION; }
  std::expected<std::unique_ptr<update::SelfUpdater>, std::string> make_updater() override {
    // The settings are kept, not moved out, so another updater can be made later.
    auto updater = platform::Updater::create(settings_);
    if (!updater) return std::unexpected(std::string(platform::to_text(updater.error())));
    return app::wrap_updater(std::move(*updater));
  }

 private:
  shell::Application& app_;
  base::rt::Runtime& rt_;
  platform::UpdaterSettings settings_;
  std::mutex mutex_;
  bool updating_ = false;
  update::UpdateStatus status_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  const auto& program = platform::running_executable();
  const std::string notes = argument(argv, 1);
  auto bundle = platform::installed_bundle();
  note(notes, std::string("current_version=") + PROBE_VERSION);
  if (!bundle || !program) return 3;

  platform::UpdaterSettings settings;
  settings.endpoint = argument(argv, 3);
  settings.pubkey = argument(argv, 4);
  settings.running_version = PROBE_VERSION;
  settings.bundle = *bundle;
  settings.executable_name = program->filename().string();
  std::ifstream ca(argument(argv, 5));
  std::ostringstream pem;
  pem << ca.rdbuf();
  settings.client.extra_ca_pem = pem.str();
  settings.client.connect_to = {{.host = "suite.test",
                                 .address = "127.0.0.1",
                                 .port = static_cast<std::uint16_t>(std::stoi(argument(argv, 6)))}};

  shell::Application::Options options;
  options.app_id = argument(argv, 2);
  options.argv = argv;
  auto app = shell::Application::create(std::move(options));
  auto registration = app->register_instance();
  if (!registration || *registration != shell::Application::Registration::Primary) return 4;

  base::rt::Runtime rt;
  app->set_runtime(&rt);
  auto cycle = std::make_shared<update::Cycle>(
      std::make_shared<ProbeHost>(*app, rt, std::move(settings)), base::rt::system_clock());
  shell::Application* a = app.get();
  rt.spawn([cycle, a, notes]() -> boost::asio::awaitable<void> {
    auto code = co_await cycle->install_update(update::UpdateTrigger::Manual);
    note(notes, "check=" + std::string(code ? app::CommandError::from(*code).wire_text() : "ok"));
    shell::post_to_main([cycle, a, notes] {
      // Between the swap of the bundle and the restart, as a user could.
      if (auto entry = platform::login_item::entry_path(); entry && !std::filesystem::exists(*entry))
        platform::login_item::toggle();
      auto refused = cycle->restart_if_ready(update::Restart::Manual);
      note(notes,
           "restart=" + std::string(refused ? app::CommandError::from(*refused).wire_text() : "yes"));
      if (refused) a->request_exit(0);
    });
  });
  int status = app->run();
  rt.shutdown();
  if (app->restart_requested()) {
    app->exec_restart(*program);
    return 5;
  }
  return status;
}
