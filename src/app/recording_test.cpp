// The recording commands against fakes of the desktop, the secret store, the capture and the
// encoder, with the real recorder thread and journals in a temporary folder.
#include "app/recording.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "app/account_files.h"
#include "app/inner.h"
#include "app/startup.h"
#include "app/testing.h"
#include "base/rt/eventually.h"
#include "base/rt/runtime.h"
#include "base/rt/timeout.h"
#include "journal/journal.h"
#include "recorder/testing.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::json::Json;
using recorder::testing::CaptureScript;
using recorder::testing::EncoderScript;
using recorder::testing::FakeCapture;
using recorder::testing::FakeEncoder;
using testing::InnerFixture;

// Flattens an answer to one comparable string, so a test can expect success and failure alike:
// "<ok>" for a state document, otherwise the error's wire text such as "not_signed_in".
std::string code_of(const Answer& a) {
  return a ? std::string("<ok>") : std::string(a.error().wire_text());
}

// The shared state over fakes, a runtime, and the recorder's fakes.
struct Rig {
  // The token is stored before `make()` builds the shared state, so a start counts as signed in by
  // default. Tests of the signed-out paths take it away again with `put(std::nullopt)`.
  Rig() { f.store->put("tok"); }

  // Must run before `start` or `stop`, since `inner` is null until then. It returns the pointer so
  // that a test can write `ASSERT_TRUE(make())`.
  std::shared_ptr<Inner>& make() {
    inner = f.make();
    return inner;
  }

  // The fakes' parts: a capture driven by `capture` and an encoder scripted by `encoder`.
  RecorderParts fakes() {
    // The factories copy the shared pointers, not the scripts. A test may therefore still change
    // `capture->refuse` or `encoder->fail_finish` after this call and reach the fakes, but putting
    // another script into the member would not affect parts already made.
    return {
        .capture = [s = capture] { return std::make_unique<FakeCapture>(s); },
        .encoder = [s = encoder]() -> std::expected<std::unique_ptr<capture::AacEncoder>, std::string> {
          return std::make_unique<FakeEncoder>(s);
        },
    };
  }

  Answer start(std::string title = "Point", bool consent = true) {
    return start(fakes(), std::move(title), consent);
  }
  Answer start(RecorderParts parts, std::string title = "Point", bool consent = true) {
    // Blocks the test thread until the coroutine has ended. A start whose capture is held must go
    // through `rt.spawn` instead, or the test would never get to the line that lets it go.
    return rt.block_on(start_recording(inner, std::move(title), consent, std::move(parts)));
  }
  Answer stop() { return rt.block_on(stop_active_recording(inner)); }

  // Whether the upload worker was woken since the last look (the wake-up is consumed).
  bool woken() {
    // A wake-up already stored ends the wait at once; without one the timeout yields an error
    // after 50 ms, which is read as "not woken".
    return rt.block_on([&]() -> boost::asio::awaitable<bool> {
      auto r = co_await base::rt::timeout(50ms, inner->queue.notify.notified());
      co_return r.has_value();
    });
  }

