// What the in-process tests of the shell share: a private session (display and session bus) with
// a home of its own for the whole test program, and running the main loop until a condition holds.
//
//   [[maybe_unused]] auto* const g_env =
//       ::testing::AddGlobalTestEnvironment(new shell_test::PrivateSession("my-test"));
//   ASSERT_TRUE(shell_test::pump_until([&] { return loaded; }));
//
// Header-only; the test links shell_display (for Session) and GTK, and Brotli's encoder where it
// calls brotli().
#pragma once

#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "shell_display.h"

namespace shell_test {

// The private home of the running test program, once its PrivateSession is set up.
inline std::filesystem::path& program_home() {
  static std::filesystem::path home;
  return home;
}

// Starts the session and a fresh home (HOME and the XDG data, config and cache folders) under a
// temporary folder named from `prefix`, one per test process since ctest runs the tests of one
// program side by side; both go when the program ends.
class PrivateSession : public ::testing::Environment {
 public:
  explicit PrivateSession(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    session_ = Session::start();
    auto tmpl = (std::filesystem::temp_directory_path() / (prefix_ + "-XXXXXX")).string();
    std::filesystem::path home = mkdtemp(tmpl.data());
    program_home() = home;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    std::filesystem::create_directories(home / "cache");
  }
  void TearDown() override {
    session_.reset();
    std::error_code ec;
    std::filesystem::remove_all(program_home(), ec);
  }

 private:
  std::string prefix_;
  std::unique_ptr<Session> session_;
};

// Runs this thread's main loop until `done` holds (true) or `timeout` passes (false).
template <class F>
bool pump_until(F done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

// `content` compressed as an entry of the asset table holds it.
inline std::string brotli(std::string_view content) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                        reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

}  // namespace shell_test
