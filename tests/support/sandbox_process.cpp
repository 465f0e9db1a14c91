/*
 * Runs the sandbox program as a child process and serves tests from the files in its state folder.
 * The constructor locks the folder, spawns the child with its output going to a log, and polls
 * that log. fetch() and client_options() read the folder afresh at each call, so they are meant
 * for after ready() holds. stop() ends the child before it gives up the lock.
 */
#include "support/sandbox_process.h"
#include "support/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SandboxProcess::SandboxProcess(fs::path exe, fs::path dir, std::vector<std::string> arguments)
    : dir_(std::move(dir)),
      log_(fs::temp_directory_path() /
           ("sandbox-" + std::to_string(::getpid()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log")) {
  fs::create_directories(dir_);
  // Close-on-exec keeps the child from inheriting the descriptor: an flock lasts while any copy of
  // it is open, so an inherited one could outlive the close in stop().
  lock_ = ::open((dir_ / "test.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_ >= 0) (void)::flock(lock_, LOCK_EX);
  std::vector<std::string> argv{exe.string(), "--dir", dir_.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process_ = shell_test::Process::spawn(argv, {}, log_);
  for (int i = 0; i < 1200 && !ready() && process_->running(); ++i) std::this_thread::sleep_for(50ms);
}

SandboxProcess::~SandboxProcess() {
  stop();
  std::error_code ec;
  fs::remove(log_, ec);
}

bool SandboxProcess::ready() const { return output().find("sandbox ready") != std::string::npos; }

std::string SandboxProcess::output() const { return read_text(log_); }

std::optional<int> SandboxProcess::stop() {
  std::optional<int> status;
  if (process_) {
    process_->signal(SIGTERM);
    status = process_->wait(10s);
    process_.reset();
  }
  // Setting -1 lets stop() run again, as the destructor does after a test's own call, without
  // closing a descriptor twice.
  if (lock_ >= 0) {
    ::close(lock_);
    lock_ = -1;
  }
  return status;
}

bool SandboxProcess::fetch(const std::string& url, const std::filesystem::path& out) const {
  const std::string command = "curl -sSf --proxy \"$(cat '" + (dir_ / "proxy").string() +
                              "')\" --cacert '" + (dir_ / "ca.pem").string() + "' -o '" + out.string() +
                              "' '" + url + "'";
  return std::system(command.c_str()) == 0;
}

base::http::ClientOptions SandboxProcess::client_options() const {
  base::http::ClientOptions options;
  options.extra_ca_pem = read_text(dir_ / "ca.pem");
  options.total_timeout = 10s;
  std::istringstream lines(read_text(dir_ / "hosts"));
  std::string host;
  unsigned port = 0;
  while (lines >> host >> port)
    options.connect_to.push_back({host, "127.0.0.1", static_cast<std::uint16_t>(port)});
  return options;
}

}  // namespace test_support
