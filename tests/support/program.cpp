/*
 * Gives each program under test a throwaway home and controls its process through shell_test. The
 * constructor creates the home and the environment built on it, which every launch then passes on.
 * start() keeps the process it launches for stop() and the destructor, while launch() leaves its
 * process to the caller.
 */
#include "support/program.h"
#include "support/files.h"

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void ProgramSession::SetUp() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied before the session starts, since later changes to the environment can invalidate the
  // pointer from getenv.
  const std::string kept = bus != nullptr ? bus : "";
  session_ = shell_test::Session::start();
  if (bus_ == Bus::Inherited) ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
}

void ProgramSession::TearDown() { session_.reset(); }

Program::Program(fs::path binary, std::string_view stem) : binary_(std::move(binary)) {
  auto pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so afterwards `pattern` holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), pattern);
  home_ = pattern;
  env_ = {{"HOME", home_.string()},
          {"XDG_DATA_HOME", data_dir().string()},
          {"XDG_CONFIG_HOME", config_dir().string()},
          {"XDG_CACHE_HOME", (home_ / "cache").string()},
          {"XDG_RUNTIME_DIR", ""},
          {"LORVEK_TEST_PAGE", ""}};
}

Program::~Program() {
  process_.reset();  // killed if still running, before its home goes
  std::error_code ec;
  fs::remove_all(home_, ec);
}

shell_test::Process& Program::start(const std::vector<std::string>& arguments) {
  // On a repeated start, the new process is spawned before the assignment destroys the previous
  // Process object.
  process_ = launch(arguments, log());
  return *process_;
}

unsigned long Program::start_main(std::chrono::milliseconds timeout) {
  start();
  shell_test::X x;
  unsigned long window = x.wait_for_window(process_->pid(), std::string(kMainTitle), timeout);
  // `timeout` bounds only the wait above; becoming viewable has its own 30 s, so the defaults
  // allow about 60 s together.
  if (window == 0 || !x.wait_viewable(window, true, 30s)) return 0;
  return window;
}

std::unique_ptr<shell_test::Process> Program::launch(const std::vector<std::string>& arguments,
                                                     const fs::path& log) const {
  std::vector<std::string> argv{binary_.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return shell_test::Process::spawn(argv, env_, log);
}

std::optional<int> Program::stop(std::chrono::milliseconds timeout) {
  if (!process_) return std::nullopt;
  process_->signal(SIGTERM);
  return process_->wait(timeout);
}

std::string Program::log_text() const { return read_text(log()); }

std::optional<int> Program::frame_of(shell_test::X& x, unsigned long main) {
  int wx, wy, w, h;
  if (!x.geometry(main, wx, wy, w, h)) return std::nullopt;
  // Half the surplus width, one side's share: 1232 gives 26, and anything narrower than 1180 gives
  // 0.
  return std::max(0, (w - 1180) / 2);
}

}  // namespace test_support
