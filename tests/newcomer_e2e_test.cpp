// A newcomer's first run, end to end: the sandbox build that scripts/run makes, the sandbox of the
// suite's services started as scripts/run starts it, and the real program in a fresh session
// whose default browser is Chromium, driven by playwright-core (tests/newcomer_browser.mjs), with
// the sandbox's proxy and authority. With real X input the newcomer signs in to the suite through
// the sandbox's sign-in page in that browser, opens a product from the home, records 65 s from
// the record page (a private PulseAudio server plays one tone to the speakers and another to the
// microphone) and stops. The sandbox then holds the recording's two segments, byte for byte as
// the recorder wrote them on disk, and the upload line says they were sent. A screenshot of each
// step is kept under build/artifacts/newcomer/.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/crypto/sha256.h"
#include "base/rt/eventually.h"
#include "config/config.h"
#include "journal/journal.h"
#include "shell_display.h"
#include "suite/registry.h"
#include "support/files.h"
#include "support/keyring_session.h"
#include "support/program.h"
#include "support/sandbox_window.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell_test::Image;
using shell_test::X;

constexpr const char* kTitle = "Premier essai";

// Places in the window (1190 x 770 on the 1280 x 800 screen), besides those of
// test_support::SandboxWindowTest.
using test_support::Spot;
constexpr Spot kPressTile{372, 518};  // the home's first widget, the press product's tile
constexpr Spot kPressBox{140, 445};   // the press product's tile, inside its border
constexpr int kPressBoxWidth = 460, kPressBoxHeight = 145;
// The end of the product page's line "Signed in through the hand-over.", past where the line
// "No session." would end.
constexpr Spot kHandOverTail{400, 186};
constexpr int kHandOverWidth = 120, kHandOverHeight = 18;

using test_support::read_text;