  // The events sent, without the recorder's statuses.
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    // The recorder sends its statuses from its own thread at its own pace, so leaving them in
    // would make exact comparisons of the event list depend on timing.
    for (auto& n : f.desktop->event_names())
      if (n != "lorvek://recorder") names.push_back(n);
    return names;
  }

  std::vector<fs::path> folders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code overload, a recordings path that does not exist, or that is a plain
    // file, gives an empty range instead of an exception. Both then count as zero folders.
    for (auto& e : fs::directory_iterator(f.recordings(), ec)) out.push_back(e.path());
    return out;
  }

  // Reads the journal back from disk, in the folder named after the upload id, so the tests check
  // what was saved and not what the recorder holds in memory. The state must contain a recording.
  journal::Journal journal_of(const Json& state) {
    auto id = state["recording"]["client_upload_id"].get<std::string>();
    auto j = journal::Journal::load(f.recordings() / id);
    EXPECT_TRUE(j.has_value()) << id;
    // An EXPECT does not leave the helper, so a failed load returns an empty journal and the test
    // goes on, already marked as failed.
    return j ? std::move(*j) : journal::Journal{};
  }

  // Sends `ms` of a tone from both sources, so that the stop has audio to store.
  void play(int ms) {
    // One start time serves both sources, so the two tones cover the same stretch of the
    // recording.
    const auto t0 = capture::host_time_ns();
    // 48 frames per millisecond is 48 kHz: `play(500)` sends 24,000 frames from each source.
    const std::size_t frames = static_cast<std::size_t>(ms) * 48;
    capture->send(recorder::testing::tone(capture::Source::Microphone, t0, frames, 0.5f));
    capture->send(recorder::testing::tone(capture::Source::System, t0, frames, 0.25f, 2));
  }

  // Members are destroyed from the last to the first: the test's reference to the shared state
  // goes first, then the scripts and the runtime, and the fixture goes last. Keep the fixture
  // above the runtime so that it outlives it.
  InnerFixture f;
  base::rt::Runtime rt;
  std::shared_ptr<CaptureScript> capture = std::make_shared<CaptureScript>();
  std::shared_ptr<EncoderScript> encoder = std::make_shared<EncoderScript>();
  std::shared_ptr<Inner> inner;
};

// Inheriting the rig lets tests call its helpers directly, while the table test below can still
// build a separate `Rig` for each case.
class Recording : public ::testing::Test, public Rig {};

// ---- Start

