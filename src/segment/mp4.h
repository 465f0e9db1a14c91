// The segment file: a non-fragmented M4A with one AAC-LC track, built in memory.
//
// Layout: `ftyp` (28 bytes), `moov` with the whole sample table, then one `mdat` holding every
// packet back to back as a single chunk. Every integer is big-endian. Nothing here fails or
// touches the disk.
//
//   auto file = segment::build_segment_mp4(packets, asc, 48000, 2);
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "segment/audio_config.h"

namespace segment {

using Bytes = std::vector<std::uint8_t>;

// The complete file for `packets` (raw AAC frames of 1,024 samples each) with the
// AudioSpecificConfig `asc`. `sample_rate` must not be 0.
Bytes build_segment_mp4(std::span<const Bytes> packets, std::span<const std::uint8_t> asc,
                        std::uint32_t sample_rate, std::uint16_t channels);
// The same file, written over `file` (whose capacity is used when it suffices), for packets
// stored back to back in `payload`, `sizes` giving their lengths in order (they add up to the
// payload's size).
void build_segment_mp4(Bytes& file, std::span<const std::uint8_t> payload,
                       std::span<const std::uint32_t> sizes, std::span<const std::uint8_t> asc,
                       std::uint32_t sample_rate, std::uint16_t channels);

// A plain box: 32-bit size (8 + payload), the four-character type, the payload.
Bytes box(std::string_view type, std::span<const std::uint8_t> payload);
// A full box: 32-bit size (12 + payload), type, version 0, 24-bit flags, payload.
Bytes full_box(std::string_view type, std::uint32_t flags, std::span<const std::uint8_t> payload);
// An MPEG-4 descriptor: tag, length, payload. A payload below 128 bytes takes one length byte;
// a longer one takes the expandable form (seven bits a byte, high bit set on all but the last).
Bytes descriptor(std::uint8_t tag, std::span<const std::uint8_t> payload);
// The unity transformation matrix of `mvhd` and `tkhd`: 36 bytes.
std::array<std::uint8_t, 36> matrix();

}  // namespace segment