fs::path artifacts() {
  static const fs::path dir = [] {
    fs::path d = fs::path(LORVEK_SOURCE_DIR) / "build" / "artifacts" / "newcomer";
    std::error_code ec;
    fs::remove_all(d, ec);  // no screenshot of an earlier run passes for this one's
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(
    new test_support::ProgramSession(test_support::ProgramSession::Bus::Inherited));

// The browser's command line, its log `log` and its screenshots named `shots`-*.png among the
// artifacts.
std::string browser_command(const fs::path& sandbox_dir, const fs::path& log, const std::string& shots) {
  return "'" LORVEK_NODE "' '" LORVEK_SOURCE_DIR "/tests/newcomer_browser.mjs' --sandbox '" +
         sandbox_dir.string() + "' --log '" + log.string() + "' --shot '" +
         (artifacts() / shots).string() + "'";
}

// The program's default browser (the handler of http, https and HTML), set as scripts/run sets
// it: here the Playwright-driven Chromium.
void install_browser(const test_support::Program& program, const std::string& command) {
  fs::create_directories(program.data_dir() / "applications");
  fs::create_directories(program.config_dir());
  const fs::path script = program.home() / "browser";
  std::ofstream(script) << "#!/bin/sh\nexec " << command << " \"$@\"\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(program.data_dir() / "applications" / "sandbox-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Sandbox browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\nNoDisplay=true\n";
  std::ofstream(program.config_dir() / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=sandbox-browser.desktop\n"
         "x-scheme-handler/https=sandbox-browser.desktop\ntext/html=sandbox-browser.desktop\n";
}

// Keeps what the recorder writes in the recordings folder while the program runs: a hard link
// to each segment file as it appears and to the latest journal.json. Segments are written under
// a staging name and renamed, so a link to the final name is the complete file; once the upload
// is finalised the program removes the folder, and the links are what is left of it. The folders
// are watched (inotify) so that a segment is linked within moments of its rename, and read again
// every few milliseconds besides.
class Keeper {
 public:
  Keeper(fs::path root, fs::path into) : root_(std::move(root)), into_(std::move(into)) {
    fs::create_directories(into_);
    notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{notify_, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
          alignas(inotify_event) char events[4096];
          while (::read(notify_, events, sizeof events) > 0) {
          }
        }
        scan();
      }
    });
  }
  ~Keeper() {
    stop_ = true;
    thread_.join();
    if (notify_ >= 0) ::close(notify_);
  }

 private:
  void watch(const fs::path& dir, std::uint32_t mask) {
    if (notify_ >= 0 && watched_.insert(dir).second)
      (void)::inotify_add_watch(notify_, dir.c_str(), mask);
  }

  void scan() {
    std::error_code ec;
    if (!fs::is_directory(root_, ec)) return;
    watch(root_, IN_CREATE | IN_MOVED_TO);
    for (const auto& folder : fs::directory_iterator(root_, ec)) {
      watch(folder.path(), IN_MOVED_TO | IN_CLOSE_WRITE);
      std::error_code fec;
      for (const auto& e : fs::directory_iterator(folder.path(), fec)) {
        const std::string name = e.path().filename();
        if (name == "journal.json") {
          struct stat st {};
          if (::stat(e.path().c_str(), &st) != 0 || st.st_ino == journal_inode_) continue;
          const fs::path staged = into_ / "journal.json.new";
          ::unlink(staged.c_str());
          if (::link(e.path().c_str(), staged.c_str()) == 0 &&
              ::rename(staged.c_str(), (into_ / name).c_str()) == 0)
            journal_inode_ = st.st_ino;
        } else if (name.ends_with(".m4a")) {
          (void)::link(e.path().c_str(), (into_ / name).c_str());  // once: EEXIST after
        }
      }
    }
  }

  fs::path root_, into_;
  int notify_ = -1;
  std::set<fs::path> watched_;
  ino_t journal_inode_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool has_black(const Image& image, Spot at, int w, int h) {
  for (int y = at.y; y < at.y + h; ++y)
    for (int x = at.x; x < at.x + w; ++x) {
      const std::uint32_t p = image.pixel(x, y);
      if (((p >> 16) & 0xff) < 0x30 && ((p >> 8) & 0xff) < 0x30 && (p & 0xff) < 0x30) return true;
    }
  return false;
}

class NewcomerE2E : public test_support::SandboxWindowTest {
 protected:
  NewcomerE2E() : SandboxWindowTest("newcomer-e2e", 100) {
    install_browser(program_, browser_command(sandbox_.dir(), browser_log(), "2-browser"));
  }

  // The screen, kept as an artefact, and the window's part of it.
  Image shot(const std::string& name) {
    x_.capture_screen().save_png(artifacts() / (name + ".png"));
    return x_.capture(win_);
  }

  // Waits until the browser's log has a line starting with `prefix`.
  bool wait_browser(std::string_view prefix, std::chrono::milliseconds timeout) {
    for (auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end;) {
      std::istringstream lines(browser_text());
      for (std::string line; std::getline(lines, line);)
        if (line.starts_with(prefix)) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // `url` through the sandbox's proxy, trusting its authority alone.
  std::optional<std::string> fetch(const std::string& url) {
    const fs::path out = program_.home() / "fetched";
    if (!sandbox_.fetch(url, out)) return std::nullopt;
    return read_text(out);
  }

  fs::path kept() const { return program_.home() / "kept"; }
};

TEST_F(NewcomerE2E, signs_in_through_the_browser_opens_a_product_and_records_into_the_sandbox) {
  // The program's first start: the welcome section (1-welcome).
  ASSERT_TRUE(show_window()) << "no window";
  // The page's start-up and the suite's first answer: the welcome's sign-in button shows.
  ASSERT_TRUE(wait_drawn(kLoginBox, kLoginBoxWidth, kLoginBoxHeight, 60s)) << "no welcome";
  const Image welcome = shot("1-welcome");

  // Sign in: the browser shows the sandbox's sign-in page (2-browser-form), its button is
  // pressed, the browser lands on the program's loopback page (2-browser-done).
  click(kSuiteLogin);
  ASSERT_TRUE(wait_browser("form https://" + std::string(suite::registry::account().host), 90s))
      << browser_text();
  ASSERT_TRUE(wait_browser("done http://127.0.0.1:", 60s)) << browser_text();

  // Signed in: the home of the first organisation, its products in the sidebar (3-home).
  ASSERT_TRUE(wait_not(kAvatar, welcome.pixel(kAvatar.x, kAvatar.y), 30s)) << "not signed in";
  ASSERT_TRUE(wait_drawn(kPressBox, kPressBoxWidth, kPressBoxHeight, 30s)) << "no press tile";
  const Image home = shot("3-home");
  EXPECT_FALSE(has_black(home, kHandOverTail, kHandOverWidth, kHandOverHeight));

  // A product opened from its widget on the home, in its view, signed in through the
  // hand-over (4-product).
  click(kPressTile);
  const bool product_shown =
      wait_capture(
          [](const Image& i) { return has_black(i, kHandOverTail, kHandOverWidth, kHandOverHeight); },
          30s)
          .has_value();
  std::this_thread::sleep_for(500ms);  // the rest of the page, for the screenshot alone
  shot("4-product");
  EXPECT_TRUE(product_shown) << "the product's page does not say it was handed the session";

  // The record page (5-record-page); a title, the consent, and Record (6-recording).
  click(kRecordLink);
  ASSERT_TRUE(wait_record_page()) << "no record page";
  const Image idle = shot("5-record-page");
  const std::uint32_t track = idle.pixel(kMicMeter.x, kMicMeter.y);
  ASSERT_EQ(idle.pixel(kSystemMeter.x, kSystemMeter.y), track);
  // With the title and the consent, Record turns from its disabled colour.
  EXPECT_TRUE(arm_record(kTitle, 30s)) << "Record stayed disabled";

  std::optional<Keeper> keeper;
  keeper.emplace(recordings(), kept());
  click(kRecord);
  // The sound flows from the meters' first fill on: the 65 s count from there.
  EXPECT_TRUE(wait_not(kMicMeter, track, 30s));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_not(kSystemMeter, track, 30s));
  const Image recording = shot("6-recording");
  const std::uint32_t fill = recording.pixel(kMicMeter.x, kMicMeter.y);

  std::this_thread::sleep_until(started + 63s);
  shot("7-recording-63s");  // the first minute's segment is sent by now

  // Stopped after 65 s: the upload line ends on "sent", its dot in the meters' colour (8-sent).
  std::this_thread::sleep_until(started + 65s);
  click(kRecord);
  EXPECT_TRUE(x_.wait_pixel(win_, kMicMeter.x, kMicMeter.y, track, 30s)) << "still recording";
  EXPECT_TRUE(x_.wait_pixel(win_, kSentDot.x, kSentDot.y, fill, 90s)) << "the upload line never ended";
  std::this_thread::sleep_for(300ms);
  shot("8-sent");
  // Finalised, the program removes the recording's folder.
  const auto emptied = [&] {
    std::error_code ec;
    return fs::is_empty(recordings(), ec) && !ec;
  };
  (void)base::rt::eventually(emptied, 30s);
  EXPECT_TRUE(emptied());
  keeper.reset();

  // The recorder's last journal lists two segments, whose files are kept.
  auto journal = journal::Journal::load(kept());
  ASSERT_TRUE(journal.has_value()) << journal.error().text();
  EXPECT_EQ(journal->record.title, kTitle);
  ASSERT_EQ(journal->record.segments.size(), 2u);

  // The sandbox's page lists the recording, finalised with its two segments, each the bytes
  // that the recorder wrote.
  const std::string listing_url = std::string(config::LORVEK_BASE) + "/sandbox/recordings";
  auto listing = fetch(listing_url);
  ASSERT_TRUE(listing);
  // Finalised with the length the journal counts, in whole seconds: the 65 s and what the stop
  // took to reach the recorder.
  const std::uint64_t recorded_ms = journal->record.segments[0].duration_ms +
                                    journal->record.segments[1].duration_ms;
  EXPECT_GE(recorded_ms, 65000u);
  EXPECT_LT(recorded_ms, 68000u);
  EXPECT_NE(listing->find("<span class=\"status\">finalized</span>, 2 segment(s) received, " +
                          std::to_string(recorded_ms / 1000) + " s"),
            std::string::npos)
      << *listing;
  std::vector<std::string> sources;
  for (auto at = listing->find("src=\""); at != std::string::npos; at = listing->find("src=\"", at + 1))
    sources.push_back(listing->substr(at + 5, listing->find('"', at + 5) - at - 5));
  ASSERT_EQ(sources.size(), 2u) << *listing;
  for (std::size_t i = 0; i < 2; ++i) {
    const journal::SegmentEntry& entry = journal->record.segments[i];
    SCOPED_TRACE(sources[i]);
    EXPECT_TRUE(sources[i].ends_with("/" + std::to_string(entry.index) + ".m4a"));
    const std::string written = read_text(kept() / journal::segment_file_name(entry.index));
    EXPECT_EQ(written.size(), entry.bytes);
    EXPECT_EQ(base::crypto::sha256_hex(written), entry.sha256);
    auto received = fetch(std::string(config::LORVEK_BASE) + sources[i]);
    ASSERT_TRUE(received);
    EXPECT_TRUE(*received == written)
        << "received " << received->size() << " bytes, written " << written.size();
  }

  // The same page in the browser, as the newcomer looks at it (9-sandbox-recordings-page).
  auto page = shell_test::Process::spawn(
      {"/bin/sh", "-c",
       browser_command(sandbox_.dir(), browser_log(), "9-sandbox-recordings") + " '" + listing_url +
           "'"});
  EXPECT_EQ(page->wait(120s), 0);
  EXPECT_TRUE(wait_browser("done " + listing_url, 1s)) << browser_text();

  // Closing ends the program cleanly; the sandbox saw the product's hand-over.
  EXPECT_EQ(program_.stop(30s), 0);
  ASSERT_EQ(sandbox_.stop(), 0);
  const std::string requests = read_text(sandbox_.dir() / "requests.log");
  const std::string press(suite::registry::find("press")->host);
  EXPECT_NE(requests.find("POST " + press + " /api/mobile/v1/web-session\n"), std::string::npos)
      << requests;
  EXPECT_NE(requests.find("GET " + press + " /\n"), std::string::npos) << requests;
}

}  // namespace

int main(int argc, char** argv) { return test_support::run_tests_in_keyring_session(argc, argv); }
