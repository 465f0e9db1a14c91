// The recorder's AAC-LC encoder: interleaved float samples in, raw AAC packets out.
//
// Each packet is one raw AAC frame of 1,024 samples per channel, without ADTS header, in
// encoding order. An encoder serves one recording and is used by one thread only.
//
//   auto enc = TRY(capture::platform_encoder());
//   auto packets = TRY(enc->encode(frames));   // possibly none yet
//   auto last = TRY(enc->finish());            // the remaining packets
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace capture {

using AacPacket = std::vector<std::uint8_t>;

// The bit rate of the platform's encoder.
inline constexpr std::uint32_t kAacBitRate = 128'000;

class AacEncoder {
 public:
  virtual ~AacEncoder() = default;

  // The AudioSpecificConfig that describes the packets (two bytes for AAC-LC).
  virtual std::vector<std::uint8_t> audio_specific_config() const = 0;
  // Takes interleaved samples; gives the packets that became complete, or an error message.
  // Fails with "flux déjà terminé" once `finish` has been called.
  virtual std::expected<std::vector<AacPacket>, std::string> encode(std::span<const float> samples) = 0;
  // Ends the input: encodes what is pending (a last, shorter frame included) and flushes the
  // encoder. Samples of an incomplete last frame are dropped.
  virtual std::expected<std::vector<AacPacket>, std::string> finish() = 0;
};

// The platform's encoder for the recorder's signal: 48 kHz stereo, AAC-LC at 128 kbit/s.
// Defined by the platform layer; a failure is the message of the encoder's creation.
std::expected<std::unique_ptr<AacEncoder>, std::string> platform_encoder();

}  // namespace capture
