// Fakes for the recorder's own tests: a clock that moves only when told, a capture driven (and
// held) by the test, an encoder that makes one small packet per 1,024 frames, and an observer
// that keeps what it was told. With them a recording of minutes runs in milliseconds.
//
//   recorder::testing::Rig rig;                       // temporary journal included
//   auto handle = rig.start();
//   rig.play(std::chrono::seconds(150));              // in lockstep with the recorder thread
//   auto summary = std::move(*handle).stop();
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/recorder.h"

namespace recorder::testing {

using namespace std::chrono_literals;

// Host time that moves only when the test moves it. Counts its readings, so that a test can
// tell when the recorder's loop has taken its first one.
class FakeClock {
 public:
  explicit FakeClock(std::int64_t start_ns) : now_(start_ns) {}
  std::int64_t operator()() {
    ++reads_;
    return now_.load();
  }
  void advance(std::chrono::nanoseconds d) { now_ += d.count(); }
  std::int64_t peek() const { return now_.load(); }
  int reads() const { return reads_.load(); }

 private:
  std::atomic<std::int64_t> now_;
  std::atomic<int> reads_{0};
};

// What a FakeCapture shares with its test. Its start or its stop may be held: a held start
// waits until let_go(), which may make it refuse; a held stop waits until release_stop().
struct CaptureScript {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<capture::EventSender> sender;
  std::optional<capture::CaptureError> refuse;  // start fails with this
  std::vector<capture::CaptureEvent> on_start;  // sent by start
  bool hold_start = false;
  bool hold_stop = false;
  bool start_entered = false;
  bool stop_entered = false;
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};

  // False when the capture is not running or the recorder is gone.
  bool send(capture::CaptureEvent e) {
    std::lock_guard lock(mutex);
    return sender && sender->send(std::move(e));
  }
  // Drops the capture's sender, as if its thread had ended.
  void hang_up() {
    std::lock_guard lock(mutex);
    sender.reset();
  }

  // Once a start (a stop) has been called; false after 10 s.
  bool wait_start_entered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return start_entered; });
  }
  bool wait_stop_entered() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return stop_entered; });
  }
  // Lets a held start go on, to start or to refuse with `refusal`.
  void let_go(std::optional<capture::CaptureError> refusal = std::nullopt) {
    std::lock_guard lock(mutex);
    refuse = std::move(refusal);
    hold_start = false;
    changed.notify_all();
  }
  void release_stop() {
    std::lock_guard lock(mutex);
    hold_stop = false;
    changed.notify_all();
  }
};

class FakeCapture final : public capture::AudioCapture {
 public:
  explicit FakeCapture(std::shared_ptr<CaptureScript> script) : script_(std::move(script)) {}
  std::expected<void, capture::CaptureError> start(capture::EventSender sender) override {
    std::unique_lock lock(script_->mutex);
    ++script_->starts;
    script_->start_entered = true;
    script_->changed.notify_all();
    script_->changed.wait(lock, [&] { return !script_->hold_start; });
    if (script_->refuse) return std::unexpected(*script_->refuse);
    for (auto& e : script_->on_start) sender.send(e);
    script_->sender = std::move(sender);
    return {};
  }
  void stop() override {
    std::unique_lock lock(script_->mutex);
    script_->stop_entered = true;
    script_->changed.notify_all();
    script_->changed.wait(lock, [&] { return !script_->hold_stop; });
    ++script_->stops;
    script_->sender.reset();
  }

 private:
  std::shared_ptr<CaptureScript> script_;
};

// What a FakeEncoder shares with its test.
struct EncoderScript {
  std::atomic<int> encode_calls{0};
  int fail_encode_call = 0;  // the n-th encode call (from 1) fails; 0: none
  bool fail_finish = false;
  std::atomic<std::uint64_t> frames_in{0};
  std::atomic<bool> destroyed{false};
};

// One 8-byte packet per 1,024 stereo frames; finish() pads a last partial frame.
class FakeEncoder final : public capture::AacEncoder {
 public:
  explicit FakeEncoder(std::shared_ptr<EncoderScript> script) : script_(std::move(script)) {}
  ~FakeEncoder() override { script_->destroyed = true; }
  std::vector<std::uint8_t> audio_specific_config() const override { return {0x11, 0x90}; }
  std::expected<std::vector<capture::AacPacket>, std::string> encode(
      std::span<const float> samples) override {
    const int call = ++script_->encode_calls;
    if (finished_) return std::unexpected(std::string("flux déjà terminé"));
    if (call == script_->fail_encode_call)
      return std::unexpected(std::string("encodage AAC (OSStatus -1)"));
    script_->frames_in += samples.size() / 2;
    pending_ += samples.size() / 2;
    std::vector<capture::AacPacket> out;
    while (pending_ >= 1024) {
      pending_ -= 1024;
      out.push_back(packet());
    }
    return out;
  }
  std::expected<std::vector<capture::AacPacket>, std::string> finish() override {
    if (script_->fail_finish) return std::unexpected(std::string("encodage AAC (OSStatus -2)"));
    finished_ = true;
    std::vector<capture::AacPacket> out;
    if (pending_ > 0) out.push_back(packet());
    pending_ = 0;
    return out;
  }

 private:
  capture::AacPacket packet() {
    const std::uint64_t n = count_++;
    return {0x21, 0x10, 0x04, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            0,    0,    0x07};
  }
  std::shared_ptr<EncoderScript> script_;
  std::uint64_t pending_ = 0;
  std::uint64_t count_ = 0;
  bool finished_ = false;
};

