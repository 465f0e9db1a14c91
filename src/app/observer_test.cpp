// The recorder observer, called directly and from a real recorder thread over fakes.
#include "app/observer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/inner.h"
#include "app/recording.h"
#include "app/testing.h"
#include "base/rt/runtime.h"
#include "base/rt/timeout.h"
#include "journal/journal.h"
#include "recorder/testing.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::json::Json;
using testing::InnerFixture;

// The recorder's fakes, driven and scripted by the test.
RecorderParts fake_parts(std::shared_ptr<recorder::testing::CaptureScript> capture,
                         std::shared_ptr<recorder::testing::EncoderScript> encoder) {
  // Both factories hold the script by shared pointer, so the fakes they build work on the same
  // object as the test. A fault the test sets or clears later is therefore seen without building
  // new parts.
  return {
      .capture = [capture] { return std::make_unique<recorder::testing::FakeCapture>(capture); },
      .encoder = [encoder]() -> std::expected<std::unique_ptr<capture::AacEncoder>, std::string> {
        return std::make_unique<recorder::testing::FakeEncoder>(encoder);
      },
  };
}

// Builds the shared state over a store that already holds a token. Without that token, the
// sign-out test's check that the secret is gone would pass even if nothing had been removed.
class ObserverTest : public ::testing::Test {
 protected:
  ObserverTest() {
    f.store->put("tok");
    inner = f.make();
  }

  // Waits up to 50 ms for a wake of the upload worker. A wake sent before the wait begins still
  // counts, since the tests call the observer first and ask afterwards; a false answer costs the
  // full 50 ms.
  bool woken() {
    return rt.block_on([&]() -> boost::asio::awaitable<bool> {
      auto r = co_await base::rt::timeout(50ms, inner->queue.notify.notified());
      co_return r.has_value();
    });
  }

  // Status events are left out because a running recorder thread sends them at its own pace, so
  // their number would make exact comparisons of the list unstable.
  std::vector<test_support::FakeDesktop::Event> events() const {
    std::vector<test_support::FakeDesktop::Event> out;
    for (auto& e : f.desktop->events())
      if (e.name != "lorvek://recorder") out.push_back(e);
    return out;
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (auto& e : events()) out.push_back(e.name);
    return out;
  }

  // Members are destroyed in reverse order: the test's reference to `Inner` goes first, then the
  // runtime, and last the fixture that owns the fake desktop and store.
  InnerFixture f;
  base::rt::Runtime rt;
  std::shared_ptr<Inner> inner;
};

TEST_F(ObserverTest, a_status_sets_the_voice_only_flag_and_the_elapsed_time_and_goes_to_the_ui) {
  struct Case {
    bool mic_signal_seen;
    bool system_silent;
    std::optional<capture::SourceIssue> system_unavailable;
    bool voice_only;
  };
  // In the third row the system audio is not silent but is unavailable, so it counts as quiet, and
  // with microphone signal the flag is true. In the fourth it is both silent and unavailable, yet
  // the microphone has carried nothing, so the flag stays false.
  const Case cases[] = {
      {true, false, std::nullopt, false},
      {true, true, std::nullopt, true},
      {true, false, capture::SourceIssue::PermissionDenied, true},
      {false, true, capture::SourceIssue::PermissionDenied, false},
      {false, false, std::nullopt, false},
  };
  Observer observer(inner, base::uuid::Uuid::v4());
  // Grows from 100 to 500 over the five rows, so a value left over from the row before cannot pass
  // for the new one.
  std::uint64_t elapsed = 100;
  for (const auto& c : cases) {
    recorder::RecorderStatus s;
    s.elapsed_ms = elapsed;
    s.microphone.signal_seen = c.mic_signal_seen;
    s.microphone.level = 0.5f;
    s.system.silent = c.system_silent;
    s.system.unavailable = c.system_unavailable;
    s.segments_written = 1;
    f.desktop->clear();

    observer.status(s);

    EXPECT_EQ(inner->voice_only.load(), c.voice_only) << c.mic_signal_seen << c.system_silent;
    EXPECT_EQ(inner->elapsed_ms.load(), elapsed);
    auto sent = f.desktop->events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "lorvek://recorder");
    EXPECT_EQ(sent[0].payload, recorder::to_json(s));
    elapsed += 100;
  }
  // Five statuses have gone through by now and none may wake the worker; only a written segment
  // does.
  EXPECT_FALSE(woken());
  observer.segment_written(0);
  EXPECT_TRUE(woken());
}

// An empty slot and a slot under another id both leave `taken` empty in `ended`, which then goes
// straight to its final wake.
TEST_F(ObserverTest, the_end_of_a_recording_that_is_not_the_active_one_only_wakes_the_upload_worker) {
  Observer observer(inner, base::uuid::Uuid::v4());
  // Nothing active (a user's stop took it out first), then another recording active.
  observer.ended(recorder::RecordingSummary{});
  EXPECT_TRUE(woken());
  const auto other = testing::start_fake_recording(*inner, "Autre", base::time::now_utc());
  // An error this time, which would be reported if the ids matched, so the silence below comes
  // from the id check alone.
  observer.ended(std::unexpected(recorder::RecorderError::storage("disque plein")));
  EXPECT_TRUE(woken());

  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(inner->interrupted.load());
  auto slot = inner->active.lock();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->client_upload_id, other);
}

