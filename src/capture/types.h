// The messages that the audio capture sends to the recorder thread, and the two sources.
//
// The microphone becomes the left channel of every recording and the system audio the right
// one. Timestamps are host nanoseconds on the recorder's clock (CLOCK_MONOTONIC here).
//
//   capture::CaptureEvent e = capture::Audio{std::move(samples), pts_ns, 48000, 2,
//                                            capture::Source::System};
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace capture {

enum class Source : std::uint8_t {
  Microphone = 0,  // left channel
  System = 1,      // right channel
};

// Why a source is unavailable.
enum class SourceIssue : std::uint8_t {
  PermissionDenied,
  NoDevice,  // the platform has no such device at all
};

// One chunk of audio from one source.
struct Audio {
  std::vector<float> samples;  // interleaved, `channels` values per frame
  std::int64_t pts_ns = 0;     // presentation time of the first frame, host nanoseconds
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  Source source = Source::System;
};

// The default device of `source` changed.
struct DeviceChanged {
  Source source = Source::System;
};

// `source` is unavailable for the reason `issue`.
struct Issue {
  Source source = Source::System;
  SourceIssue issue = SourceIssue::PermissionDenied;
};

// The system ended the stream with an error; no more audio will come.
struct Stopped {
  std::string message;
};

using CaptureEvent = std::variant<Audio, DeviceChanged, Issue, Stopped>;

// "Microphone" or "System", as diagnostics write it.
constexpr std::string_view diagnostic_name(Source s) {
  return s == Source::Microphone ? "Microphone" : "System";
}

// "PermissionDenied" or "NoDevice", as diagnostics write it.
constexpr std::string_view diagnostic_name(SourceIssue i) {
  return i == SourceIssue::NoDevice ? "NoDevice" : "PermissionDenied";
}

// "permission_denied" or "no_device", as the state document writes it.
constexpr std::string_view json_name(SourceIssue i) {
  return i == SourceIssue::NoDevice ? "no_device" : "permission_denied";
}

}  // namespace capture