TEST_F(Recording, start_refusals_come_in_the_order_of_the_checks_with_their_codes) {
  struct Case {
    const char* name;
    std::function<void(Rig&, RecorderParts&)> setup;
    bool consent;
    std::string code;
    std::size_t folders_left;
    std::function<void(Rig&)> check;  // further expectations, when any
  };
  // A pending sign-out consists of the flag in memory and the marker file on disk; the cases set
  // both, and the two checks below expect both to stay or both to go.
  auto pending = [](Rig& t) {
    t.inner->activity.lock()->logout_pending = true;
    testing::write_text(t.f.marker(), "1");
  };
  auto still_pending = [](Rig& t) {
    EXPECT_TRUE(t.inner->activity.lock()->logout_pending);
    EXPECT_TRUE(fs::exists(t.f.marker()));
  };
  auto signed_out = [](Rig& t) {
    EXPECT_FALSE(t.inner->activity.lock()->logout_pending);
    EXPECT_FALSE(t.f.store->secret().has_value());
    EXPECT_FALSE(fs::exists(t.f.marker()));
  };
  // The rows follow the order of the checks in `start_recording`. Rows that break two conditions
  // at once pin down which one answers: without a token and without consent, for instance, the
  // code is "not_signed_in".
  const Case cases[] = {
      {"a recording is active",
       [](Rig& t, RecorderParts&) {
         // The one folder expected afterwards belongs to this recording; the refused start returns
         // before it creates a journal.
         testing::start_fake_recording(*t.inner, "Autre", base::time::now_utc());
       },
       true,
       "already_recording",
       1,
       {}},
      {"a start runs",
       [](Rig& t, RecorderParts&) { t.inner->activity.lock()->starting = true; },
       true,
       "already_recording",
       0,
       {}},
      {"a stop runs",
       [](Rig& t, RecorderParts&) { t.inner->stopping.store(true); },
       true,
       "already_recording",
       0,
       {}},
      {"a pending sign-out that the keychain refuses",
       [&](Rig& t, RecorderParts&) {
         pending(t);
         // The retried sign-out fails, so the start returns that error before it looks at
         // `updating` or sets `starting`, and the sign-out stays pending.
         t.f.store->fail_remove = true;
       },
       true, "keychain", 0, still_pending},
      {"an update installs",
       [](Rig& t, RecorderParts&) { t.inner->activity.lock()->updating = true; },
       true,
       "update_in_progress",
       0,
       {}},
      {"a pending sign-out completes, then an update installs",
       [&](Rig& t, RecorderParts&) {
         pending(t);
         // Shows that the sign-out is completed before the update is looked at: the start is
         // refused, yet the token and the marker are gone.
         t.inner->activity.lock()->updating = true;
       },
       true, "update_in_progress", 0, signed_out},
      {"not signed in and no consent",
       [](Rig& t, RecorderParts&) { t.f.store->put(std::nullopt); },
       false,
       "not_signed_in",
       0,
       {}},
      {"a pending sign-out completes and leaves the recorder signed out",
       [&](Rig& t, RecorderParts&) { pending(t); }, true, "not_signed_in", 0, signed_out},
      {"signed in through the suite, without consent",
       [](Rig& t, RecorderParts&) {
         // With the token removed, the portal identity alone has to pass the sign-in check;
         // otherwise the answer would be "not_signed_in".
         t.f.store->put(std::nullopt);
         *t.inner->portal.lock() = PortalIdentity{"org-1", "sub-1", {}};
       },
       false,
       "consent_required",
       0,
       {}},
      {"the recordings folder cannot be made",
       [](Rig& t, RecorderParts&) { testing::write_text(t.f.recordings(), "not a folder"); },
       true,
       "storage",
       0,
       {}},
      {"no encoder",
       [](Rig&, RecorderParts& p) {
         // The encoder is made before the capture, but after the journal folder. The zero in this
         // row therefore means the folder was created and deleted again.
         p.encoder = []() -> std::expected<std::unique_ptr<capture::AacEncoder>, std::string> {
           return std::unexpected(std::string("aac absent"));
         };
       },
       true,
       "encoder_unavailable",
       0,
       {}},
      {"the capture is refused",
       [](Rig& t, RecorderParts&) { t.capture->refuse = capture::CaptureError::permission_denied(); },
       true,
       "screen_permission_denied",
       0,
       {}},
      {"the capture fails",
       [](Rig& t, RecorderParts&) {
         // Same code as the next row but another path: an error returned by the recorder deletes
         // the folder, while an exception leaves it.
         t.capture->refuse = capture::CaptureError::failed("aucune sortie audio");
       },
       true,
       "capture_failed",
       0,
       {}},
      {"the blocking start fails outright",
       [](Rig&, RecorderParts& p) {
         // The exception leaves the blocking job and reaches the start as a `JoinError`. That
         // branch does not delete the folder and returns before `queue.track`, hence one folder
         // left and an empty queue.
         p.capture = []() -> std::unique_ptr<capture::AudioCapture> {
           throw std::runtime_error("boom");
         };
       },
       true, "capture_failed", 1, [](Rig& t) { EXPECT_TRUE(t.inner->queue.views().empty()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    ASSERT_TRUE(t.make());
    // Built before the setup runs, so that a row can replace one of the factories.
    RecorderParts parts = t.fakes();
    c.setup(t, parts);
    // Some rows set these themselves, so the test compares with the values before the call. A
    // start refused by the first checks has no `Starting` guard yet and must not clear the flag of
    // the start that is running.
    const bool was_starting = t.inner->activity.lock()->starting;
    const bool was_recording = t.inner->active.lock()->has_value();

    EXPECT_EQ(code_of(t.start(std::move(parts), "Point", c.consent)), c.code);

    EXPECT_EQ(t.inner->activity.lock()->starting, was_starting);
    EXPECT_EQ(t.inner->active.lock()->has_value(), was_recording);
    EXPECT_EQ(t.folders().size(), c.folders_left);
    // The streamed part is evaluated only when the expectation fails, so `front()` is not called
    // on an empty list.
    EXPECT_TRUE(t.events().empty()) << t.events().front();
    if (c.check) c.check(t);
  }
}

// While it lives, every write that would make a regular file larger than `bytes` fails (EFBIG),
// as on a disk that has no room left.
class FileSizeLimit {
 public:
  // The limit and the signal setting apply to the whole process, other threads included, so an
  // instance should live no longer than the call under test.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process. It is ignored before the limit is lowered, so that a
    // write beyond it returns an error instead.
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Lowers the soft limit alone; with the hard limit untouched, the destructor may raise it
    // again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undoes the steps in reverse: while the low limit is in force, the signal stays ignored.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*handler_)(int) = SIG_DFL;
};

TEST_F(Recording, starts_refused_because_the_first_journal_cannot_be_written_leave_no_folder) {
  ASSERT_TRUE(make());
  // The second attempt shows that the first failure left nothing behind, neither a folder nor a
  // `starting` flag that would turn the answer into "already_recording".
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string code;
    {
      // At zero bytes, directories can still be made but no file can receive data, so the folder
      // may exist by the time the journal fails. The scope ends before the expectation, whose
      // output may itself go to a file.
      FileSizeLimit full(0);
      code = code_of(start());
    }
    EXPECT_EQ(code, "storage");
  }
  EXPECT_TRUE(folders().empty());
  EXPECT_TRUE(inner->queue.views().empty());
  EXPECT_EQ(code_of(start()), "<ok>");  // with room again the next start records
  ASSERT_TRUE(stop());
}

TEST_F(Recording, a_start_records_into_a_new_journal_and_the_stop_finishes_it) {
  ASSERT_TRUE(make());
  // Values as an earlier recording could have left them; the start has to reset all three.
  inner->voice_only.store(true);
  inner->elapsed_ms.store(5'000'000);
  inner->interrupted.store(true);

  const int tray_refreshes = f.desktop->tray_refreshes.load();
  auto started = start("  Point hebdo \n");
  ASSERT_TRUE(started) << code_of(started);
  EXPECT_EQ((*started)["recording"]["title"], "Point hebdo");
  // The tray shows the recording at once and its ticker counts the running time from here.
  EXPECT_EQ(f.desktop->tray_refreshes.load(), tray_refreshes + 1);
  EXPECT_FALSE(inner->voice_only.load());
  // A bound instead of zero leaves room for running time counted since the start.
  EXPECT_LT(inner->elapsed_ms.load(), 5'000'000u);
  EXPECT_FALSE(inner->interrupted.load());
  EXPECT_FALSE(inner->activity.lock()->starting);
  EXPECT_EQ(events(), std::vector<std::string>{"lorvek://uploads"});
  // This also consumes the start's wake-up, so the same check after the stop can be satisfied only
  // by a new one.
  EXPECT_TRUE(woken());

  journal::Journal j = journal_of(*started);
  EXPECT_EQ(j.record.title, "Point hebdo");
  EXPECT_EQ(j.record.consent.mode, "remote_informed");
  // Both times come from the single `now` taken in `start_recording`, so they are equal and not
  // merely close.
  EXPECT_EQ(j.record.consent.confirmed_at, j.record.started_at);
  EXPECT_FALSE(j.record.organization_id.has_value());
  EXPECT_FALSE(j.record.capture_finished);
  auto views = inner->queue.views();
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].client_upload_id, j.record.client_upload_id);
  EXPECT_EQ(views[0].state, upload::UploadState::Sending);

  // The recorder reports to the UI through the observer.
  auto statuses = [&] { return f.desktop->event_names().size() - events().size(); };
  (void)base::rt::eventually([&] { return statuses() >= 2; }, 30s);
  // The result of the wait is dropped because this expectation repeats the condition and prints
  // the count when it fails.
  EXPECT_GE(statuses(), 2u);

  play(500);
  f.desktop->clear();
  auto stopped = stop();
  ASSERT_TRUE(stopped) << code_of(stopped);
  EXPECT_TRUE((*stopped)["recording"].is_null());
  EXPECT_FALSE((*stopped)["stopping"].get<bool>());
  EXPECT_FALSE(inner->stopping.load());
  EXPECT_EQ(events(), std::vector<std::string>{"lorvek://state"});
  EXPECT_TRUE(woken());

  // `j` was loaded before the stop and does not follow the file, so the journal is read again.
  auto after = journal::Journal::load(j.dir);
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->record.capture_finished);
  ASSERT_EQ(after->record.segments.size(), 1u);
  EXPECT_TRUE(fs::exists(after->segment_path(0)));

  EXPECT_EQ(code_of(stop()), "not_recording");
}

