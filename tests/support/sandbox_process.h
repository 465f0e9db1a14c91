// The sandbox of the suite's services (tools/sandbox) as a process of its own, the way
// scripts/run starts it: on a state folder, up to its "sandbox ready" line, and ended by SIGTERM.
// While it runs it holds a lock on the folder, so that tests running side by side on the one
// folder a sandbox build reads (config::build::SANDBOX_DIR) take turns.
//
//   test_support::SandboxProcess sandbox(LORVEK_SANDBOX_EXE, dir);
//   ASSERT_TRUE(sandbox.ready()) << sandbox.output();
//   auto client = base::http::Client::create(sandbox.client_options());
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http/client.h"
#include "shell_display.h"

namespace test_support {

class SandboxProcess {
 public:
  // Starts `exe --dir dir` followed by `arguments` and waits (at most 60 s) for its ready line.
  SandboxProcess(std::filesystem::path exe, std::filesystem::path dir,
                 std::vector<std::string> arguments = {});
  ~SandboxProcess();
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  bool ready() const;
  // What it wrote so far (standard output and error).
  std::string output() const;
  const std::filesystem::path& dir() const { return dir_; }

  // SIGTERM, then its exit status (or 128 + signal; nullopt if it did not end in 10 s). The
  // folder's lock goes with it.
  std::optional<int> stop();

  // Client options that trust the sandbox's authority alone and reach its published hosts.
  base::http::ClientOptions client_options() const;

  // Fetches `url` into `out` with curl, through the sandbox's proxy and trusting its authority
  // alone, as a browser set up for the sandbox would; false when it did not succeed.
  bool fetch(const std::string& url, const std::filesystem::path& out) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path log_;
  int lock_ = -1;
  std::unique_ptr<shell_test::Process> process_;
};

}  // namespace test_support
