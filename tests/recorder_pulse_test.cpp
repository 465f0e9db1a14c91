// The recorder with the real PulseAudio capture and the real encoder, against a private
// PulseAudio server that plays one tone to the speakers and another to the microphone; the
// segments are decoded back with ffmpeg.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include "capture/encoder.h"
#include "capture/host_clock.h"
#include "journal/journal.h"
#include "mix/mixer.h"
#include "platform/pulse_capture.h"
#include "recorder/recorder.h"
#include "recorder/testing.h"
#include "recorder_pulse_server.h"
#include "segment/check.h"
#include "support/tone.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using capture::CaptureEvent;
using capture::Source;
using recorder::testing::FakeObserver;
using recorder_tests::PulseServer;

// Distinct frequencies let tone_power tell which source reached which channel of a decoded
// segment.
constexpr int kMicHz = 440;      // left channel
constexpr int kSystemHz = 1000;  // right channel

using test_support::tone_power;

// The segment decoded by ffmpeg to interleaved stereo floats at 48 kHz.
std::vector<float> decode(const fs::path& m4a) {
  // The raw samples land beside the segment, and -y overwrites a file left there by an earlier
  // decode of the same segment.
  const fs::path raw = m4a.string() + ".f32";
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + m4a.string() +
                          "' -f f32le -ac 2 -ar 48000 '" + raw.string() + "'";
  // A failed decode yields an empty vector, so callers must check the size before they take ranges
  // out of the result.
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  // Four bytes per float: one second of stereo at 48 kHz is 384,000 bytes, so 96,000 floats.
  std::vector<float> out(fs::file_size(raw) / sizeof(float));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  return out;
}

// Waits until a status shows at least `ms` of recording; false when the recording ended
// first or after `timeout`.
bool wait_elapsed(FakeObserver& observer, std::uint64_t ms, std::chrono::seconds timeout) {
  // Set inside the predicate because wait returns true for either outcome. A recording that ended
  // counts as a failure even if its last status had already reached `ms`.
  bool ended = false;
  const bool done = observer.wait(
      [&](FakeObserver& o) {
        ended = o.ended_locked();
        // The count is tested first, so that last_status_locked is not asked for before a status
        // exists.
        return ended || (o.status_count_locked() > 0 && o.last_status_locked().elapsed_ms >= ms);
      },
      timeout);
  return done && !ended;
}

// A journal in a temporary folder that is wiped before use and removed at the end. The folder name
// depends on the process id alone, so two of these must not live at once in one process: the
// second would delete the first one's files.
struct Journal {
  fs::path root = fs::temp_directory_path() / ("lorvek-recorder-pulse-" + std::to_string(::getpid()));
  journal::SharedJournal shared;
  Journal() {
    fs::remove_all(root);
    auto j = journal::Journal::create_for_org(root, "Réunion", {}, {{}, "remote_informed"}, {}, {});
    if (!j) ADD_FAILURE() << j.error().text();
    shared = journal::share(std::move(*j));
  }
  ~Journal() { fs::remove_all(root); }
};

