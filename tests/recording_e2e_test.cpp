// Recording from the window, end to end: the real program under a private X server, inside a
// private session with its own Secret Service holding the recorder's token, and with its own
// PulseAudio server playing one tone to the speakers and another to the microphone. The
// recorder's test page of tests/web/pages/ (which the test build opens in place of the UI)
// calls start_recording and stop_recording and follows "lorvek://recorder"; its squares say what
// held, and the recording's folder on disk is read back afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/crypto/sha256.h"
#include "journal/journal.h"
#include "platform/credential_store.h"
#include "recorder_pulse_server.h"
#include "segment/check.h"
#include "shell_display.h"
#include "support/keyring_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell_test::Process;
using shell_test::X;

constexpr std::uint32_t kGreen = 0x00ff00;
constexpr int kMicHz = 440;
constexpr int kSystemHz = 1000;

// The recorder page's squares (tests/web/pages/recorder-test.css), by their centres in page
// coordinates.
struct Square {
  const char* name;
  int x, y;
};
constexpr Square kStarted{"started", 200, 450};
constexpr Square kRefused{"refused", 450, 450};
constexpr Square kRising{"rising", 700, 450};
constexpr Square kStopped{"stopped", 950, 450};

fs::path make_temp(const std::string& stem) {
  auto tmpl = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
  return mkdtemp(tmpl.data());
}

// The private X server for the whole test program, and the recorder's token in the Secret
// Service of the keyring session that main() runs the tests in. The program uses that
// session's bus too (the private server's own bus stays idle).
class Session : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    session_ = shell_test::Session::start();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    token_stored = platform::KeyringStore().set("jeton-de-test").has_value();
  }
  void TearDown() override { session_.reset(); }

  static inline bool token_stored = false;

 private:
  std::unique_ptr<shell_test::Session> session_;
};

[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new Session);

// A fresh home for one run of the program.
struct Home {
  fs::path dir = make_temp("recording-e2e");
  ~Home() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::map<std::string, std::string> env(const std::string& page) const {
    return {{"HOME", dir.string()},
            {"XDG_DATA_HOME", (dir / "data").string()},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"XDG_CACHE_HOME", (dir / "cache").string()},
            {"XDG_RUNTIME_DIR", ""},
            {"LORVEK_TEST_PAGE", page}};
  }
  fs::path recordings() const { return dir / "data" / "com.morvelin.lorvek" / "recordings"; }
  fs::path log() const { return dir / "program.log"; }
  std::string log_text() const {
    std::ifstream in(log());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// The window's content starts inside the frame that GTK draws around it.
int frame_of(X& x, unsigned long window) {
  int wx, wy, w, h;
  x.geometry(window, wx, wy, w, h);
  return std::max(0, (w - 1180) / 2);
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecordingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Session::token_stored) << "the private Secret Service did not take the token";
    ASSERT_TRUE(pa_.ok()) << pa_.problem();
    pa_.play("speakers", kSystemHz, 90);
    pa_.play("micfeed", kMicHz, 90);
  }

  // Starts the program on the recorder's test page `page` and waits until the recording has
  // started. The window, or 0.
  unsigned long start_recording_page(const std::string& page) {
    app_ = Process::spawn({LORVEK_APP_BINARY}, home_.env(page), home_.log());
    unsigned long win = x_.wait_for_window(app_->pid(), "Morvelin", 30s);
    if (win == 0 || !x_.wait_viewable(win, true, 10s)) return 0;
    frame_ = frame_of(x_, win);
    if (!x_.wait_pixel(win, frame_ + kStarted.x, frame_ + kStarted.y, kGreen, 40s)) return 0;
    return win;
  }

  bool green(unsigned long win, const Square& s, std::chrono::milliseconds timeout) {
    return x_.wait_pixel(win, frame_ + s.x, frame_ + s.y, kGreen, timeout);
  }

  // The one recording folder's journal, read once the program has ended.
  std::optional<journal::Journal> the_recording() {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home_.recordings(), ec)) folders.push_back(e.path());
    EXPECT_EQ(folders.size(), 1u) << home_.recordings();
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

  recorder_tests::PulseServer pa_;
  Home home_;
  X x_;
  std::unique_ptr<Process> app_;
  int frame_ = 0;
};

TEST_F(RecordingE2E, the_page_records_65_s_and_stops_into_two_checked_segments_and_a_complete_journal) {
  unsigned long win = start_recording_page("recorder-test.html");
  ASSERT_NE(win, 0u) << home_.log_text();
  EXPECT_TRUE(green(win, kRefused, 10s));
  // The page stops after 65 s of recording, then looks at what it received.
  EXPECT_TRUE(green(win, kStopped, 120s));
  EXPECT_TRUE(green(win, kRising, 5s));

  app_->signal(SIGTERM);
  ASSERT_EQ(app_->wait(30s), 0) << home_.log_text();

  auto j = the_recording();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->record.title, "Essai de bout en bout");
  EXPECT_EQ(j->record.consent.mode, "remote_informed");
  EXPECT_EQ(j->record.consent.confirmed_at, j->record.started_at);
  EXPECT_FALSE(j->record.organization_id.has_value());
  EXPECT_TRUE(j->record.capture_finished);
  EXPECT_FALSE(j->record.outcome.has_value());
  ASSERT_EQ(j->record.segments.size(), 2u);
  EXPECT_EQ(j->record.segments[0].index, 0u);
  EXPECT_EQ(j->record.segments[1].index, 1u);
  EXPECT_NEAR(static_cast<double>(j->record.segments[0].duration_ms), 60000, 30);
  EXPECT_NEAR(static_cast<double>(j->record.segments[1].duration_ms), 5000, 3000);
  expect_checked_segments(*j);
}

TEST_F(RecordingE2E, quitting_during_a_recording_writes_its_last_segment_before_the_program_ends) {
  unsigned long win = start_recording_page("recorder-test.html#quit");
  ASSERT_NE(win, 0u) << home_.log_text();
  EXPECT_TRUE(green(win, kRefused, 10s));
  std::this_thread::sleep_for(5s);

  app_->signal(SIGTERM);
  ASSERT_EQ(app_->wait(30s), 0) << home_.log_text();

  auto j = the_recording();
  ASSERT_TRUE(j);
  EXPECT_TRUE(j->record.capture_finished);
  ASSERT_EQ(j->record.segments.size(), 1u);
  EXPECT_NEAR(static_cast<double>(j->record.segments[0].duration_ms), 5000, 3000);
  expect_checked_segments(*j);
}

}  // namespace

int main(int argc, char** argv) { return test_support::run_tests_in_keyring_session(argc, argv); }