TEST_F(Recording, the_title_is_trimmed_before_it_is_cleaned) {
  ASSERT_TRUE(make());
  // Row two fixes the order: trimming "  \x01 abc  " gives "\x01 abc", and cleaning then drops the
  // control character but keeps the space behind it. Cleaning first would let the trim remove that
  // space too. Row three shows that control characters vanish without a space in their place.
  const std::pair<std::string, std::string> cases[] = {
      {"   ", ""},
      {"  \x01 abc  ", " abc"},
      {"a\nb\tc", "abc"},
      {std::string(300, 'x') + "\t\t", std::string(300, 'x')},
      {std::string(301, 'y'), std::string(300, 'y')},
  };
  for (const auto& [given, stored] : cases) {
    auto started = start(given);
    ASSERT_TRUE(started) << code_of(started);
    EXPECT_EQ(journal_of(*started).record.title, stored) << given;
    // Without this stop the next row's start would be refused as "already_recording".
    ASSERT_TRUE(stop());
  }
}

TEST_F(Recording, a_start_under_the_suite_identity_needs_no_token_and_names_it_in_the_journal) {
  ASSERT_TRUE(make());
  f.store->put(std::nullopt);
  *inner->portal.lock() = PortalIdentity{"org-7", "sub-7", {.name = "Ana"}};

  auto started = start();
  ASSERT_TRUE(started) << code_of(started);
  journal::Journal j = journal_of(*started);
  EXPECT_EQ(j.record.organization_id, "org-7");
  EXPECT_EQ(j.record.subject_id, "sub-7");
  ASSERT_TRUE(stop());
}