// A client of the server that ends the record streams on one source, as the server does
// when it cannot keep a stream there (its device failed, or it cannot be moved away): the
// streams there now with end_streams(), and from refuse_streams() on also every one opened
// there later, as soon as it is. Both servers let a client end another's stream. Every wait
// is bounded.
class StreamEnder {
 public:
  explicit StreamEnder(std::string source) : source_(std::move(source)) {
    loop_ = pa_threaded_mainloop_new();
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "lorvek-test-stream-ender");
    pa_context_set_state_callback(
        ctx_, [](pa_context*, void* u) { static_cast<StreamEnder*>(u)->wake(); }, this);
    pa_context_set_subscribe_callback(ctx_, &StreamEnder::on_event, this);
    pa_threaded_mainloop_lock(loop_);
    pa_threaded_mainloop_start(loop_);
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0)
      wait([&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_)) || ready(); });
    pa_threaded_mainloop_unlock(loop_);
  }
  ~StreamEnder() {
    pa_threaded_mainloop_lock(loop_);
    pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_context_unref(ctx_);
    pa_threaded_mainloop_free(loop_);
  }
  StreamEnder(const StreamEnder&) = delete;
  StreamEnder& operator=(const StreamEnder&) = delete;

  // Ends the streams on the source now; how many it ended, none when the server did not answer.
  int end_streams() {
    pa_threaded_mainloop_lock(loop_);
    const int before = ended_;
    if (ready() && find_source()) {
      pending_ = 1;
      unref(pa_context_get_source_output_info_list(ctx_, &StreamEnder::on_output, this));
      wait([&] { return pending_ == 0; });
    }
    const int ended = ended_ - before;
    pa_threaded_mainloop_unlock(loop_);
    return ended;
  }

  // From now on ends every stream opened on the source, as it opens; false when the server
  // did not take the subscription.
  bool refuse_streams() {
    pa_threaded_mainloop_lock(loop_);
    bool ok = false;
    if (ready() && find_source()) {
      pending_ = 1;
      unref(pa_context_subscribe(
          ctx_, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT,
          [](pa_context*, int success, void* u) {
            auto* self = static_cast<StreamEnder*>(u);
            self->subscribed_ = success != 0;
            self->pending_ = 0;
            self->wake();
          },
          this));
      ok = wait([&] { return pending_ == 0; }) && subscribed_;
    }
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  int ended() {
    pa_threaded_mainloop_lock(loop_);
    const int n = ended_;
    pa_threaded_mainloop_unlock(loop_);
    return n;
  }

 private:
  static void unref(pa_operation* op) {
    if (op) pa_operation_unref(op);
  }
  void wake() { pa_threaded_mainloop_signal(loop_, 0); }
  bool ready() { return pa_context_get_state(ctx_) == PA_CONTEXT_READY; }

  // With the loop locked: waits for `done` for at most 10 s.
  template <class F>
  bool wait(F done) {
    bool expired = false;
    struct Timer {
      StreamEnder* self;
      bool* expired;
    } timer{this, &expired};
    pa_time_event* event = pa_context_rttime_new(
        ctx_, pa_rtclock_now() + 10 * PA_USEC_PER_SEC,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
          auto* t = static_cast<Timer*>(u);
          *t->expired = true;
          t->self->wake();
        },
        &timer);
    while (!done() && !expired) pa_threaded_mainloop_wait(loop_);
    if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return done();
  }

  // With the loop locked: the source's index.
  bool find_source() {
    if (source_index_ != PA_INVALID_INDEX) return true;
    pending_ = 1;
    unref(pa_context_get_source_info_by_name(
        ctx_, source_.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* u) {
          auto* self = static_cast<StreamEnder*>(u);
          if (info) self->source_index_ = info->index;
          if (eol != 0) {
            self->pending_ = 0;
            self->wake();
          }
        },
        this));
    wait([&] { return pending_ == 0; });
    return source_index_ != PA_INVALID_INDEX;
  }

  static void on_output(pa_context* c, const pa_source_output_info* info, int eol, void* u) {
    auto* self = static_cast<StreamEnder*>(u);
    if (info && info->source == self->source_index_) self->end(c, info->index);
    if (eol != 0) {
      self->pending_ = 0;
      self->wake();
    }
  }

  static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* u) {
    auto* self = static_cast<StreamEnder*>(u);
    // PipeWire's server tells a new stream's source only in a change that follows.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) return;
    unref(pa_context_get_source_output_info(c, index, &StreamEnder::on_output, self));
  }

  void end(pa_context* c, std::uint32_t output) {
    if (!ended_outputs_.insert(output).second) return;
    ++ended_;
    unref(pa_context_kill_source_output(c, output, nullptr, nullptr));
  }

  std::string source_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::uint32_t source_index_ = PA_INVALID_INDEX;
  int pending_ = 0;
  bool subscribed_ = false;
  int ended_ = 0;
  std::set<std::uint32_t> ended_outputs_;
};

