// Recordings from disk and from the recorder carried to a hostile Lorvek web application: the
// server fails, limits, drops and stalls requests at random, forgets segments at finalisation
// and redirects, and the application restarts in the middle. At the end every recording is
// finalised exactly once with every segment byte for byte, and nothing is left on disk.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "base/rt/runtime.h"
#include "recorder/recorder.h"
#include "recorder/testing.h"
#include "support/fake_lorvek.h"
#include "support/memory_secret_store.h"
#include "upload/worker.h"
#include "upload_support.h"

namespace upload_test {
namespace {

using namespace std::chrono_literals;
using recorder::testing::CaptureScript;
using recorder::testing::EncoderScript;
using recorder::testing::FakeObserver;
using test_support::FakeLorvek;
using test_support::Fault;
using test_support::ServerUpload;

// What the test expects the server to end up with, per client_upload_id.
struct Expected {
  std::map<std::uint32_t, std::string> segments;
  std::uint64_t duration_ms = 0;
};

using ExpectedMap = std::map<std::string, Expected>;

// A recorder observer that wakes the upload worker after each segment and at the end (as the
// application's does) and keeps each segment's bytes as written.
class WakingObserver final : public recorder::RecorderObserver {
 public:
  WakingObserver(journal::SharedJournal journal, upload::UploadQueue& queue)
      : journal_(std::move(journal)), queue_(queue) {}
  void status(const recorder::RecorderStatus& s) override { inner.status(s); }
  void segment_written(std::uint32_t index) override {
    {
      auto g = journal_->lock();
      auto bytes = g->read_segment(index);
      EXPECT_TRUE(bytes.has_value());
      std::lock_guard lock(mutex_);
      if (bytes) written_[index] = std::string(bytes->begin(), bytes->end());
    }
    inner.segment_written(index);
    queue_.notify.notify_one();
  }
  void ended(const recorder::RecordingResult& r) override {
    inner.ended(r);
    queue_.notify.notify_one();
  }
  std::map<std::uint32_t, std::string> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }

  FakeObserver inner;

 private:
  journal::SharedJournal journal_;
  upload::UploadQueue& queue_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::string> written_;
};

// One recording made by the recorder with a capture and an encoder driven by the test.
class LiveRecording {
 public:
  static constexpr std::int64_t kT0 = 1'000'000'000'000;

  LiveRecording(const fs::path& root, upload::UploadQueue& queue) {
    auto now = base::time::now_utc();
    auto j = journal::Journal::create_for_org(root, "Réunion en direct", now, {now, "remote_informed"},
                                              {}, {});
    EXPECT_TRUE(j.has_value());
    journal = journal::share(std::move(*j));
    observer = std::make_shared<WakingObserver>(journal, queue);
    auto started = recorder::start(std::make_unique<recorder::testing::FakeCapture>(capture),
                                   std::make_unique<recorder::testing::FakeEncoder>(encoder), journal,
                                   observer, [this] { return clock(); });
    EXPECT_TRUE(started.has_value());
    handle.emplace(std::move(*started));
    for (int i = 0; i < 30000 && clock.reads() < 2; ++i) std::this_thread::sleep_for(1ms);
    queue.track(journal);  // as the start command does
    queue.notify.notify_one();
  }

  // Plays both sources for `duration`, in lockstep with the recorder thread.
  void play(std::chrono::nanoseconds duration, std::chrono::nanoseconds step = 500ms) {
    const std::size_t frames = static_cast<std::size_t>(step.count() * 48 / 1'000'000);
    for (std::int64_t t = 0; t < duration.count(); t += step.count()) {
      const std::size_t before = observer->inner.statuses().size();
      clock.advance(step);
      capture->send(recorder::testing::tone(capture::Source::Microphone, kT0 + played_, frames, 0.5f));
      capture->send(recorder::testing::tone(capture::Source::System, kT0 + played_, frames, 0.25f, 2));
      played_ += step.count();
      ASSERT_TRUE(
          observer->inner.wait([&](const FakeObserver& o) { return o.status_count_locked() > before; }));
    }
  }

  // Stops the recorder (the last, shorter segment is written) and gives what the server must
  // end up with.
  Expected stop() {
    auto result = std::move(*handle).stop();
    handle.reset();
    EXPECT_TRUE(result.has_value());
    Expected e;
    e.segments = observer->written();
    if (result) e.duration_ms = result->duration_ms;
    return e;
  }

  std::string id() const { return id_of(journal); }

  recorder::testing::FakeClock clock{kT0};
  std::shared_ptr<CaptureScript> capture = std::make_shared<CaptureScript>();
  std::shared_ptr<EncoderScript> encoder = std::make_shared<EncoderScript>();
  journal::SharedJournal journal;
  std::shared_ptr<WakingObserver> observer;
  std::optional<recorder::RecorderHandle> handle;

