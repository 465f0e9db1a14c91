#include "app/run.h"

#include <cstdio>

#include <fmt/format.h>

#include "app/product_shell.h"
#include "app/recording.h"
#include "app/setup.h"
#include "app/shell_desktop.h"
#include "app/startup.h"
#include "app/suite_app.h"
#include "app/tray_shell.h"
#include "app/update.h"
#include "base/rt/clock.h"
#include "base/rt/runtime.h"
#include "base/url/url.h"
#include "config/config.h"
#include "platform/credential_store.h"
#include "platform/drive_keychain.h"
#include "platform/pulse_capture.h"
#include "platform/updater.h"
#include "portal/sign_in.h"
#include "shell/application.h"
#include "shell/context.h"
#include "shell/paths.h"
#include "upload/client.h"

namespace app {

namespace {

constexpr int kFailureStatus = 101;
constexpr std::size_t kContextStack = 8u << 20;

int fatal(const std::string& error) {
  std::fputs(fmt::format("démarrage de Morvelin: {}\n", error).c_str(), stderr);
  return kFailureStatus;
}

// The shared client of the Lorvek web application.
std::expected<base::http::Client, std::string> lorvek_http_client() {
  auto client = upload::http_client();
  if (!client) return std::unexpected(client.error().text());
  return std::move(*client);
}

// The real implementations the application runs on, every one of them made here: the shell's
// desktop, the user's folders, the Secret Service's items, the Lorvek client, PulseAudio and
// the AAC encoder, the system clock, the product views on the shell, the start at login and
// the self-updater. Fails with the text start-up ends with.
std::expected<AppParts, std::string> real_parts(
    shell::Application& app, base::rt::Runtime& runtime,
    const std::expected<std::filesystem::path, shell::ShellError>& app_data) {
  auto user_data = shell::user_data_dir();
  if (!user_data) return std::unexpected(user_data.error().text());
  auto lorvek = base::url::Url::parse(config::LORVEK_BASE);
  if (!lorvek) return std::unexpected(std::string("adresse de Lorvek valide"));

  base::rt::Clock& clock = base::rt::system_clock();
  auto desktop = std::make_shared<ShellDesktop>(app);
  auto storage_keychain = std::make_shared<platform::DriveKeychain>();
  std::optional<std::filesystem::path> app_folder;
  if (app_data) app_folder = *app_data;

  AppParts parts{
      .inner =
          {
              .app = &app,
              .desktop = desktop,
              .user_data_dir = *user_data,
              .store = std::make_shared<platform::KeyringStore>(),
              .make_http = lorvek_http_client,
              .lorvek_base = std::move(*lorvek),
              .permissions = platform::capture_permissions,
              .run_blocking =
                  [&runtime](std::move_only_function<void()> job) {
                    runtime.post_blocking(std::move(job));
                  },
          },
      .recorder = platform_recorder_parts(),
      .suite = {},
      .tray =
          {
              .login_item = platform_login_item(),
              .suite_session = keychain_suite_session(),
              .storage_keychain = storage_keychain,
              .data_dir = app_folder ? std::expected<std::filesystem::path, std::string>(*app_folder)
                                     : std::unexpected(app_data.error().text()),
          },
      .update = platform_update_parts(),
      .clock = &clock,
  };
  parts.suite.portal.refresh_store =
      std::make_shared<platform::CredentialItem>(portal::kRefreshService, portal::kRefreshAccount);
  parts.suite.portal.clock = &clock;
  parts.suite.data_dir = app_folder;
  drive::Services& storage = parts.suite.storage.emplace();
  storage.keychain = storage_keychain;
  storage.clock = &clock;
  parts.suite.clock = &clock;
  parts.suite.product_shell = std::make_unique<ProductShell>(app, desktop);
  return parts;
}

}  // namespace

int run(int, char** argv) {
  // The program's own path, read before an update can swap its folder: a restart starts the
  // program that is installed there then.
  const auto& program = platform::running_executable();

  // The built-in context (settings and the embedded web UI), made on a thread of its own with a
  // large stack.
  std::expected<shell::Context, std::string> context = std::unexpected(std::string());
  if (!shell::run_on_thread_with_stack(kContextStack, [&] { context = shell::make_context(); })) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return kFailureStatus;
  }
  if (!context) {
    std::fputs(fmt::format("le contexte généré a échoué à sa création : {}\n", context.error()).c_str(),
               stderr);
    return kFailureStatus;
  }

  // The application shell with its defaults and the context's files and policy. The local web
  // UI keeps its own website data (its two preferences) in the shell's data folder.
  const auto app_data = shell::app_data_dir();
  shell::Application::Options options;
  options.argv = argv;
  options.assets = context->assets;
  options.content_security_policy = context->content_security_policy;
  if (app_data) options.local_data_dir = *app_data / "webview";
  auto app = shell::Application::create(std::move(options));
  shell::Application& a = *app;

  // The single-instance guard's callback, then the window-event handler. The opener is
  // shell::open_url (through the desktop), which needs no registration; the commands are
  // registered by the set-up hook, with the shared state they use.
  a.on_second_launch([&a] { on_second_launch(a); });
  a.on_window_event([&a](shell::Window& w, shell::WindowEvent& e) { on_window_event(a, w, e); });

  // Building: the single-instance guard first (a second launch ends here), then the runtime,
  // the real parts and the set-up hook over them.
  auto registration = a.register_instance();
  if (!registration) return fatal(registration.error().text());
  if (*registration == shell::Application::Registration::HandedOver) return 0;

  base::rt::Runtime runtime;
  a.set_runtime(&runtime);
  auto parts = real_parts(a, runtime, app_data);
  if (!parts) return fatal(parts.error());
  if (auto ok = setup(a, std::move(*parts)); !ok) return fatal(ok.error());

  int status = a.run([&a](shell::RunEvent& e) { on_run_event(a, e); });
  // Background tasks end first, the tray's ticker before the tasks its ticks start; a restart
  // (after an update) then starts the new program in place of this one.
  stop_tray_ticker(a);
  runtime.shutdown();
  if (a.restart_requested()) {
    if (program) a.exec_restart(*program);
    a.exec_restart();
  }
  return status;
}

}  // namespace app
