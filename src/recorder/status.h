// What the recorder reports every 100 ms: the elapsed time, each source's level and state,
// and the number of segments cut so far.
//
//   {"elapsed_ms": 1200,
//    "microphone": {"level": 0.5, "signal_seen": true, "silent": false, "unavailable": null,
//                   "device_changed": false},
//    "system": {...}, "segments_written": 0}
#pragma once

#include <cstdint>
#include <optional>

#include "base/json/json.h"
#include "capture/types.h"

namespace recorder {

struct SourceStatus {
  float level = 0;           // loudest sample since the previous status, 0 ... 1 on a 60 dB scale
  bool signal_seen = false;  // a peak of at least 0.002 was seen in this recording
  bool silent = false;       // no signal for at least 10 s, or unavailable
  std::optional<capture::SourceIssue> unavailable;
  bool device_changed = false;  // the default device changed less than 5 s ago

  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

struct RecorderStatus {
  std::uint64_t elapsed_ms = 0;  // since the recorder started
  SourceStatus microphone;       // left channel
  SourceStatus system;           // right channel
  std::uint32_t segments_written = 0;

  friend bool operator==(const RecorderStatus&, const RecorderStatus&) = default;
};

// Keys "level", "signal_seen", "silent", "unavailable" (null, "permission_denied" or
// "no_device"), "device_changed", in that order.
base::json::Json to_json(const SourceStatus& status);
// Keys "elapsed_ms", "microphone", "system", "segments_written", in that order.
base::json::Json to_json(const RecorderStatus& status);

// A peak on the status's scale: 0 for -60 dBFS and below (and for 0), 1 for 0 dBFS and above.
float level_of(float peak);

}  // namespace recorder
