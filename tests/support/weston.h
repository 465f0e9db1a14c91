// A Wayland compositor for the end-to-end tests: weston with its headless back end, 1280 x 800,
// in a runtime folder of its own and with screenshots allowed (--debug), stopped and its folder
// removed with the object. A client reaches it through client_env(); the test sees it through
// screenshot().
//
//   if (!test_support::Weston::installed()) GTEST_SKIP() << "weston is not installed";
//   test_support::Weston weston;
//   ASSERT_TRUE(weston.up()) << weston.log_text();
//   for (const auto& [name, value] : weston.client_env()) program.set_env(name, value);
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell_display.h"

namespace test_support {

class Weston {
 public:
  // Whether weston and its screenshot tool are on PATH.
  static bool installed();

  // Starts weston and waits (at most 30 s) until its socket is there or it has ended.
  Weston();
  ~Weston();
  Weston(const Weston&) = delete;
  Weston& operator=(const Weston&) = delete;

  // Whether the socket came while weston ran.
  bool up() const { return up_; }
  std::filesystem::path run_dir() const { return dir_ / "run"; }
  const std::string& socket() const { return socket_; }
  // What weston wrote (standard output and error).
  std::string log_text() const;

  // What a GTK client needs to draw on this compositor alone: its runtime folder and socket, the
  // Wayland back end, and no X display (an empty value removes the variable, as with
  // shell_test::Process::spawn).
  std::map<std::string, std::string> client_env() const;

  // The whole output as the compositor shows it; an empty image when it could not be taken.
  shell_test::Image screenshot();

  // SIGTERM, then the exit status, or nullopt if weston has not ended in `timeout`.
  std::optional<int> stop(std::chrono::milliseconds timeout);

 private:
  std::filesystem::path dir_;
  std::string socket_;
  std::unique_ptr<shell_test::Process> process_;
  bool up_ = false;
};

}  // namespace test_support
