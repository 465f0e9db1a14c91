/*
 * Turns capture events into stored segments. on_event updates the meter of the event's source and
 * passes audio to the mixer; mix pulls the frames that are due, encode makes packets of them,
 * push_packets cuts those into segments, and write stores each segment and tells the observer.
 * flush empties the mixer, the encoder and the segmenter in that order, after which summary counts
 * what the journal holds. An error goes straight up from the step that failed.
 */
#include "recorder/pipeline.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/log/log.h"
#include "segment/check.h"

namespace recorder {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::recorder");
  return logger;
}

// The largest absolute sample; not-a-number samples are ignored.
float peak_of(const std::vector<float>& samples) {
  float peak = 0;
  for (float s : samples) {
    const float a = std::fabs(s);
    if (a > peak) peak = a;  // false for NaN
  }
  return peak;
}

// Changes the meter it reads: the peak restarts, so each report covers only the chunks since the
// one before, and asking twice in a row gives a level of 0 the second time.
SourceStatus source_status(SourceMeter& m, std::int64_t now_ns) {
  SourceStatus s;
  s.level = level_of(m.peak);
  m.peak = 0;
  s.signal_seen = m.signal_seen;
  // An issue counts as silence at once, without the ten-second wait.
  s.silent = m.issue.has_value() || now_ns - m.last_signal_at >= kSilentAfterNs;
  s.unavailable = m.issue;
  s.device_changed = m.device_changed_at && now_ns - *m.device_changed_at < kDeviceChangedForNs;
  return s;
}

}  // namespace

// segmenter_ is declared before encoder_ in the class and so is initialised first, while the
// `encoder` parameter still holds the object. With the two members swapped, the parameter would
// already be moved from and null when its configuration is read.
Pipeline::Pipeline(std::unique_ptr<capture::AacEncoder> encoder, journal::SharedJournal journal,
                   std::shared_ptr<RecorderObserver> observer, std::int64_t started_ns)
    : mixer_(started_ns),
      segmenter_(encoder->audio_specific_config(), mix::kOutputRate, 2),
      encoder_(std::move(encoder)),
      journal_(std::move(journal)),
      observer_(std::move(observer)),
      started_ns_(started_ns) {
  // Starts the silence count at the beginning of the recording. Left at 0, it would make a source
  // silent from the first status once the host clock is past ten seconds.
  for (auto& m : meters_) m.last_signal_at = started_ns;
  segmenter_.reserve(capture::kAacBitRate);
}

std::optional<std::string> Pipeline::on_event(capture::CaptureEvent event, std::int64_t now_ns) {
  if (auto* audio = std::get_if<capture::Audio>(&event)) {
    SourceMeter& m = meters_[static_cast<std::size_t>(audio->source)];
    const float peak = peak_of(audio->samples);
    m.peak = std::max(m.peak, peak);
    // Tests this chunk's own peak, not the running one: a quiet chunk that follows a loud one must
    // not renew last_signal_at.
    if (peak >= kSignalPeak) {
      m.last_signal_at = now_ns;
      m.signal_seen = true;
      m.issue.reset();  // a source that delivers signal is available
    }
    // Chunks below the threshold are mixed too; kSignalPeak matters to the meters alone.
    mixer_.push(*audio);
  } else if (auto* changed = std::get_if<capture::DeviceChanged>(&event)) {
    meters_[static_cast<std::size_t>(changed->source)].device_changed_at = now_ns;
    log()->info("périphérique changé : {}", capture::diagnostic_name(changed->source));
  } else if (auto* issue = std::get_if<capture::Issue>(&event)) {
    meters_[static_cast<std::size_t>(issue->source)].issue = issue->issue;
    log()->warn("source indisponible : {} ({})", capture::diagnostic_name(issue->source),
                capture::diagnostic_name(issue->issue));
  } else if (auto* stopped = std::get_if<capture::Stopped>(&event)) {
    return std::move(stopped->message);
  }
  return std::nullopt;
}

std::expected<void, RecorderError> Pipeline::mix(std::int64_t now_ns) {
  auto frames = mixer_.pull(now_ns);
  if (frames.empty()) return {};
  return encode(std::move(frames));
}

