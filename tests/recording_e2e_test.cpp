// Recording from the window, end to end: the real program of the sandbox build on its real page,
// under a private X server, inside a private session with its own Secret Service, with its own
// PulseAudio server playing one tone to the speakers and another to the microphone, and with the
// sandbox of the suite's services (tools/sandbox) answering on loopback. The user signs in to the
// suite through a stand-in browser that approves the sandbox's sign-in form, opens the record
// page, types a title, ticks the consent and clicks Record, all with real X input; the window is
// read back from screenshots (kept under build/artifacts/recording/) and the recording's folder
// from disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/crypto/sha256.h"
#include "config/config.h"
#include "journal/journal.h"
#include "segment/check.h"
#include "shell_display.h"
#include "support/files.h"
#include "support/keyring_session.h"
#include "support/program.h"
#include "support/sandbox_window.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell_test::Image;
using shell_test::X;

constexpr const char* kTitle = "Point hebdo 26";

// Places on the page, in window coordinates (the window is 1190 x 770 on the 1280 x 800 screen),
// besides those of test_support::SandboxWindowTest.
using test_support::Spot;
constexpr Spot kClock{555, 425};  // the elapsed time: a box from here
constexpr int kClockWidth = 140, kClockHeight = 28;

using test_support::read_text;

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path artifact(const std::string& name) {
  fs::path dir = fs::path(LORVEK_SOURCE_DIR) / "build" / "artifacts" / "recording";
  fs::create_directories(dir);
  return dir / name;
}

// The program uses the keyring session's bus that main() runs the tests in (the private
// server's own bus stays idle).
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new test_support::ProgramSession(test_support::ProgramSession::Bus::Inherited));

