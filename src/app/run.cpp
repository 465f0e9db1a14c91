#include "app/run.h"

#include <cstdio>

#include <fmt/format.h>

#include "app/setup.h"
#include "app/startup.h"
#include "base/rt/runtime.h"
#include "platform/updater.h"
#include "shell/application.h"
#include "shell/context.h"
#include "shell/paths.h"

namespace app {

namespace {

constexpr int kFailureStatus = 101;
constexpr std::size_t kContextStack = 8u << 20;

int fatal(const std::string& error) {
  std::fputs(fmt::format("démarrage de Morvelin: {}\n", error).c_str(), stderr);
  return kFailureStatus;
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
    std::fputs(fmt::format("le contexte généré a échoué à sa création : {}\n", context.error())
                   .c_str(),
               stderr);
    return kFailureStatus;
  }

  // The application shell with its defaults and the context's files and policy. The local web
  // UI keeps its own website data (its two preferences) in the shell's data folder.
  shell::Application::Options options;
  options.argv = argv;
  options.assets = context->assets;
  options.content_security_policy = context->content_security_policy;
  if (auto dir = shell::app_data_dir()) options.local_data_dir = *dir / "webview";
  auto app = shell::Application::create(std::move(options));
  shell::Application& a = *app;

  // The single-instance guard's callback, then the window-event handler. The opener is
  // shell::open_url, which needs no registration; the commands are registered by the set-up
  // hook, with the shared state they use.
  a.on_second_launch([&a] { on_second_launch(a); });
  a.on_window_event([&a](shell::Window& w, shell::WindowEvent& e) { on_window_event(a, w, e); });

  // Building: the single-instance guard first (a second launch ends here), then the runtime
  // and the set-up hook.
  auto registration = a.register_instance();
  if (!registration) return fatal(registration.error().text());
  if (*registration == shell::Application::Registration::handed_over) return 0;

  base::rt::Runtime runtime;
  a.set_runtime(&runtime);
  if (auto ok = setup(a); !ok) return fatal(ok.error());

  int status = a.run([&a](shell::RunEvent& e) { on_run_event(a, e); });
  // Background tasks end first; a restart (after an update) then starts the new program in
  // place of this one.
  runtime.shutdown();
  if (a.restart_requested()) {
    if (program) a.exec_restart(*program);
    a.exec_restart();
  }
  return status;
}

}  // namespace app
