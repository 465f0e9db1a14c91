/*
 * Turns recorder statuses into JSON, nesting one object per source, and puts sample peaks on a 0
 * to 1 decibel scale.
 */
#include "recorder/status.h"

#include <algorithm>
#include <cmath>

namespace recorder {

namespace {

base::json::Json issue_json(const std::optional<capture::SourceIssue>& issue) {
  if (!issue) return nullptr;
  return std::string(capture::json_name(*issue));
}

}  // namespace

float level_of(float peak) {
  // The negated comparison also catches NaN and keeps zero away from log10.
  if (!(peak > 0.0f)) return 0.0f;
  const float db = 20.0f * std::log10(peak);
  // A peak of 0.5 is about -6.02 dB: 53.98 / 60 gives 0.90.
  return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
}

base::json::Json to_json(const SourceStatus& s) {
  base::json::Json j = base::json::Json::object();
  j["level"] = s.level;
  j["signal_seen"] = s.signal_seen;
  j["silent"] = s.silent;
  j["unavailable"] = issue_json(s.unavailable);
  j["device_changed"] = s.device_changed;
  return j;
}

base::json::Json to_json(const RecorderStatus& s) {
  base::json::Json j = base::json::Json::object();
  j["elapsed_ms"] = s.elapsed_ms;
  j["microphone"] = to_json(s.microphone);
  j["system"] = to_json(s.system);
  j["segments_written"] = s.segments_written;
  return j;
}

}  // namespace recorder