TEST_F(Recording, a_start_given_up_while_the_capture_starts_clears_its_flag_and_keeps_its_folder) {
  ASSERT_TRUE(make());
  auto held = std::make_shared<CaptureScript>();
  held->hold_start = true;
  RecorderParts parts = fakes();
  parts.capture = [held] { return std::make_unique<FakeCapture>(held); };

  auto task = rt.spawn(start_recording(inner, "Point", true, std::move(parts)));
  // Waits until the blocking part is inside the capture's start; from there `starting` is set and
  // stays set until the test acts.
  ASSERT_TRUE(held->wait_start_entered());
  EXPECT_TRUE(inner->activity.lock()->starting);
  // Meanwhile another start is refused and there is nothing to stop.
  EXPECT_EQ(code_of(start()), "already_recording");
  EXPECT_EQ(code_of(stop()), "not_recording");
  // The refused stop had set `stopping` before it found nothing to take. If it left the flag set,
  // later starts would be refused.
  EXPECT_FALSE(inner->stopping.load());

  task.abort();
  auto ended = task.join_blocking();
  // Giving up a task may end it without an answer or let it resume with a `JoinError`; both are
  // accepted, and the code is checked only in the second case.
  if (ended) {
    EXPECT_EQ(code_of(*ended), "capture_failed");
  }
  // Holds for both endings, because the guard's destructor clears the flag when the coroutine's
  // frame goes away.
  EXPECT_FALSE(inner->activity.lock()->starting);
  EXPECT_FALSE(inner->active.lock()->has_value());
  EXPECT_EQ(folders().size(), 1u);
  EXPECT_TRUE(inner->queue.views().empty());

  // The capture that starts late belongs to nobody: it is stopped again.
  held->let_go();
  (void)base::rt::eventually([&] { return held->stops.load() != 0; }, 30s);
  EXPECT_EQ(held->stops.load(), 1);

  // The next start goes through.
  ASSERT_TRUE(start());
  ASSERT_TRUE(stop());
}

