// The recorder's AAC-LC encoder on libavcodec's native "aac" encoder.
//
// Planar float input in frames of 1,024 samples per channel, 128 kbit/s, bit-exact mode; the
// last, shorter frame and the encoder's flush happen in `finish`. The AudioSpecificConfig is
// the two bytes the segment writer expects (0x11 0x90 at 48 kHz stereo); creation fails when
// the encoder's own configuration does not start with them.
//
// The encoder and libavcodec with it live in a module of their own (morvelin-aac.so, beside the
// executable), loaded by the first `create`: a program that never records never maps the codec
// libraries. Only `create` is reached from outside the module; everything else goes through
// capture::AacEncoder.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capture/encoder.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace platform {

class LibavAacEncoder final : public capture::AacEncoder {
 public:
  // An open encoder for interleaved input of `channels` channels at `sample_rate`, or the
  // message "création du convertisseur AAC (OSStatus {})" with libavcodec's error number; the
  // module loaded first ("module AAC introuvable : …" when it cannot be).
  static std::expected<std::unique_ptr<capture::AacEncoder>, std::string> create(
      std::uint32_t sample_rate, std::uint16_t channels);
  // The same inside the module, which `create` calls.
  static std::expected<std::unique_ptr<LibavAacEncoder>, std::string> open(std::uint32_t sample_rate,
                                                                           std::uint16_t channels);
  ~LibavAacEncoder() override;

  std::vector<std::uint8_t> audio_specific_config() const override;
  // Errors: "flux déjà terminé" after `finish`; "encodage AAC (OSStatus {})" with libavcodec's
  // error number, the packets of this call being dropped (libavcodec refuses, among others,
  // samples that are not a number).
  std::expected<std::vector<capture::AacPacket>, std::string> encode(
      std::span<const float> samples) override;
  std::expected<std::vector<capture::AacPacket>, std::string> finish() override;

 private:
  LibavAacEncoder() = default;
  // Hands `frames` whole frames from the front of `pending_` to the encoder and collects the
  // packets it gives; a null submission flushes the encoder.
  std::expected<void, std::string> submit(std::size_t frames, std::vector<capture::AacPacket>& out);
  std::expected<void, std::string> flush(std::vector<capture::AacPacket>& out);
  std::expected<void, std::string> receive(std::vector<capture::AacPacket>& out);
  std::size_t pending_frames() const { return (pending_.size() - taken_) / channels_; }

  struct Free {
    void operator()(AVCodecContext* c) const;
    void operator()(AVFrame* f) const;
    void operator()(AVPacket* p) const;
  };
  std::unique_ptr<AVCodecContext, Free> ctx_;
  std::unique_ptr<AVFrame, Free> frame_;
  std::unique_ptr<AVPacket, Free> packet_;
  std::vector<std::uint8_t> asc_;
  std::vector<float> pending_;  // interleaved samples not yet handed over, from `taken_` on
  std::size_t taken_ = 0;
  std::int64_t next_pts_ = 0;
  std::size_t frame_size_ = 1024;
  std::uint16_t channels_ = 2;
  bool finished_ = false;
};

}  // namespace platform
