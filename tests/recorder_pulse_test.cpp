// The recorder with the real PulseAudio capture and the real encoder, against a private
// PulseAudio server that plays one tone to the speakers and another to the microphone; the
// segments are decoded back with ffmpeg.
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/tone.h"
#include "capture/encoder.h"
#include "capture/host_clock.h"
#include "journal/journal.h"
#include "platform/pulse_capture.h"
#include "recorder/recorder.h"
#include "recorder_pulse_server.h"
#include "segment/check.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using capture::CaptureEvent;
using capture::Source;
using recorder_tests::PulseServer;

constexpr int kMicHz = 440;      // left channel
constexpr int kSystemHz = 1000;  // right channel

using test_support::tone_power;

// The segment decoded by ffmpeg to interleaved stereo floats at 48 kHz.
std::vector<float> decode(const fs::path& m4a) {
  const fs::path raw = m4a.string() + ".f32";
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + m4a.string() +
                          "' -f f32le -ac 2 -ar 48000 '" + raw.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> out(fs::file_size(raw) / sizeof(float));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
  return out;
}

class Observer final : public recorder::RecorderObserver {
 public:
  void status(const recorder::RecorderStatus& s) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(s);
    cv_.notify_all();
  }
  void segment_written(std::uint32_t) override {}
  void ended(const recorder::RecordingResult&) override {
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  }
  // Waits until a status shows at least `ms` of recording (or the end).
  bool wait_elapsed(std::uint64_t ms, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return ended_ || (!statuses_.empty() && statuses_.back().elapsed_ms >= ms); }) &&
           !ended_;
  }
  std::vector<recorder::RecorderStatus> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<recorder::RecorderStatus> statuses_;
  bool ended_ = false;
};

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

TEST(RecorderOnPulseAudio, records_65_s_of_both_sources_into_two_segments_and_follows_the_default_sink) {
  PulseServer pa;
  ASSERT_TRUE(pa.ok()) << pa.problem();
  // The system tone plays into both sinks, so that it goes on after the switch.
  pa.play("speakers", kSystemHz, 90);
  pa.play("other", kSystemHz, 90);
  pa.play("micfeed", kMicHz, 90);
  std::this_thread::sleep_for(1s);

  Journal journal;
  auto encoder = capture::platform_encoder();
  ASSERT_TRUE(encoder) << encoder.error();
  auto observer = std::make_shared<Observer>();
  auto handle = recorder::start(std::make_unique<platform::PulseCapture>(), std::move(*encoder), journal.shared,
                                observer);
  ASSERT_TRUE(handle) << handle.error().text();

  ASSERT_TRUE(observer->wait_elapsed(30'000, 60s));
  ASSERT_EQ(pa.pactl("set-default-sink other"), 0);
  ASSERT_TRUE(observer->wait_elapsed(65'000, 60s)) << "the recording did not go on after the switch";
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
    EXPECT_GT(left_mic, 1000 * left_system) << "segment " << i << ": the microphone is not alone on the left";
    EXPECT_GT(right_system, 1000 * right_mic) << "segment " << i << ": the system audio is not alone on the right";
  }
}

// The capture alone, on a short run: its events, its following of the defaults, its end.
struct Events {
  capture::EventSender sender;
  base::rt::Receiver<CaptureEvent> receiver;
  Events() {
    auto [tx, rx] = base::rt::unbounded_channel<CaptureEvent>();
    sender = std::move(tx);
    receiver = std::move(rx);
  }
  // The next event that is not audio, keeping the audio of each source; nothing on time-out.
  std::optional<CaptureEvent> next_other(std::chrono::milliseconds timeout, std::vector<capture::Audio>* audio = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = receiver.receive_for(20ms);
      if (!e) {
        if (e.error() == base::rt::ReceiveError::closed) return std::nullopt;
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
  std::vector<capture::Audio> audio_for(std::chrono::milliseconds span, std::vector<CaptureEvent>* others = nullptr) {
    std::vector<capture::Audio> out;
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = receiver.receive_for(20ms);
      if (!e) continue;
      if (auto* a = std::get_if<capture::Audio>(&*e)) out.push_back(std::move(*a));
      else if (others) others->push_back(std::move(*e));
    }
    return out;
  }
};

bool is_device_changed(const std::optional<CaptureEvent>& e, Source s) {
  auto* d = e ? std::get_if<capture::DeviceChanged>(&*e) : nullptr;
  return d && d->source == s;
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
  auto first = events.next_other(2s, &audio);
  ASSERT_TRUE(first);
  auto* issue = std::get_if<capture::Issue>(&*first);
  ASSERT_TRUE(issue);
  EXPECT_EQ(issue->source, Source::Microphone);
  EXPECT_EQ(issue->issue, capture::SourceIssue::NoDevice);

  auto more = events.audio_for(1500ms);
  audio.insert(audio.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  // A null sink may hold its first block back for up to two seconds.
  for (int i = 0; i < 4 && audio.size() < 10; ++i) {
    more = events.audio_for(1000ms);
    audio.insert(audio.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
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
      const std::int64_t expected = p.pts_ns + static_cast<std::int64_t>(p.samples.size() / 2) * 1'000'000'000 / 48000;
      EXPECT_NEAR(static_cast<double>(a.pts_ns), static_cast<double>(expected), 2.0);
    }
  }
  EXPECT_LT(std::abs(audio.back().pts_ns - now), 500'000'000) << "timestamps are not on the host clock";

  // A microphone appears: the capture takes it up.
  ASSERT_EQ(pa.pactl("set-default-source mic"), 0);
  EXPECT_TRUE(is_device_changed(events.next_other(3s), Source::Microphone));
  float mic_peak = 0;
  for (int i = 0; i < 5 && mic_peak <= 0.05f; ++i) {
    for (const auto& a : events.audio_for(1s)) {
      EXPECT_TRUE(a.source == Source::System || a.channels == 1);
      if (a.source == Source::Microphone)
        for (float s : a.samples) mic_peak = std::max(mic_peak, std::fabs(s));
    }
  }
  EXPECT_GT(mic_peak, 0.05f) << "no microphone audio after the default source changed";

  ASSERT_EQ(pa.pactl("set-default-sink other"), 0);
  EXPECT_TRUE(is_device_changed(events.next_other(3s), Source::System));

  capture.stop();
  // Nothing comes after stop, and the capture holds no sender any more.
  while (events.receiver.try_receive()) {
  }
  auto after = events.receiver.receive_for(300ms);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), base::rt::ReceiveError::closed);
}

TEST(PulseCapture, a_server_that_dies_stops_the_stream_with_its_message) {
  PulseServer pa;
  ASSERT_TRUE(pa.ok()) << pa.problem();
  platform::PulseCapture capture;
  Events events;
  ASSERT_TRUE(capture.start(events.sender));
  events.sender = {};
  pa.kill_server();
  auto e = events.next_other(5s);
  ASSERT_TRUE(e);
  auto* stopped = std::get_if<capture::Stopped>(&*e);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->message.starts_with("PulseAudio ")) << stopped->message;
  EXPECT_FALSE(events.next_other(300ms)) << "a second Stopped";
  capture.stop();
}

TEST(PulseCapture, without_a_server_the_start_fails) {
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
