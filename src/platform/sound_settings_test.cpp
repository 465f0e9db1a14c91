/*
 * Runs `open_sound_settings` against a made-up set of desktop entries and checks both its answer
 * and its effect. Each case builds a temporary XDG data folder, forks a child that looks only
 * there, and reads the answer from the child's exit code, 0 for true and 1 for false.
 */
#include "platform/sound_settings.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// GIO reads the desktop entries once per process, so each case runs in a child whose XDG data
// folders hold only what the case puts there.
int in_child(const fs::path& data_home, const std::function<int()>& body) {
  // The child leaves through _exit, so it neither returns into the test runner nor runs the
  // parent's exit handlers.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (data_home / "none").c_str(), 1);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct TempDir {
  TempDir() {
    char pattern[] = "/tmp/sound-settings-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

TEST(SoundSettings, starts_an_installed_sound_panel) {
  TempDir dir;
  const fs::path apps = dir.path / "applications";
  const fs::path started = dir.path / "started";
  fs::create_directories(apps);
  std::ofstream(apps / "pavucontrol.desktop")
      << "[Desktop Entry]\nType=Application\nName=Volume\nExec=/bin/sh -c 'touch " << started.string()
      << "'\n";

  EXPECT_EQ(in_child(dir.path, [] { return open_sound_settings() ? 0 : 1; }), 0);
  // The launch does not wait for the shell to finish, so the marker file is polled for about 2 s
  // (200 times 10 ms).
  for (int i = 0; i < 200 && !fs::exists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(started));
}

TEST(SoundSettings, is_false_without_a_launcher) {
  TempDir dir;
  EXPECT_EQ(in_child(dir.path, [] { return open_sound_settings() ? 0 : 1; }), 1);
}

}  // namespace
}  // namespace platform