// Keeps every call; lets the test wait for one.
class FakeObserver final : public RecorderObserver {
 public:
  void status(const RecorderStatus& s) override {
    std::lock_guard lock(mutex_);
    note_thread();
    statuses_.push_back(s);
    changed_.notify_all();
  }
  void segment_written(std::uint32_t index) override {
    std::lock_guard lock(mutex_);
    note_thread();
    segments_.push_back(index);
    changed_.notify_all();
  }
  void ended(const RecordingResult& result) override {
    std::lock_guard lock(mutex_);
    note_thread();
    ++ended_calls_;
    ended_ = result;
    changed_.notify_all();
  }

  // Waits (real time) until `done()` holds under the lock; false after `timeout`.
  template <class Done>
  bool wait(Done done, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(*this); });
  }

  std::vector<RecorderStatus> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<std::uint32_t> segments() const {
    std::lock_guard lock(mutex_);
    return segments_;
  }
  std::optional<RecordingResult> ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  int ended_calls() const {
    std::lock_guard lock(mutex_);
    return ended_calls_;
  }
  // Every call came on a thread named "lorvek-recorder".
  bool on_recorder_thread() const {
    std::lock_guard lock(mutex_);
    return !foreign_thread_;
  }

  // For wait(): read under the lock.
  std::size_t status_count_locked() const { return statuses_.size(); }
  const RecorderStatus& last_status_locked() const { return statuses_.back(); }  // one at least
  bool ended_locked() const { return ended_calls_ > 0; }

 private:
  void note_thread() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::string(name) != "lorvek-recorder") foreign_thread_ = true;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecorderStatus> statuses_;
  std::vector<std::uint32_t> segments_;
  std::optional<RecordingResult> ended_;
  int ended_calls_ = 0;
  bool foreign_thread_ = false;
};

// A chunk of `frames` frames of a sine of amplitude `amp` (0: silence) starting at `pts_ns`.
inline capture::Audio tone(capture::Source source, std::int64_t pts_ns, std::size_t frames, float amp,
                           std::uint16_t channels = 1) {
  capture::Audio a;
  a.samples.resize(frames * channels);
  for (std::size_t f = 0; f < frames; ++f)
    for (std::uint16_t c = 0; c < channels; ++c)
      a.samples[f * channels + c] = amp * static_cast<float>(std::sin(0.05 * static_cast<double>(f)));
  a.pts_ns = pts_ns;
  a.sample_rate = 48000;
  a.channels = channels;
  a.source = source;
  return a;
}

// A recorder with fakes all round and a journal in a fresh temporary folder.
struct Rig {
  static constexpr std::int64_t kT0 = 1'000'000'000'000;  // the fake clock's start

  std::filesystem::path root;
  FakeClock clock{kT0};
  std::shared_ptr<CaptureScript> capture = std::make_shared<CaptureScript>();
  std::shared_ptr<EncoderScript> encoder = std::make_shared<EncoderScript>();
  std::shared_ptr<FakeObserver> observer = std::make_shared<FakeObserver>();
  journal::SharedJournal journal;
  std::int64_t played_ns = 0;  // audio sent so far, from kT0
  float mic_amp = 0.5f;
  float system_amp = 0.25f;

  Rig() {
    root = std::filesystem::temp_directory_path() /
           ("recorder-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::remove_all(root);
    auto j = journal::Journal::create_for_org(root, "Réunion", base::time::UtcTime{},
                                              {{}, "remote_informed"}, {}, {});
    if (!j) ADD_FAILURE() << j.error().text();
    journal = journal::share(std::move(*j));
  }
  ~Rig() { std::filesystem::remove_all(root); }

  std::expected<RecorderHandle, RecorderError> start() {
    auto handle = recorder::start(std::make_unique<FakeCapture>(capture),
                                  std::make_unique<FakeEncoder>(encoder), journal, observer,
                                  [this] { return clock(); });
    // start() read the clock once; the loop reads it once more as it begins.
    if (handle) {
      for (int i = 0; i < 30000 && clock.reads() < 2; ++i) std::this_thread::sleep_for(1ms);
    }
    return handle;
  }

  // Plays `duration` of both sources in steps of `step`, moving the clock along and waiting
  // after each step for the status it causes. Sources with amplitude < 0 send nothing.
  void play(std::chrono::nanoseconds duration, std::chrono::nanoseconds step = 100ms) {
    const std::size_t frames = static_cast<std::size_t>(step.count() * 48 / 1'000'000);
    for (std::int64_t t = 0; t < duration.count(); t += step.count()) {
      const std::size_t before = observer->statuses().size();
      clock.advance(step);
      if (mic_amp >= 0)
        capture->send(tone(capture::Source::Microphone, kT0 + played_ns, frames, mic_amp));
      if (system_amp >= 0)
        capture->send(tone(capture::Source::System, kT0 + played_ns, frames, system_amp, 2));
      played_ns += step.count();
      ASSERT_TRUE(observer->wait([&](const FakeObserver& o) {
        return o.status_count_locked() > before || o.ended_locked();
      })) << "no status after "
          << played_ns / 1'000'000 << " ms";
      if (observer->ended_calls() > 0) return;
    }
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
};

}  // namespace recorder::testing