// The program's default browser: a script that approves the sandbox's sign-in form (through its
// proxy, trusting its authority) and follows the redirects to the program's loopback address.
// The program gives it either the address or a private page that forwards to it.
void install_browser(const test_support::Program& program, const fs::path& sandbox_dir,
                     const fs::path& browser_log) {
  fs::create_directories(program.data_dir() / "applications");
  fs::create_directories(program.config_dir());
  const fs::path script = program.home() / "browser";
  std::ofstream(script)
      << "#!/bin/sh\n"
         "url=\"$1\"\n"
         "case \"$url\" in\n"
         "  /*|file://*) url=$(sed -n 's/.*http-equiv=\"refresh\" "
         "content=\"0;url=\\([^\"]*\\)\".*/\\1/p' \"${url#file://}\" | sed 's/&amp;/\\&/g');;\n"
         "esac\n"
         "echo \"open $url\" >>'" +
             browser_log.string() +
             "'\n"
             "exec curl -sS -o /dev/null -w '%{http_code} %{url_effective}\\n' -d '' -L"
             " --proxy \"$(cat '" +
             (sandbox_dir / "proxy").string() +
             "')\" --noproxy 127.0.0.1"
             " --cacert '" +
             (sandbox_dir / "ca.pem").string() + "' \"$url\" >>'" + browser_log.string() + "' 2>&1\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(program.data_dir() / "applications" / "test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\nNoDisplay=true\n";
  std::ofstream(program.config_dir() / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
         "x-scheme-handler/https=test-browser.desktop\ntext/html=test-browser.desktop\n";
}

bool same_box(const Image& a, const Image& b, Spot at, int w, int h) {
  for (int y = at.y; y < at.y + h; ++y)
    for (int x = at.x; x < at.x + w; ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

class RecordingE2E : public test_support::SandboxWindowTest {
 protected:
  RecordingE2E() : SandboxWindowTest("recording-e2e", 90) {
    install_browser(program_, sandbox_.dir(), browser_log());
  }

  // The window's capture, also kept as an artefact.
  Image shot(const std::string& name) {
    Image image = x_.capture(win_);
    image.save_png(artifact(name + ".png"));
    return image;
  }

  // Starts the program, signs in to the suite through the welcome section and opens the
  // record page, whose idle capture it returns.
  std::optional<Image> open_record_page() {
    if (!show_window()) return std::nullopt;
    // The page's start-up and the suite's first answer: the welcome's sign-in button shows.
    if (!wait_drawn(kLoginBox, kLoginBoxWidth, kLoginBoxHeight, 60s)) return std::nullopt;
    const Image welcome = shot("1-welcome");
    click(kSuiteLogin);
    // Signed in: the sidebar gains its rows and the identity menu.
    if (!wait_not(kAvatar, welcome.pixel(kAvatar.x, kAvatar.y), 30s)) return std::nullopt;
    shot("2-signed-in");
    click(kRecordLink);
    return wait_record_page() ? std::optional(shot("3-record-page")) : std::nullopt;
  }

  // Types the title, ticks the consent and clicks Record.
  void start_recording() {
    // With the title and the consent, Record turns from its disabled colour.
    EXPECT_TRUE(arm_record(kTitle, 30s)) << "Record stayed disabled";
    shot("4-ready");
    click(kRecord);
  }

  // The one recording folder's journal.
  std::optional<journal::Journal> the_recording() {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(recordings(), ec)) folders.push_back(e.path());
    EXPECT_EQ(folders.size(), 1u) << recordings();
    if (folders.size() != 1) return std::nullopt;
    auto j = journal::Journal::load(folders[0]);
    EXPECT_TRUE(j.has_value()) << (j ? "" : j.error().text());
    if (!j) return std::nullopt;
    return std::move(*j);
  }

  // Every segment of the journal is on disk, as the journal says, and passes the checker.
  void expect_checked_segments(const journal::Journal& j) {
    for (const auto& s : j.record.segments) {
      SCOPED_TRACE(s.index);
      auto bytes = read_bytes(j.segment_path(s.index));
      EXPECT_EQ(bytes.size(), s.bytes);
      EXPECT_EQ(base::crypto::sha256_hex(bytes), s.sha256);
      auto track = segment::check::parse_aac_mp4(bytes);
      ASSERT_TRUE(track.has_value()) << track.error().text();
      EXPECT_EQ(track->channels, 2);
      EXPECT_EQ(track->sample_rate, 48000u);
    }
  }
};

TEST_F(RecordingE2E, the_record_page_records_65_s_into_two_checked_segments_that_are_uploaded) {
  auto idle = open_record_page();
  ASSERT_TRUE(idle) << "no record page";
  const std::uint32_t track = idle->pixel(kMicMeter.x, kMicMeter.y);
  ASSERT_EQ(idle->pixel(kSystemMeter.x, kSystemMeter.y), track);

  start_recording();
  // Both meters fill from the left while the tones play, and the clock runs. The sound flows
  // from the first fill on: the 65 s count from there.
  EXPECT_TRUE(wait_not(kMicMeter, track, 30s));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_not(kSystemMeter, track, 30s));
  const Image early = shot("5-recording");
  EXPECT_TRUE(wait_capture(
      [&](const Image& i) { return !same_box(early, i, kClock, kClockWidth, kClockHeight); }, 30s))
      << "the clock stood still";
  const Image later = shot("6-recording-later");
  const std::uint32_t fill = later.pixel(kMicMeter.x, kMicMeter.y);
  EXPECT_NE(fill, track);
  EXPECT_EQ(later.pixel(kSystemMeter.x, kSystemMeter.y), fill);

  // The first segment is on disk once its minute is over, as the journal says (looked for until
  // just before the stop).
  const auto first_written = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(recordings(), ec)) {
      auto j = journal::Journal::load(e.path());
      if (j && !j->record.segments.empty()) return true;
    }
    return false;
  };
  std::this_thread::sleep_until(started + 60s);
  while (!first_written() && std::chrono::steady_clock::now() < started + 64500ms)
    std::this_thread::sleep_for(100ms);
  auto during = the_recording();
  ASSERT_TRUE(during);
  EXPECT_EQ(during->record.title, kTitle);
  EXPECT_EQ(during->record.consent.mode, "remote_informed");
  EXPECT_EQ(during->record.consent.confirmed_at, during->record.started_at);
  EXPECT_EQ(during->record.organization_id, std::optional<std::string>("org-1"));
  ASSERT_GE(during->record.segments.size(), 1u);
  EXPECT_NEAR(static_cast<double>(during->record.segments[0].duration_ms), 60000, 30);
  expect_checked_segments(*during);
  const std::string first_sha = during->record.segments[0].sha256;

  std::this_thread::sleep_until(started + 65s);
  click(kRecord);
  // Stopped: the meters are empty again, and the upload line ends on "sent" with its dot in
  // the meters' colour.
  EXPECT_TRUE(x_.wait_pixel(win_, kMicMeter.x, kMicMeter.y, track, 30s));
  EXPECT_TRUE(x_.wait_pixel(win_, kSentDot.x, kSentDot.y, fill, 90s)) << "the upload line never ended";
  shot("7-sent");

  // The recording web application holds the finalised recording and its two segments, which
  // pass the checker: one minute, then the rest.
  const fs::path page = program_.home() / "received.html";
  ASSERT_TRUE(sandbox_.fetch(std::string(config::LORVEK_BASE) + "/sandbox/recordings", page));
  const std::string received = read_text(page);
  // The length it was finalised with, in whole seconds: the 65 s and what the stop took to
  // reach the recorder.
  const std::string finalized = "<span class=\"status\">finalized</span>, 2 segment(s) received, ";
  const auto listed_at = received.find(finalized);
  ASSERT_NE(listed_at, std::string::npos) << received;
  const int listed_s = std::atoi(received.c_str() + listed_at + finalized.size());
  EXPECT_GE(listed_s, 65) << received;
  EXPECT_LE(listed_s, 67) << received;
  double received_s = 0;
  std::vector<std::string> segments;
  for (auto at = received.find("src=\""); at != std::string::npos; at = received.find("src=\"", at + 1))
    segments.push_back(received.substr(at + 5, received.find('"', at + 5) - at - 5));
  ASSERT_EQ(segments.size(), 2u) << received;
  const double expected_s[] = {60, 5};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(segments[i]);
    const fs::path file = program_.home() / ("received-" + std::to_string(i) + ".m4a");
    ASSERT_TRUE(sandbox_.fetch(std::string(config::LORVEK_BASE) + segments[i], file));
    auto bytes = read_bytes(file);
    if (i == 0) {
      EXPECT_EQ(base::crypto::sha256_hex(bytes), first_sha);
    }
    auto checked = segment::check::parse_aac_mp4(bytes);
    ASSERT_TRUE(checked.has_value()) << checked.error().text();
    EXPECT_EQ(checked->channels, 2);
    EXPECT_EQ(checked->sample_rate, 48000u);
    EXPECT_NEAR(static_cast<double>(checked->duration) / checked->timescale, expected_s[i],
                i == 0 ? 0.1 : 3);
    received_s += static_cast<double>(checked->duration) / checked->timescale;
  }
  EXPECT_NEAR(received_s, listed_s + 0.5, 0.6) << "the length finalised is not the segments'";

  ASSERT_EQ(program_.stop(30s), 0);
  // Finalised, the recording keeps no audio on this machine.
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(recordings(), ec))
    EXPECT_NE(e.path().extension(), ".m4a") << e.path();
}

TEST_F(RecordingE2E, quitting_during_a_recording_writes_its_last_segment_before_the_program_ends) {
  auto idle = open_record_page();
  ASSERT_TRUE(idle) << "no record page";
  start_recording();
  EXPECT_TRUE(wait_not(kMicMeter, idle->pixel(kMicMeter.x, kMicMeter.y), 30s));
  std::this_thread::sleep_for(5s);  // what the recording lasts, not a wait for something

  ASSERT_EQ(program_.stop(30s), 0);

  auto j = the_recording();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->record.title, kTitle);
  EXPECT_TRUE(j->record.capture_finished);
  ASSERT_EQ(j->record.segments.size(), 1u);
  EXPECT_NEAR(static_cast<double>(j->record.segments[0].duration_ms), 5000, 3000);
  expect_checked_segments(*j);
}

}  // namespace

int main(int argc, char** argv) { return test_support::run_tests_in_keyring_session(argc, argv); }
