// The end of a recording: its summary, or the error that ended it.
//
//   std::expected<RecordingSummary, RecorderError> r = std::move(handle).stop();
//   if (!r) log->error("fin d'enregistrement : {}", r.error().text());
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "capture/audio_capture.h"

namespace recorder {

// A recording that ended without error.
struct RecordingSummary {
  // The message of the stream stop that ended the recording; absent after a normal stop.
  std::optional<std::string> interruption;
  // The sum of the durations of segments 0 ... segments - 1.
  std::uint64_t duration_ms = 0;
  // The unbroken run of segment indices 0, 1, 2 ... in the journal.
  std::uint32_t segments = 0;

  friend bool operator==(const RecordingSummary&, const RecordingSummary&) = default;
};

struct RecorderError {
  enum class Kind {
    Capture,  // the capture's own code
    Encoder,  // "encoder_unavailable"
    Storage,  // "storage"
  };

  Kind kind = Kind::Storage;
  capture::CaptureError capture;  // for Capture
  std::string message;            // for Encoder and Storage

  static RecorderError from_capture(capture::CaptureError e) {
    return {Kind::Capture, std::move(e), {}};
  }
  static RecorderError encoder(std::string message) { return {Kind::Encoder, {}, std::move(message)}; }
  static RecorderError storage(std::string message) { return {Kind::Storage, {}, std::move(message)}; }

  // The capture's text, "encodage : {}" or "écriture : {}".
  std::string text() const;
  // The command code: the capture's code, "encoder_unavailable" or "storage".
  std::string_view code() const;

  friend bool operator==(const RecorderError&, const RecorderError&) = default;
};

using RecordingResult = std::expected<RecordingSummary, RecorderError>;

}  // namespace recorder
