// Restart: the loop ends, the unique name is given up and the program starts again in place of
// this process, with the same arguments.
#include "shell/application.h"

#include <unistd.h>
#include <cerrno>

#include <glib.h>

#include "base/log/log.h"
#include "shell/main_thread.h"

namespace shell {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::shell::application");
  return log;
}

}  // namespace

void Application::restart() {
  post_to_main([this] {
    restart_ = true;
    request_exit(0);
  });
}

void Application::exec_restart(const std::filesystem::path& program) {
  // The new program must find the unique name free, or it would hand itself over to this one.
  release_name();
  char** argv = options_.argv;
  char* fallback[] = {const_cast<char*>("morvelin-desktop"), nullptr};
  if (argv == nullptr || argv[0] == nullptr) argv = fallback;
  execv(program.c_str(), argv);
  logger()->error("redémarrage impossible : {}", g_strerror(errno));
}

}  // namespace shell
