// The two-byte MPEG-4 AudioSpecificConfig of a segment's audio track.
//
// Header-only and constexpr, so that the platform's encoder can state its expected
// configuration without linking the segment writer.
#pragma once

#include <array>
#include <cstdint>

namespace segment {

// The sampling-frequency index of ISO/IEC 14496-3; 48000 and every rate not in the table give 3.
constexpr std::uint8_t frequency_index(std::uint32_t sample_rate) {
  switch (sample_rate) {
    case 96000: return 0;
    case 88200: return 1;
    case 64000: return 2;
    case 44100: return 4;
    case 32000: return 5;
    case 24000: return 6;
    case 22050: return 7;
    case 16000: return 8;
    case 12000: return 9;
    case 11025: return 10;
    case 8000: return 11;
    case 7350: return 12;
    default: return 3;
  }
}

// (object_type << 11) | (frequency index << 7) | ((channels & 15) << 3), big-endian; only the
// low 5 bits of the object type count. AAC-LC (2), 48000 Hz, stereo: 0x11 0x90.
constexpr std::array<std::uint8_t, 2> audio_specific_config(std::uint8_t object_type,
                                                            std::uint32_t sample_rate,
                                                            std::uint16_t channels) {
  const unsigned v = (static_cast<unsigned>(object_type & 31u) << 11) |
                     (static_cast<unsigned>(frequency_index(sample_rate)) << 7) |
                     (static_cast<unsigned>(channels & 15u) << 3);
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xff)};
}

static_assert(audio_specific_config(2, 48000, 2) == std::array<std::uint8_t, 2>{0x11, 0x90});
static_assert(audio_specific_config(2, 44100, 2) == std::array<std::uint8_t, 2>{0x12, 0x10});

}  // namespace segment
