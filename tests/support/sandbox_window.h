// The ground of the end-to-end tests that drive the real program of the sandbox build against the
// sandbox of the suite's services: the sandbox on the folder that build reads, a private
// PulseAudio server playing one tone to the speakers and another to the microphone, the program
// in a home of its own, the X display and real XTest input, and the window `main` once shown.
// A failed test prints the program's log and the stand-in browser's.
//
//   class MyE2E : public test_support::SandboxWindowTest {
//    protected:
//     MyE2E() : SandboxWindowTest("my-e2e", /*tone_seconds=*/90) { /* install a browser */ }
//   };
//   TEST_F(MyE2E, ...) { ASSERT_TRUE(show_window()); click({625, 326}); }
//
// The including test target defines LORVEK_APP_BINARY and LORVEK_SANDBOX_EXE.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "recorder_pulse_server.h"
#include "shell_display.h"
#include "support/files.h"
#include "support/program.h"
#include "support/sandbox_process.h"
#include "support/x_input.h"

namespace test_support {

// A place in the window, in window coordinates.
struct Spot {
  int x, y;
};

class SandboxWindowTest : public ::testing::Test {
 protected:
  // The tones play for `tone_seconds`: longer than what the test records, with its start-up.
  SandboxWindowTest(std::string_view stem, int tone_seconds)
      : program_(LORVEK_APP_BINARY, stem), tone_seconds_(tone_seconds) {}

  void SetUp() override {
    ASSERT_TRUE(sandbox_.ready()) << sandbox_.output();
    ASSERT_TRUE(input_.ok());
    ASSERT_TRUE(pa_.ok()) << pa_.problem();
    pa_.play("speakers", kSystemHz, tone_seconds_);
    pa_.play("micfeed", kMicHz, tone_seconds_);
  }

  void TearDown() override {
    if (HasFailure())
      std::cerr << "program log:\n" << program_.log_text() << "\nbrowser:\n" << browser_text() << "\n";
  }

  // Starts the program and waits for its window `main`; false if it did not show.
  bool show_window() {
    win_ = program_.start_main();
    if (win_ == 0) return false;
    int w = 0, h = 0;
    x_.geometry(win_, wx_, wy_, w, h);
    return true;
  }

  void click(Spot s) { input_.click(wx_ + s.x, wy_ + s.y); }

  // Waits until the pixel at `s` of the window is not `rgb`.
  bool wait_not(Spot s, std::uint32_t rgb, std::chrono::milliseconds timeout) {
    return x_.wait_pixel_not(win_, s.x, s.y, rgb, timeout);
  }

  // Captures the window until `done` accepts a capture, which it returns; nullopt once `timeout`
  // has passed.
  template <class F>
  std::optional<shell_test::Image> wait_capture(F done, std::chrono::milliseconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end;) {
      shell_test::Image image = x_.capture(win_);
      if (image.width > 0 && done(image)) return image;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  // Waits until the box of `w` x `h` at `at` shows more than one colour and looks the same in two
  // captures 200 ms apart: what the page draws there has come and stopped moving.
  std::optional<shell_test::Image> wait_drawn(Spot at, int w, int h, std::chrono::milliseconds timeout) {
    std::vector<std::uint32_t> last;
    for (auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end;) {
      shell_test::Image image = x_.capture(win_);
      if (image.width > 0) {
        std::vector<std::uint32_t> box;
        for (int y = at.y; y < at.y + h; ++y)
          for (int x = at.x; x < at.x + w; ++x) box.push_back(image.pixel(x, y));
        const bool drawn = std::any_of(box.begin(), box.end(), [&](auto p) { return p != box[0]; });
        if (drawn && box == last) return image;
        last = std::move(box);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
  }

  // Waits until the record page shows: both meters' empty tracks, alike and unlike the page
  // between them (within 30 s), and its controls drawn (within 30 s more).
  bool wait_record_page() {
    auto tracks = [](const shell_test::Image& i) {
      const std::uint32_t mic = i.pixel(kMicMeter.x, kMicMeter.y);
      return mic == i.pixel(kSystemMeter.x, kSystemMeter.y) &&
             mic != i.pixel(kBetweenMeters.x, kBetweenMeters.y);
    };
    return wait_capture(tracks, std::chrono::seconds(30)) &&
           wait_drawn(kRecordBox, kRecordBoxWidth, kRecordBoxHeight, std::chrono::seconds(30));
  }

  // On the record page, types `title` and ticks the consent; true once Record has turned from its
  // disabled colour, as the two make it do, within `timeout`.
  bool arm_record(std::string_view title, std::chrono::milliseconds timeout) {
    click(kTitleField);
    input_.type(title);
    const std::uint32_t disabled = x_.capture(win_).pixel(kRecordFace.x, kRecordFace.y);
    click(kConsent);
    return wait_not(kRecordFace, disabled, timeout);
  }

  std::filesystem::path recordings() const {
    return program_.data_dir() / "com.morvelin.lorvek" / "recordings";
  }
  // Where the stand-in browser writes what it opened and what it got.
  std::filesystem::path browser_log() const { return program_.home() / "browser.log"; }
  std::string browser_text() const { return read_text(browser_log()); }

  // Places on the pages, in window coordinates (the window is 1190 x 770 on the 1280 x 800 screen).
  static constexpr Spot kLoginBox{520, 300};  // the welcome's sign-in button: a box from here
  static constexpr int kLoginBoxWidth = 215, kLoginBoxHeight = 55;
  static constexpr Spot kSuiteLogin{625, 326};  // "Sign in" of the welcome section
  static constexpr Spot kAvatar{36, 733};       // the identity menu's initials, once signed in
  static constexpr Spot kRecordLink{35, 682};   // the sidebar's record row
  // The record page.
  static constexpr Spot kRecord{626, 379};
  static constexpr Spot kSentDot{336, 598};  // the dot before "sent" on the upload line
  static constexpr Spot kTitleField{626, 265};
  static constexpr Spot kConsent{352, 311};
  static constexpr Spot kRecordFace{535, 395};  // the Record button, left of its label
  static constexpr Spot kMicMeter{345, 505};    // the left end of each meter's track
  static constexpr Spot kSystemMeter{345, 550};
  static constexpr Spot kBetweenMeters{345, 520};
  static constexpr Spot kRecordBox{335, 345};  // the Record button, the clock and the meters
  static constexpr int kRecordBoxWidth = 585, kRecordBoxHeight = 215;

  static constexpr int kMicHz = 440;
  static constexpr int kSystemHz = 1000;

  // The sandbox on the folder that the sandbox build reads.
  SandboxProcess sandbox_{LORVEK_SANDBOX_EXE, std::string(config::build::SANDBOX_DIR)};
  recorder_tests::PulseServer pa_;
  Program program_;
  shell_test::X x_;
  XInput input_;
  unsigned long win_ = 0;
  int wx_ = 0, wy_ = 0;

 private:
  int tone_seconds_;
};

}  // namespace test_support