std::expected<void, RecorderError> Pipeline::encode(std::vector<float> frames) {
  auto packets = encoder_->encode(frames);
  if (!packets) return std::unexpected(RecorderError::encoder(std::move(packets).error()));
  return push_packets(std::move(*packets));
}

RecorderStatus Pipeline::status(std::int64_t now_ns) {
  RecorderStatus s;
  // A reading at or before the start gives 0, because a negative difference cast to unsigned would
  // become a huge duration.
  s.elapsed_ms = now_ns > started_ns_ ? static_cast<std::uint64_t>(now_ns - started_ns_) / 1'000'000 : 0;
  s.microphone = source_status(meters_[static_cast<std::size_t>(capture::Source::Microphone)], now_ns);
  s.system = source_status(meters_[static_cast<std::size_t>(capture::Source::System)], now_ns);
  s.segments_written = segmenter_.next_index();
  return s;
}

std::expected<void, RecorderError> Pipeline::push_packets(std::vector<capture::AacPacket> packets) {
  for (const auto& packet : packets) {
    segmenter_.append(packet);
    // Asked after each packet, not once per batch, since one batch can cross several boundaries.
    if (segmenter_.cut_due()) {
      if (auto written = write(segmenter_.cut()); !written) return written;
    }
  }
  return {};
}

std::expected<void, RecorderError> Pipeline::write(segment::SegmentData segment) {
  if (auto checked = segment::check::parse_aac_mp4(segment.bytes); !checked)
    log()->error("segment {} non conforme : {}", segment.index, checked.error().text());
  {
    // The lock ends with this block, before the observer is called, which keeps the promise in
    // observer.h that no lock is held during a call.
    auto j = journal_->lock();
    auto stored = j->write_segment(segment.index, segment.bytes, segment.sha256, segment.duration_ms);
    if (!stored) return std::unexpected(RecorderError::storage(stored.error().text()));
  }
  // Hands the buffer back for reuse, so it must follow write_segment, which still reads it. Only
  // `bytes` is moved away; `index` stays valid for the next line.
  segmenter_.recycle(std::move(segment.bytes));
  observer_->segment_written(segment.index);
  return {};
}

std::expected<void, RecorderError> Pipeline::flush() {
  // mix stays behind the clock, so the tail is still in the mixer and has to reach the encoder
  // before finish is called.
  auto frames = mixer_.render(mixer_.pad_to_longest());
  if (!frames.empty()) {
    if (auto encoded = encode(std::move(frames)); !encoded) return encoded;
  }
  auto last = encoder_->finish();
  if (!last) return std::unexpected(RecorderError::encoder(std::move(last).error()));
  // The encoder's last packets can themselves complete a segment, hence the same path as before;
  // whatever is pending after them is the short final segment.
  if (auto pushed = push_packets(std::move(*last)); !pushed) return pushed;
  if (segmenter_.has_pending()) {
    if (auto written = write(segmenter_.cut()); !written) return written;
  }
  auto j = journal_->lock();
  // Set only once each earlier step has succeeded. A journal already marked is not saved again.
  if (!j->record.capture_finished) {
    j->record.capture_finished = true;
    if (auto saved = j->save(); !saved)
      return std::unexpected(RecorderError::storage(saved.error().text()));
  }
  return {};
}

RecordingSummary Pipeline::summary(std::optional<std::string> interruption) const {
  std::vector<journal::SegmentEntry> segments;
  {
    // Copies the list so that the counting runs without the lock.
    auto j = journal_->lock();
    segments = j->record.segments;
  }
  return summarize(segments, std::move(interruption));
}

RecordingSummary summarize(const std::vector<journal::SegmentEntry>& segments,
                           std::optional<std::string> interruption) {
  RecordingSummary s;
  s.interruption = std::move(interruption);
  // Looks up by index, not by position, so the list need not be sorted. Each step scans the whole
  // list, which stays cheap with about one segment per minute.
  auto present = [&](std::uint32_t i) {
    return std::any_of(segments.begin(), segments.end(), [&](const auto& e) { return e.index == i; });
  };
  while (present(s.segments)) ++s.segments;
  for (const auto& e : segments)
    if (e.index < s.segments) s.duration_ms += e.duration_ms;
  return s;
}

}  // namespace recorder
