// The real program under test, started as its user starts it but in a home of its own: a fresh
// folder for HOME and the XDG data, config and cache folders (and no runtime folder), its output
// kept in a log in that home, a start that waits until its window `main` shows, and an end by
// SIGTERM as the session sends it. The home goes with the object, after the program.
//
//   [[maybe_unused]] auto* const g_env =
//       ::testing::AddGlobalTestEnvironment(new test_support::ProgramSession);
//   test_support::Program program(LORVEK_APP_BINARY, "my-e2e");
//   unsigned long main = program.start_main();   // 0 when it did not show
//   ASSERT_NE(main, 0u) << program.log_text();
//   EXPECT_EQ(program.stop(), 0);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_display.h"

namespace test_support {

// The private X server and session bus of a test program, for every program it starts. With
// Bus::Inherited the session bus that the test program already runs on (the keyring session's,
// support/keyring_session.h) stays the one its programs use.
class ProgramSession : public ::testing::Environment {
 public:
  enum class Bus { Private, Inherited };
  explicit ProgramSession(Bus bus = Bus::Private) : bus_(bus) {}
  void SetUp() override;
  void TearDown() override;

 private:
  Bus bus_;
  std::unique_ptr<shell_test::Session> session_;
};

class Program {
 public:
  // The title of the window `main`.
  static constexpr std::string_view kMainTitle = "Morvelin";

  // A program run from `binary` with a fresh home under the temporary folder, named from `stem`.
  Program(std::filesystem::path binary, std::string_view stem);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const { return home_ / "data"; }
  std::filesystem::path config_dir() const { return home_ / "config"; }

  // The variables given to the program on top of this process's own: the home's folders and,
  // unless set otherwise, no test page (the real UI). An empty value removes the variable.
  const std::map<std::string, std::string>& env() const { return env_; }
  void set_env(const std::string& name, std::string value) { env_[name] = std::move(value); }

  // Starts the program with `arguments`; its output goes to log().
  shell_test::Process& start(const std::vector<std::string>& arguments = {});
  // Starts it and waits until its window `main` is on screen; the window, or 0.
  unsigned long start_main(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The width of the frame that GTK draws around the content of the window `main` (1180 pixels
  // wide), from the window's size; none when its size cannot be read.
  static std::optional<int> frame_of(shell_test::X& x, unsigned long main);
  // One more process of the same program, with the same home and environment, logging to `log`
  // (a second launch, which hands over to the first).
  std::unique_ptr<shell_test::Process> launch(const std::vector<std::string>& arguments,
                                              const std::filesystem::path& log) const;

  // The process of the last start (start() before).
  shell_test::Process& process() { return *process_; }
  // SIGTERM, then its exit status, or nullopt if it has not ended in `timeout`.
  std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::filesystem::path log() const { return home_ / "program.log"; }
  std::string log_text() const;

 private:
  std::filesystem::path binary_;
  std::filesystem::path home_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<shell_test::Process> process_;
};

}  // namespace test_support