TEST_F(ObserverTest, a_recording_that_ends_on_its_own_is_taken_out_stopped_and_reported) {
  // The recorder fails at its first encoding and again while flushing: the loop ends by itself
  // and the recorder cannot mark its capture finished.
  auto capture = std::make_shared<recorder::testing::CaptureScript>();
  auto encoder = std::make_shared<recorder::testing::EncoderScript>();
  encoder->fail_encode_call = 1;
  encoder->fail_finish = true;
  auto started = rt.block_on(start_recording(inner, "Point", true, fake_parts(capture, encoder)));
  ASSERT_TRUE(started);
  // The id also names the journal's folder under the recordings, where the last part of the test
  // looks for it.
  const auto id = (*started)["recording"]["client_upload_id"].get<std::string>();
  // A sign-out forced during the recording waits for its end.
  ASSERT_TRUE(inner->disconnect(suite::Force::Yes));
  f.desktop->clear();
  (void)woken();

  auto interrupted = [&] {
    auto names = event_names();
    return std::find(names.begin(), names.end(), "lorvek://interrupted") != names.end();
  };
  // Polls for at most 500 times 10 ms, about 5 s. The last event alone is not enough: a state is
  // also sent before the interruption, by the deferred sign-out. Testing `interrupted()` first
  // also ensures the list is not empty when `back()` is called.
  for (int i = 0; i < 500 && !(interrupted() && event_names().back() == "lorvek://state"); ++i)
    std::this_thread::sleep_for(10ms);

  EXPECT_FALSE(inner->active.lock()->has_value());
  EXPECT_TRUE(inner->interrupted.load());
  // The deferred sign-out is completed first, so the last state already shows it.
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"lorvek://state", "lorvek://interrupted", "lorvek://state"}));
  auto sent = events();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].payload, Json({{"code", "encoder_unavailable"}}));
  EXPECT_TRUE(sent[2].payload["recording"].is_null());
  EXPECT_FALSE(sent[2].payload["signed_in"].get<bool>());
  EXPECT_FALSE(f.store->secret().has_value());
  // The wake is the last act of `ended`, after the state event that ended the polling, so the 50
  // ms wait covers the gap between the two.
  EXPECT_TRUE(woken());

  // The stop thread joins the recorder and leaves the journal finished, so that the upload
  // goes on with what was stored.
  bool finished = false;
  // The stop runs on a detached thread that sends no event, so the journal on disk is polled
  // instead, again for about 5 s. A journal that fails to load counts as not finished yet.
  for (int i = 0; i < 500 && !finished; ++i) {
    auto j = journal::Journal::load(f.recordings() / id);
    finished = j && j->record.capture_finished;
    if (!finished) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(capture->stops, 1);

  // The next start clears the interrupted flag.
  encoder->fail_encode_call = 0;
  encoder->fail_finish = false;
  // The sign-out above emptied the store, so a token is put back before the new start.
  f.store->put("tok");
  ASSERT_TRUE(rt.block_on(start_recording(inner, "Suite", true, fake_parts(capture, encoder))));
  EXPECT_FALSE(inner->interrupted.load());
  ASSERT_TRUE(rt.block_on(stop_active_recording(inner)));
}

TEST_F(ObserverTest, the_interruption_tells_the_page_what_ended_the_recording) {
  struct Case {
    const char* name;
    recorder::RecordingResult result;
    Json payload;
  };
  const Case cases[] = {
      {"a full or read-only disk", std::unexpected(recorder::RecorderError::storage("disque plein")),
       Json({{"code", "storage"}})},
      {"the capture refused",
       std::unexpected(recorder::RecorderError::from_capture(capture::CaptureError::permission_denied())),
       Json({{"code", "screen_permission_denied"}})},
      {"the stream stopped", recorder::RecordingSummary{"PulseAudio Connection terminated", 0, 0},
       Json({{"code", nullptr}})},
  };
  // `ended` takes the recording out of the slot, so each case starts another one and gives its id
  // to a new observer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = testing::start_fake_recording(*inner, "Point", base::time::now_utc());
    f.desktop->clear();
    Observer(inner, id).ended(c.result);
    auto sent = events();
    // No sign-out is waiting here, so there is no state ahead of the interruption: two events, not
    // the three of the test above.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "lorvek://interrupted");
    EXPECT_EQ(sent[0].payload, c.payload);
  }
}

TEST_F(ObserverTest, once_the_shared_state_is_gone_every_call_does_nothing) {
  Observer observer(inner, base::uuid::Uuid::v4());
  // The observer holds only a weak pointer, so dropping this reference makes its `lock()` come
  // back empty.
  inner.reset();
  recorder::RecorderStatus s;
  s.elapsed_ms = 300;
  observer.status(s);
  observer.segment_written(0);
  observer.ended(std::unexpected(recorder::RecorderError::storage("disque plein")));
  // Reads the desktop's own list, not the filtered `events()`, so that a forwarded status would be
  // noticed too.
  EXPECT_TRUE(f.desktop->events().empty());
}

}  // namespace
}  // namespace app