 private:
  std::int64_t played_ = 0;
};

// The application's side of the upload: a queue restored from disk and its worker task.
struct App {
  App(base::rt::Runtime& rt, FakeLorvek& lorvek, base::rt::Clock& clock, const fs::path& root,
      std::shared_ptr<test_support::MemorySecretStore> store, std::shared_ptr<FakeAppHandle> app)
      : queue(lorvek.base(), std::move(store)),
        worker(upload::worker_policy(clock), lorvek.client_options(250ms)) {
    queue.set_app(std::move(app));
    queue.restore(root);
    task.emplace(rt.spawn([this]() -> boost::asio::awaitable<void> {
      co_await queue.run(worker, [this](upload::QueueEvent e) {
        if (e == upload::QueueEvent::State) ++state_events;
      });
    }));
  }
  // The process ends: the worker is abandoned wherever it is.
  void kill(base::rt::Runtime& rt) {
    task->abort();
    rt.block_on(task->join());
  }

  upload::UploadQueue queue;
  upload::UploadWorker worker;
  std::atomic<int> state_events = 0;
  std::optional<base::rt::JoinHandle<void>> task;
};

// Records written by the test, as an earlier run left them: some with their capture
// unfinished (the process died), one under a suite organisation.
ExpectedMap write_recordings(RecordingsRoot& root, std::mt19937& rng) {
  ExpectedMap out;
  for (int r = 0; r < 5; ++r) {
    auto t = base::time::parse_rfc3339("2025-03-04T09:00:00Z").value() + std::chrono::minutes(r);
    std::optional<std::string> org = r == 3 ? std::optional<std::string>("org-1") : std::nullopt;
    std::optional<std::string> sub = r == 3 ? std::optional<std::string>("sub-1") : std::nullopt;
    auto j = journal::Journal::create_for_org(root.path(), fmt::format("Réunion {}", r), t,
                                              {t, "remote_informed"}, org, sub);
    EXPECT_TRUE(j.has_value());
    Expected e;
    const std::uint32_t count = 1 + rng() % 6;
    for (std::uint32_t i = 0; i < count; ++i) {
      auto bytes = segment_bytes(i, 1000 + rng() % 60'000, 100 + r);
      const std::uint64_t duration = i + 1 < count ? 60'000 : 1000 + rng() % 59'000;
      EXPECT_TRUE(j->write_segment(i, as_bytes(bytes), base::crypto::sha256_hex(bytes), duration));
      e.segments[i] = std::move(bytes);
      e.duration_ms += duration;
    }
    j->record.capture_finished = r % 2 == 0;
    EXPECT_TRUE(j->save());
    out[j->record.client_upload_id.to_string()] = std::move(e);
  }
  return out;
}

// Faults at random: about a third of the requests misbehave, the kinds taken in turn so that
// every kind occurs whatever the number of requests; a finalisation may also lose segments, at
// most twice per upload, and the first finalisation of a run always does.
std::function<Fault(const test_support::ServerRequest&)> hostile(unsigned seed) {
  struct State {
    std::mutex mutex;
    std::mt19937 rng;
    std::size_t next_kind = 0;
    bool any_forgotten = false;
    std::map<std::string, int> forgotten;
  };
  auto state = std::make_shared<State>();
  state->rng.seed(seed);
  return [state](const test_support::ServerRequest& r) {
    static constexpr Fault kinds[] = {Fault::Error500,   Fault::Error503,  Fault::RateLimited,
                                      Fault::DropBefore, Fault::DropAfter, Fault::HangBefore,
                                      Fault::HangAfter,  Fault::Redirect};
    std::lock_guard lock(state->mutex);
    if (r.path.ends_with("/finalize") && (!state->any_forgotten || state->rng() % 2 == 0) &&
        state->forgotten[r.path]++ < 2) {
      state->any_forgotten = true;
      return Fault::ForgetSegments;
    }
    if (state->rng() % 3 != 0) return Fault::None;
    return kinds[state->next_kind++ % std::size(kinds)];
  };
}

bool all_done(App& app, const RecordingsRoot& root) {
  return app.queue.active().empty() && root.folders() == 0;
}

void run_scenario(unsigned seed) {
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 rng(seed);
  base::rt::Runtime rt({.worker_threads = 4});
  base::rt::ManualClock clock;
  clock.set_auto_advance(true, 2ms);
  FakeLorvek lorvek({"api-token", "app-token"});
  lorvek.set_faults(hostile(seed));
  auto store = std::make_shared<test_support::MemorySecretStore>("api-token");
  auto fake_app = std::make_shared<FakeAppHandle>();
  RecordingsRoot root;
  ExpectedMap expected = write_recordings(root, rng);

  // First run: the stored recordings go out while a new one is recorded.
  auto app = std::make_unique<App>(rt, lorvek, clock, root.path(), store, fake_app);
  {
    LiveRecording live(root.path(), app->queue);
    live.play(150s);
    expected[live.id()] = live.stop();
    app->queue.notify.notify_one();
  }
  ASSERT_TRUE(lorvek.server().wait_for_requests(40, 30s));
  // The application stops in the middle of its work and starts again.
  app->kill(rt);
  app.reset();
  app = std::make_unique<App>(rt, lorvek, clock, root.path(), store, fake_app);
  {
    LiveRecording live(root.path(), app->queue);
    live.play(70s);
    expected[live.id()] = live.stop();
    app->queue.notify.notify_one();
  }

  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!all_done(*app, root) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  lorvek.set_faults(nullptr);
  ASSERT_TRUE(all_done(*app, root)) << app->queue.active().size() << " recordings still active, "
                                    << root.folders() << " folders left";
  app->kill(rt);

  // Every recording finalised exactly once, with every segment byte for byte.
  const auto held = lorvek.uploads();
  EXPECT_EQ(held.size(), expected.size());
  for (const auto& [id, want] : expected) {
    SCOPED_TRACE(id);
    auto it = held.find(id);
    ASSERT_NE(it, held.end());
    const ServerUpload& up = it->second;
    EXPECT_EQ(up.status, "finalized");
    EXPECT_EQ(up.finalized, 1);
    EXPECT_EQ(up.segment_count, want.segments.size());
    EXPECT_EQ(up.duration_ms, want.duration_ms);
    ASSERT_EQ(up.segments.size(), want.segments.size());
    for (const auto& [index, bytes] : want.segments) {
      ASSERT_TRUE(up.segments.contains(index)) << index;
      EXPECT_TRUE(up.segments.at(index) == bytes) << "segment " << index << " differs";
    }
  }
  for (const auto& v : app->queue.views()) EXPECT_EQ(v.state, upload::UploadState::Done);
  EXPECT_TRUE(lorvek.violations().empty()) << lorvek.violations().front();
  EXPECT_TRUE(lorvek.server().requests("GET", "/followed").empty());
  EXPECT_EQ(store->removals.load(), 0);

  // The faults did happen.
  const auto faults = lorvek.faults_injected();
  for (Fault f :
       {Fault::Error500, Fault::Error503, Fault::RateLimited, Fault::DropBefore, Fault::DropAfter,
        Fault::HangBefore, Fault::HangAfter, Fault::Redirect, Fault::ForgetSegments})
    EXPECT_GT(faults.contains(f) ? faults.at(f) : 0, 0)
        << "fault " << static_cast<int>(f) << " never injected";
  ::testing::Test::RecordProperty(fmt::format("requests_seed_{}", seed),
                                  static_cast<int>(lorvek.server().request_count()));
}

// The restart above relies on this: the worker, aborted while a reply hangs, while it waits
// before a retry or while it waits for work, ends at once.
TEST(UploadEndToEnd, an_abandoned_worker_ends_wherever_it_is) {
  for (const char* moment : {"hanging request", "retry wait", "idle"}) {
    SCOPED_TRACE(moment);
    base::rt::Runtime rt({.worker_threads = 2});
    base::rt::ManualClock clock;  // never moves: the retry wait would last for ever
    FakeLorvek lorvek;
    const std::string_view m = moment;
    const auto create = "/api/mobile/v1/recordings/uploads";
    if (m == "hanging request") lorvek.server().route("POST", create, test_support::Reply::hang());
    if (m == "retry wait") lorvek.server().route("POST", create, test_support::Reply(503));
    RecordingsRoot root;
    if (m != "idle") root.record(1);
    App app(rt, lorvek, clock, root.path(),
            std::make_shared<test_support::MemorySecretStore>("api-token"),
            std::make_shared<FakeAppHandle>());
    if (m != "idle") {
      ASSERT_TRUE(lorvek.server().wait_for_requests(1));
    }
    ASSERT_TRUE(clock.wait_for_sleepers(m == "hanging request" ? 0 : 1));
    auto killed = std::async(std::launch::async, [&] { app.kill(rt); });
    EXPECT_EQ(killed.wait_for(5s), std::future_status::ready);
  }
}

TEST(UploadEndToEnd, every_recording_reaches_a_hostile_server_once_and_whole) {
  for (unsigned seed : {1u, 2u, 3u}) run_scenario(seed);
}

}  // namespace
}  // namespace upload_test