TEST_F(Recording, a_sign_out_forced_during_a_start_that_fails_completes_when_the_start_ends) {
  ASSERT_TRUE(make());
  auto held = std::make_shared<CaptureScript>();
  held->hold_start = true;
  RecorderParts parts = fakes();
  parts.capture = [held] { return std::make_unique<FakeCapture>(held); };

  auto task = rt.spawn(start_recording(inner, "Point", true, std::move(parts)));
  ASSERT_TRUE(held->wait_start_entered());
  ASSERT_TRUE(inner->disconnect(suite::Force::Yes));
  EXPECT_TRUE(inner->activity.lock()->logout_pending);
  // The token has to survive until the start is over; the sign-out is only noted for now.
  EXPECT_EQ(f.store->secret(), "tok");

  held->let_go(capture::CaptureError::permission_denied());
  EXPECT_EQ(code_of(task.join_blocking().value()), "screen_permission_denied");
  // The guard clears `starting` before it calls `finish_logout`, which does nothing while a
  // recording is active. Its destructor runs before the task can be joined, so no waiting is
  // needed here.
  EXPECT_FALSE(inner->activity.lock()->logout_pending);
  EXPECT_FALSE(f.store->secret().has_value());
  EXPECT_FALSE(fs::exists(f.marker()));
  EXPECT_TRUE(folders().empty());
}

// ---- Stop

TEST_F(Recording, a_stop_with_nothing_recording_still_completes_a_deferred_sign_out) {
  ASSERT_TRUE(make());
  inner->activity.lock()->logout_pending = true;
  testing::write_text(f.marker(), "1");

  // Finding no recording does not cut the stop short: it still runs `finish_logout` before it
  // answers the refusal.
  EXPECT_EQ(code_of(stop()), "not_recording");
  EXPECT_FALSE(inner->stopping.load());
  EXPECT_FALSE(inner->activity.lock()->logout_pending);
  EXPECT_FALSE(f.store->secret().has_value());
  // The sign-out's own state document; the refused stop sends nothing more.
  EXPECT_EQ(events(), std::vector<std::string>{"lorvek://state"});
}

TEST_F(Recording, of_two_stops_at_once_one_stops_the_recording_and_the_other_is_refused) {
  ASSERT_TRUE(make());
  ASSERT_TRUE(start());
  auto a = rt.spawn(stop_active_recording(inner));
  auto b = rt.spawn(stop_active_recording(inner));
  std::vector<std::string> codes = {code_of(a.join_blocking().value()),
                                    code_of(b.join_blocking().value())};
  // Either task may win, so the codes are sorted. The loser gets the same code whether it finds
  // `stopping` set or arrives later and finds nothing active.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<std::string>{"<ok>", "not_recording"}));
  EXPECT_FALSE(inner->stopping.load());
  EXPECT_FALSE(inner->active.lock()->has_value());
}

TEST_F(Recording,
       a_stop_given_up_while_the_recorder_stops_answers_storage_and_nothing_records_any_more) {
  ASSERT_TRUE(make());
  auto held = std::make_shared<CaptureScript>();
  held->hold_stop = true;
  RecorderParts parts = fakes();
  parts.capture = [held] { return std::make_unique<FakeCapture>(held); };
  ASSERT_TRUE(start(std::move(parts)));
  f.desktop->clear();

  auto task = rt.spawn(stop_active_recording(inner));
  // By now the recording has been taken out of `active`, and `stopping` alone keeps a new start
  // from being accepted.
  ASSERT_TRUE(held->wait_stop_entered());
  EXPECT_TRUE(inner->stopping.load());
  EXPECT_EQ(code_of(start()), "already_recording");
  EXPECT_EQ(code_of(stop()), "not_recording");

  task.abort();
  auto ended = task.join_blocking();
  if (ended) {
    EXPECT_EQ(code_of(*ended), "storage");
  }
  EXPECT_FALSE(inner->stopping.load());
  EXPECT_FALSE(inner->active.lock()->has_value());
  // A stop that ends in a failure returns before `emit_state`, so the page hears of it through the
  // answer only.
  EXPECT_TRUE(events().empty());

  // The recorder's stop goes on by itself and finishes the recording.
  held->release_stop();
  (void)base::rt::eventually([&] { return held->stops.load() != 0; }, 30s);
  // The blocking job owns the recorder's handle, so giving up the coroutine does not cancel the
  // stop.
  EXPECT_EQ(held->stops.load(), 1);
}

