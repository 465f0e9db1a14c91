// The recorder thread's working state: the two source meters, the mixer, the encoder, the
// segment cutter, the journal and the observer. Only the recorder thread touches it.
//
//   Pipeline p(std::move(encoder), journal, observer, t0);
//   if (auto stopped = p.on_event(std::move(event), now)) ...   // the stream ended
//   TRY_VOID(p.mix(now));                                        // every 50 ms
//   observer->status(p.status(now));                             // every 100 ms
//   TRY_VOID(p.flush());                                         // once, at the end
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/encoder.h"
#include "capture/types.h"
#include "journal/journal.h"
#include "mix/mixer.h"
#include "recorder/error.h"
#include "recorder/observer.h"
#include "recorder/status.h"
#include "segment/segmenter.h"

namespace recorder {

// The host clock in nanoseconds (capture::host_time_ns, or a test's own).
using HostClock = std::function<std::int64_t()>;

// A chunk whose peak reaches this is a signal.
inline constexpr float kSignalPeak = 0.002f;
// A source without signal for this long is silent.
inline constexpr std::int64_t kSilentAfterNs = 10'000'000'000;
// A changed default device is reported for this long.
inline constexpr std::int64_t kDeviceChangedForNs = 5'000'000'000;

// What the status reports of one source, between two reports and since the start.
struct SourceMeter {
  std::optional<std::int64_t> device_changed_at;  // host ns of the last default-device change
  std::int64_t last_signal_at = 0;                // host ns of the last chunk with signal
  float peak = 0;                                 // largest absolute sample since the last status
  bool signal_seen = false;
  std::optional<capture::SourceIssue> issue;  // why the source is unavailable
};

class Pipeline {
 public:
  // `started_ns`: the host time right after the capture started, frame 0 of the recording.
  Pipeline(std::unique_ptr<capture::AacEncoder> encoder, journal::SharedJournal journal,
           std::shared_ptr<RecorderObserver> observer, std::int64_t started_ns);

  // Meters and mixes one event that arrived at `now_ns`; gives the message of a Stopped event.
  std::optional<std::string> on_event(capture::CaptureEvent event, std::int64_t now_ns);

  // The mixer's frames up to the clock `now_ns` (one second behind it), encoded and cut.
  std::expected<void, RecorderError> mix(std::int64_t now_ns);

  // The report at `now_ns`; the peaks start again from 0.
  RecorderStatus status(std::int64_t now_ns);

  // Appends the packets in order, cutting and writing a segment at each 60-second boundary.
  // A write error is returned at once; the rest of the batch is dropped.
  std::expected<void, RecorderError> push_packets(std::vector<capture::AacPacket> packets);

  // Checks the segment (a failure is only logged) and stores it in the journal.
  std::expected<void, RecorderError> write(segment::SegmentData segment);

  // After the last event: renders every frame either source delivered, finishes the encoder,
  // writes the last, shorter segment and marks the journal's capture finished. The first
  // failing step ends it (the journal then stays unfinished).
  std::expected<void, RecorderError> flush();

  // The summary from the journal's segment list.
  RecordingSummary summary(std::optional<std::string> interruption) const;

  RecorderObserver& observer() const { return *observer_; }
  const SourceMeter& meter(capture::Source s) const { return meters_[static_cast<std::size_t>(s)]; }

 private:
  std::expected<void, RecorderError> encode(std::vector<float> frames);

  std::array<SourceMeter, 2> meters_;  // index 0 Microphone, 1 System
  mix::Mixer mixer_;
  segment::Segmenter segmenter_;
  std::unique_ptr<capture::AacEncoder> encoder_;
  journal::SharedJournal journal_;
  std::shared_ptr<RecorderObserver> observer_;
  std::int64_t started_ns_;
};

// The summary of a segment list: the unbroken run of indices from 0 and its duration.
RecordingSummary summarize(const std::vector<journal::SegmentEntry>& segments,
                           std::optional<std::string> interruption);

}  // namespace recorder
