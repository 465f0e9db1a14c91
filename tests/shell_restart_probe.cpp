// A small program for the restart test: registers its unique name, notes each run in a file
// (its run number, process id and registration), restarts itself once, then ends.
//
//   shell_restart_probe <notes file> <application id>
#include <unistd.h>

#include <fstream>
#include <string>

#include "shell/application.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int runs = 0;
  {
    std::ifstream in(argv[1]);
    std::string line;
    while (std::getline(in, line)) ++runs;
  }
  shell::Application::Options options;
  options.app_id = argv[2];
  options.argv = argv;
  auto app = shell::Application::create(std::move(options));
  auto registration = app->register_instance();
  {
    std::ofstream out(argv[1], std::ios::app);
    out << "run=" << runs << " pid=" << getpid() << " registration="
        << (!registration                                                ? "failed"
            : *registration == shell::Application::Registration::Primary ? "primary"
                                                                         : "handed_over")
        << "\n";
  }
  if (!registration || *registration != shell::Application::Registration::Primary) return 3;
  if (runs == 0)
    app->restart();
  else
    app->request_exit(0);
  int status = app->run();
  if (app->restart_requested()) app->exec_restart();
  return status;
}