TEST(RecorderOnPulseAudio, records_65_s_of_both_sources_into_two_segments_and_follows_the_default_sink) {
  PulseServer pa;
  ASSERT_TRUE(pa.ok()) << pa.problem();
  // The system tone plays into "speakers"; at the switch both servers move the player to the
  // new default sink, whose monitor the recording then takes. (One player only: two of the same
  // tone in one sink add up with whatever phase lies between them, down to silence.)
  pa.play("speakers", kSystemHz, 90);
  pa.play("micfeed", kMicHz, 90);
  std::this_thread::sleep_for(1s);

  Journal journal;
  auto encoder = capture::platform_encoder();
  ASSERT_TRUE(encoder) << encoder.error();
  auto observer = std::make_shared<FakeObserver>();
  auto handle = recorder::start(std::make_unique<platform::PulseCapture>(), std::move(*encoder),
                                journal.shared, observer);
  ASSERT_TRUE(handle) << handle.error().text();

  ASSERT_TRUE(wait_elapsed(*observer, 30'000, 60s));
  ASSERT_EQ(pa.pactl("set-default-sink other"), 0);
  ASSERT_TRUE(wait_elapsed(*observer, 65'000, 60s)) << "the recording did not go on after the switch";
  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result) << result.error().text();

  EXPECT_EQ(result->segments, 2u);
  EXPECT_EQ(result->interruption, std::nullopt);
  const auto statuses = observer->statuses();
  bool system_changed = false, microphone_changed = false;
  for (const auto& s : statuses) {
    system_changed |= s.system.device_changed;
    microphone_changed |= s.microphone.device_changed;
    EXPECT_EQ(s.microphone.unavailable, std::nullopt);
  }
  EXPECT_TRUE(system_changed) << "no DeviceChanged(System) after the default sink changed";
  EXPECT_FALSE(microphone_changed);
  EXPECT_TRUE(statuses.back().microphone.signal_seen);
  EXPECT_TRUE(statuses.back().system.signal_seen);
  EXPECT_FALSE(statuses.back().system.silent);

  auto j = journal.shared->lock();
  EXPECT_TRUE(j->record.capture_finished);
  ASSERT_EQ(j->record.segments.size(), 2u);
  auto first = j->read_segment(0);
  ASSERT_TRUE(first);
  auto track = segment::check::parse_aac_mp4(*first);
  ASSERT_TRUE(track) << track.error().text();
  EXPECT_TRUE(track->sample_count == 2812 || track->sample_count == 2813) << track->sample_count;
  EXPECT_TRUE(j->record.segments[0].duration_ms == 59989 || j->record.segments[0].duration_ms == 60011);
  EXPECT_GT(j->record.segments[1].duration_ms, 3000u);

  for (std::uint32_t i = 0; i < 2; ++i) {
    const auto pcm = decode(j->segment_path(i));
    ASSERT_GT(pcm.size(), 2u * 48000) << "segment " << i << " did not decode";
    // Leave out the first second, which the mixer fills with silence while the sources start.
    const std::vector<float> body(pcm.begin() + (i == 0 ? 2 * 48000 : 0), pcm.end());
    const double left_mic = tone_power(body, 0, kMicHz), left_system = tone_power(body, 0, kSystemHz);
    const double right_mic = tone_power(body, 1, kMicHz), right_system = tone_power(body, 1, kSystemHz);
    EXPECT_GT(left_mic, 1000 * left_system)
        << "segment " << i << ": the microphone is not alone on the left";
    EXPECT_GT(right_system, 1000 * right_mic)
        << "segment " << i << ": the system audio is not alone on the right";
  }
}

TEST(RecorderOnPulseAudio,
     a_microphone_that_fails_or_goes_away_leaves_the_system_audio_running_until_a_new_one_comes) {
  PulseServer pa;
  ASSERT_TRUE(pa.ok()) << pa.problem();
  pa.play("speakers", kSystemHz, 60);
  pa.play("micfeed", kMicHz, 60);
  std::this_thread::sleep_for(1s);

  Journal journal;
  auto encoder = capture::platform_encoder();
  ASSERT_TRUE(encoder) << encoder.error();
  auto observer = std::make_shared<FakeObserver>();
  auto handle = recorder::start(std::make_unique<platform::PulseCapture>(), std::move(*encoder),
                                journal.shared, observer);
  ASSERT_TRUE(handle) << handle.error().text();
  const auto now_ms = [&] { return observer->statuses().back().elapsed_ms; };
  const auto expect_microphone = [&](std::optional<capture::SourceIssue> unavailable, const char* when) {
    const auto s = observer->statuses().back();
    EXPECT_EQ(s.microphone.unavailable, unavailable) << when;
    EXPECT_EQ(s.microphone.silent, unavailable.has_value()) << when;
    EXPECT_FALSE(s.system.silent) << when;
    EXPECT_EQ(s.system.unavailable, std::nullopt) << when;
  };

  // The server ends the microphone's stream (its device failed), then the source goes away.
  ASSERT_TRUE(wait_elapsed(*observer, 4'000, 30s));
  const std::uint64_t failed_ms = now_ms();
  ASSERT_EQ(StreamEnder("mic").end_streams(), 1);
  ASSERT_EQ(pa.pactl("unload-module module-remap-source"), 0);
  ASSERT_TRUE(wait_elapsed(*observer, failed_ms + 4'000, 30s))
      << "the recording ended with the microphone";
  expect_microphone(capture::SourceIssue::NoDevice, "after the stream failed");

  // A new source becomes the default: the recording takes it up.
  const std::string module =
      pa.pactl_output("load-module module-remap-source master=micfeed.monitor source_name=mic2");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(pa.pactl("set-default-source mic2"), 0);
  const std::uint64_t replugged_ms = now_ms();
  ASSERT_TRUE(wait_elapsed(*observer, replugged_ms + 5'000, 30s));
  expect_microphone(std::nullopt, "after a new default source");

  // That source goes away too; this time the server moves the stream to a monitor, which is
  // no microphone.
  const std::uint64_t unplugged_ms = now_ms();
  ASSERT_EQ(pa.pactl("unload-module " + module), 0);
  ASSERT_TRUE(wait_elapsed(*observer, unplugged_ms + 4'000, 30s))
      << "the recording ended with the microphone";
  expect_microphone(capture::SourceIssue::NoDevice, "after the source went away");
  const std::uint64_t end_ms = now_ms();

  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->interruption, std::nullopt);
  ASSERT_EQ(result->segments, 1u);

  // Decoded: the system audio all along on the right, the microphone on the left while there
  // is one.
  const auto pcm = decode(journal.shared->lock()->segment_path(0));
  // The mixer renders up to about a second behind the newest audio.
  const std::uint64_t rendered_ms = end_ms - 1'000;
  ASSERT_GE(pcm.size(), 2u * 48 * rendered_ms) << "the segment did not decode";
  struct Span {
    const char* name;
    std::uint64_t from_ms, to_ms;
    bool microphone;
  };
  const Span spans[] = {{"before the failure", 2'000, failed_ms - 500, true},
                        {"after the failure", failed_ms + 1'500, replugged_ms - 500, false},
                        {"with the new source", replugged_ms + 2'500, unplugged_ms - 500, true},
                        {"after the source went away", unplugged_ms + 1'500, rendered_ms, false}};
  for (const Span& span : spans) {
    const std::vector<float> body(pcm.begin() + static_cast<std::ptrdiff_t>(span.from_ms * 96),
                                  pcm.begin() + static_cast<std::ptrdiff_t>(span.to_ms * 96));
    const double left_mic = tone_power(body, 0, kMicHz), right_system = tone_power(body, 1, kSystemHz);
    EXPECT_GT(right_system, 1000 * tone_power(body, 1, kMicHz))
        << span.name << ": the system audio is not on the right";
    if (span.microphone) {
      EXPECT_GT(left_mic, right_system / 1000) << span.name << ": no microphone on the left";
    } else {
      EXPECT_LT(left_mic, right_system / 1'000'000) << span.name << ": the left channel is not silent";
    }
  }
}

// The capture alone, on a short run: its events, its following of the defaults, its end.
struct Events {
  // Tests clear this once the capture has started; as long as it is held, the channel cannot close
  // when the capture lets go of its own sender.
  capture::EventSender sender;
  base::rt::Receiver<CaptureEvent> receiver;
  Events() {
    auto [tx, rx] = base::rt::unbounded_channel<CaptureEvent>();
    sender = std::move(tx);
    receiver = std::move(rx);
  }
  // The next event that is not audio, keeping the audio of each source; nothing on time-out.
  std::optional<CaptureEvent> next_other(std::chrono::milliseconds timeout,
                                         std::vector<capture::Audio>* audio = nullptr) {
    // One deadline for the whole call, so a steady flow of audio cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = receiver.receive_for(20ms);
      if (!e) {
        // A closed channel ends the wait early; any other error is just an empty 20 ms slice.
        if (e.error() == base::rt::ReceiveError::Closed) return std::nullopt;
        continue;
      }
      if (auto* a = std::get_if<capture::Audio>(&*e)) {
        if (audio) audio->push_back(std::move(*a));
        continue;
      }
      return std::move(*e);
    }
    return std::nullopt;
  }
  // Audio for `span`, by source.
  std::vector<capture::Audio> audio_for(std::chrono::milliseconds span,
                                        std::vector<CaptureEvent>* others = nullptr) {
    std::vector<capture::Audio> out;
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = receiver.receive_for(20ms);
      if (!e) continue;
      // Other events are dropped when the caller passes no `others`, so pass it where an
      // unexpected event matters.
      if (auto* a = std::get_if<capture::Audio>(&*e))
        out.push_back(std::move(*a));
      else if (others)
        others->push_back(std::move(*e));
    }
    return out;
  }
};

// False also when there was no event or one of another kind, so the result of next_other can be
// passed straight in.
bool is_device_changed(const std::optional<CaptureEvent>& e, Source s) {
  auto* d = e ? std::get_if<capture::DeviceChanged>(&*e) : nullptr;
  return d && d->source == s;
}

bool is_issue(const std::optional<CaptureEvent>& e, Source s, capture::SourceIssue i) {
  auto* x = e ? std::get_if<capture::Issue>(&*e) : nullptr;
  return x && x->source == s && x->issue == i;
}

TEST(PulseCapture, without_a_microphone_reports_no_device_records_the_system_and_follows_the_defaults) {
  PulseServer pa;
  ASSERT_TRUE(pa.ok()) << pa.problem();
  ASSERT_EQ(pa.pactl("set-default-source speakers.monitor"), 0);  // a monitor is no microphone
  pa.play("speakers", kSystemHz, 30);
  pa.play("micfeed", kMicHz, 30);

  platform::PulseCapture capture;
  Events events;
  ASSERT_TRUE(capture.start(events.sender));
  events.sender = {};
  auto again = capture.start(events.sender);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), capture::CaptureError::failed("capture déjà en cours"));

  std::vector<capture::Audio> audio;
  auto first = events.next_other(10s, &audio);
  ASSERT_TRUE(first);
  auto* issue = std::get_if<capture::Issue>(&*first);
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->source, Source::Microphone);
  EXPECT_EQ(issue->issue, capture::SourceIssue::NoDevice);

  auto more = events.audio_for(1500ms);
  audio.insert(audio.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  // A null sink may hold its first block back for up to two seconds.
  for (int i = 0; i < 4 && audio.size() <= 10; ++i) {
    more = events.audio_for(1000ms);
    audio.insert(audio.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  ASSERT_GT(audio.size(), 10u);
  const std::int64_t now = capture::host_time_ns();
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const auto& a = audio[i];
    EXPECT_EQ(a.source, Source::System);
    EXPECT_EQ(a.sample_rate, 48000u);
    EXPECT_EQ(a.channels, 2);
    if (i > 0) {
      // Stamped from the frame count: each chunk starts where the one before ended.
      const auto& p = audio[i - 1];
      const std::int64_t expected = p.pts_ns + static_cast<std::int64_t>(p.samples.size() / 2) *
                                                   1'000'000'000 / 48000;
      EXPECT_NEAR(static_cast<double>(a.pts_ns), static_cast<double>(expected), 2.0);
    }
  }
  EXPECT_LT(std::abs(audio.back().pts_ns - now), 500'000'000) << "timestamps are not on the host clock";

  // A microphone appears: the capture takes it up.
  ASSERT_EQ(pa.pactl("set-default-source mic"), 0);
  EXPECT_TRUE(is_device_changed(events.next_other(10s), Source::Microphone));
  float mic_peak = 0;
  for (int i = 0; i < 5 && mic_peak <= 0.05f; ++i) {
    for (const auto& a : events.audio_for(1s)) {
      EXPECT_TRUE(a.source == Source::System || a.channels == 2) << "not in the source's two channels";
      if (a.source == Source::Microphone)
        for (float s : a.samples) mic_peak = std::max(mic_peak, std::fabs(s));
    }
  }
  EXPECT_GT(mic_peak, 0.05f) << "no microphone audio after the default source changed";

  ASSERT_EQ(pa.pactl("set-default-sink other"), 0);
  EXPECT_TRUE(is_device_changed(events.next_other(10s), Source::System));

  capture.stop();
  // Nothing comes after stop, and the capture holds no sender any more.
  while (events.receiver.try_receive()) {
  }
  auto after = events.receiver.receive_for(300ms);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), base::rt::ReceiveError::Closed);
}

TEST(PulseCapture,
     a_default_source_that_cannot_be_opened_leaves_the_system_audio_until_another_one_is_default) {
  PulseServer pa;
  ASSERT_TRUE(pa.ok()) << pa.problem();
  pa.play("speakers", kSystemHz, 30);
  pa.play("micfeed", kMicHz, 30);
  // The server ends every stream on the default source as it opens.
  StreamEnder refusing("mic");
  ASSERT_TRUE(refusing.refuse_streams());

  platform::PulseCapture capture;
  Events events;
  auto started = capture.start(events.sender);
  ASSERT_TRUE(started) << started.error().text();
  events.sender = {};

  std::vector<capture::Audio> before;  // may hold the little the stream gave before its end
  EXPECT_TRUE(
      is_issue(events.next_other(10s, &before), Source::Microphone, capture::SourceIssue::NoDevice));
  EXPECT_EQ(refusing.ended(), 1);
  std::vector<capture::Audio> audio;
  std::vector<CaptureEvent> others;
  for (int i = 0; i < 5 && audio.size() <= 10; ++i) {
    auto more = events.audio_for(1s, &others);
    audio.insert(audio.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  EXPECT_TRUE(others.empty()) << "an event other than audio while the microphone is missing";
  ASSERT_GT(audio.size(), 10u) << "no system audio";
  for (const auto& a : audio) EXPECT_EQ(a.source, Source::System);

  ASSERT_EQ(pa.pactl("load-module module-remap-source master=micfeed.monitor source_name=mic2"), 0);
  ASSERT_EQ(pa.pactl("set-default-source mic2"), 0);
  EXPECT_TRUE(is_device_changed(events.next_other(10s), Source::Microphone));
  float mic_peak = 0;
  for (int i = 0; i < 5 && mic_peak <= 0.05f; ++i) {
    for (const auto& a : events.audio_for(1s, &others))
      if (a.source == Source::Microphone)
        for (float s : a.samples) mic_peak = std::max(mic_peak, std::fabs(s));
  }
  EXPECT_GT(mic_peak, 0.05f) << "the new default source was not taken up";
  for (const auto& e : others)
    EXPECT_FALSE(std::holds_alternative<capture::Stopped>(e)) << std::get<capture::Stopped>(e).message;
  capture.stop();
}

TEST(PulseCapture, the_microphone_is_recorded_at_the_level_its_source_has_on_either_server) {
  PulseServer pa;
  ASSERT_TRUE(pa.ok()) << pa.problem();
  // ffmpeg's sine has an amplitude of 1/8: in both channels of "micfeed", so of "mic".
  pa.play("micfeed", kMicHz, 30);
  platform::PulseCapture capture;
  Events events;
  ASSERT_TRUE(capture.start(events.sender));
  events.sender = {};

  std::vector<capture::Audio> audio;
  for (int i = 0; i < 20; ++i) {
    auto more = events.audio_for(500ms);
    audio.insert(audio.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
    // Mixed as the recorder mixes: two seconds of the microphone, after the tone started.
    std::size_t frames = 0;
    for (const auto& a : audio)
      if (a.source == Source::Microphone) frames += a.samples.size() / a.channels;
    if (frames > 3 * 48000) break;
  }
  capture.stop();
  ASSERT_FALSE(audio.empty());
  mix::Mixer mixer(audio.front().pts_ns);
  for (const auto& a : audio) mixer.push(a);
  const std::vector<float> stereo = mixer.render(mixer.pad_to_longest());
  ASSERT_GT(stereo.size(), 2u * 3 * 48000) << "no three seconds of the microphone";
  const std::vector<float> last(stereo.end() - 2 * 2 * 48000, stereo.end());
  double sum = 0;
  for (std::size_t i = 0; i < last.size(); i += 2) sum += last[i] * last[i];
  const double amplitude = std::sqrt(sum / (last.size() / 2.0)) * std::numbers::sqrt2;
  EXPECT_NEAR(amplitude, 0.125, 0.125 * 0.05) << "on " << pa.server_name();
}

TEST(PulseCapture, a_server_that_dies_stops_the_stream_with_its_message) {
  PulseServer pa;
  ASSERT_TRUE(pa.ok()) << pa.problem();
  platform::PulseCapture capture;
  Events events;
  ASSERT_TRUE(capture.start(events.sender));
  events.sender = {};
  // Returns after the process has been reaped, so the server is certainly gone when the wait
  // begins.
  pa.kill_server();
  auto e = events.next_other(5s);
  ASSERT_TRUE(e);
  auto* stopped = std::get_if<capture::Stopped>(&*e);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->message.starts_with("PulseAudio ")) << stopped->message;
  // Nothing may follow, whether the channel stays open and quiet or closes.
  EXPECT_FALSE(events.next_other(300ms)) << "a second Stopped";
  capture.stop();
}

TEST(PulseCapture, without_a_server_the_start_fails) {
  // PULSE_SERVER goes on pointing at this server's socket after the kill, so the capture cannot
  // reach a server that happens to run on the machine.
  PulseServer pa;  // for its environment
  ASSERT_TRUE(pa.ok()) << pa.problem();
  pa.kill_server();
  platform::PulseCapture capture;
  Events events;
  auto started = capture.start(events.sender);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, capture::CaptureError::Kind::Failed);
  EXPECT_TRUE(started.error().message.starts_with("PulseAudio ")) << started.error().message;
  EXPECT_EQ(started.error().code(), "capture_failed");
}

}  // namespace