TEST_F(Recording, a_recorder_that_fails_at_its_end_still_stops_and_its_upload_is_not_kept_waiting) {
  ASSERT_TRUE(make());
  // Set before the start, on the script that `fakes()` shares with the encoder.
  encoder->fail_finish = true;
  auto started = start();
  ASSERT_TRUE(started);
  play(500);

  auto stopped = stop();
  // The recorder's error is logged and does not become the command's answer; `stop_recorder` marks
  // the journal as finished on that path.
  ASSERT_TRUE(stopped) << code_of(stopped);
  EXPECT_TRUE((*stopped)["recording"].is_null());
  // The recorder could not finish its capture itself; the journal says it is over all the same,
  // so that the upload can be finalised.
  auto j = journal::Journal::load(journal_of(*started).dir);
  ASSERT_TRUE(j.has_value());
  EXPECT_TRUE(j->record.capture_finished);
}

TEST_F(Recording, the_stop_before_exit_stores_the_last_segment_and_completes_a_deferred_sign_out) {
  ASSERT_TRUE(make());
  // False means there was nothing to stop; the last line of the test expects the same once the
  // recording is gone.
  EXPECT_FALSE(stop_before_exit(*inner));

  auto started = start();
  ASSERT_TRUE(started);
  play(500);
  ASSERT_TRUE(inner->disconnect(suite::Force::Yes));  // deferred by the recording
  f.desktop->clear();

  EXPECT_TRUE(stop_before_exit(*inner));
  EXPECT_FALSE(inner->active.lock()->has_value());
  EXPECT_FALSE(inner->stopping.load());
  auto j = journal::Journal::load(journal_of(*started).dir);
  ASSERT_TRUE(j.has_value());
  EXPECT_TRUE(j->record.capture_finished);
  ASSERT_EQ(j->record.segments.size(), 1u);
  EXPECT_FALSE(inner->activity.lock()->logout_pending);
  EXPECT_FALSE(f.store->secret().has_value());
  // Only the completed sign-out's state: the process is about to end.
  EXPECT_EQ(events(), std::vector<std::string>{"lorvek://state"});

  EXPECT_FALSE(stop_before_exit(*inner));
}

// ---- Registration

TEST_F(Recording, both_commands_are_asynchronous_and_start_takes_a_title_and_a_consent) {
  ASSERT_TRUE(make());
  shell::CommandRegistry registry;
  register_recording(
      registry, [i = inner] { return i; }, fakes());
  const auto* start_entry = registry.find("start_recording");
  const auto* stop_entry = registry.find("stop_recording");
  ASSERT_TRUE(start_entry && stop_entry);
  EXPECT_TRUE(start_entry->async && stop_entry->async);
  // The handler reads both arguments with `get` and no check of its own, so a missing or wrongly
  // typed one has to be rejected here. The text "yes" does not pass for a boolean.
  EXPECT_FALSE(shell::read_arguments("start_recording", start_entry->params, Json{{"title", "x"}}));
  EXPECT_FALSE(shell::read_arguments("start_recording", start_entry->params,
                                     Json{{"title", 1}, {"consent", true}}));
  EXPECT_FALSE(shell::read_arguments("start_recording", start_entry->params,
                                     Json{{"title", "x"}, {"consent", "yes"}}));

  // Without consent the platform's capture is never reached.
  auto args = shell::read_arguments("start_recording", start_entry->params,
                                    Json{{"title", "x"}, {"consent", false}});
  ASSERT_TRUE(args);
  auto answer = rt.block_on(start_entry->async(*args));
  ASSERT_FALSE(answer.has_value());
  // The page receives a failure as a JSON object carrying the code, so the whole text is compared.
  EXPECT_EQ(base::json::dump_compact(answer.error()), R"({"code":"consent_required"})");
  auto stopped = rt.block_on(stop_entry->async(Json::object()));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(base::json::dump_compact(stopped.error()), R"({"code":"not_recording"})");
}

}  // namespace
}  // namespace app
