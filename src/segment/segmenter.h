// Cuts a recording's stream of AAC packets into self-contained segments of about 60 seconds.
//
// Segment k ends at the packet that brings the recording's packet count to the number of whole
// packets in 60 × (k + 1) seconds: at 48 kHz the cuts fall at 2812, 5625, 8437, 11250 ...
// packets, so segments hold 2812 and 2813 packets in turn. Used by the recorder thread only.
//
//   segment::Segmenter s(encoder.audio_specific_config());
//   for (auto& p : packets) {
//     s.append(p);
//     if (s.cut_due()) write(s.cut());
//   }
//   if (s.has_pending()) write(s.cut());   // the last, shorter segment
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "segment/mp4.h"

namespace segment {

// One cut segment, ready to be checked and stored.
struct SegmentData {
  Bytes bytes;         // the complete M4A file
  std::string sha256;  // of `bytes`, 64 lower-case hexadecimal digits
  std::uint64_t duration_ms = 0;
  std::uint32_t index = 0;  // 0 for the first segment of a recording
  std::uint32_t packets = 0;
};

class Segmenter {
 public:
  explicit Segmenter(Bytes asc, std::uint32_t sample_rate = 48000, std::uint16_t channels = 2);

  // Takes room for one whole segment at `bit_rate` bits per second with a quarter more, and for
  // its file, and keeps both across cuts: memory stays level while a segment fills and no packet
  // allocates.
  void reserve(std::uint32_t bit_rate);

  // Adds one packet (a raw AAC frame of 1,024 samples per channel) after the pending ones.
  void append(std::span<const std::uint8_t> packet);

  // Whether the pending packets reach the next 60-second boundary of the recording:
  // pending + packets_before >= sample_rate × 60 × (next_index + 1) / 1024, rounded down.
  bool cut_due() const;

  // Builds the segment from every pending packet; call only when has_pending().
  SegmentData cut();
  // Takes back the file of a segment that has been stored, so that the next cut reuses it.
  void recycle(Bytes file);

  bool has_pending() const { return !sizes_.empty(); }
  std::size_t pending() const { return sizes_.size(); }
  std::uint64_t packets_before() const { return packets_before_; }
  std::uint32_t next_index() const { return next_index_; }

 private:
  Bytes asc_;
  Bytes payload_;                     // the pending packets, back to back
  std::vector<std::uint32_t> sizes_;  // their lengths
  Bytes spare_;                       // room for the next segment's file
  std::uint64_t packets_before_ = 0;
  std::uint32_t sample_rate_;
  std::uint32_t next_index_ = 0;
  std::uint16_t channels_;
};

// Milliseconds of `packets` packets at `sample_rate`, rounded to the nearest, halves upward.
constexpr std::uint64_t duration_ms(std::uint64_t packets, std::uint32_t sample_rate) {
  return (packets * 1024000 + sample_rate / 2) / sample_rate;
}

}  // namespace segment
