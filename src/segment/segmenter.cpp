#include "segment/segmenter.h"

#include <utility>

#include "base/crypto/sha256.h"

namespace segment {

Segmenter::Segmenter(Bytes asc, std::uint32_t sample_rate, std::uint16_t channels)
    : asc_(std::move(asc)), sample_rate_(sample_rate), channels_(channels) {}

void Segmenter::append(Bytes packet) { packets_.push_back(std::move(packet)); }

bool Segmenter::cut_due() const {
  const std::uint64_t boundary =
      static_cast<std::uint64_t>(sample_rate_) * (60 * static_cast<std::uint64_t>(next_index_) + 60) / 1024;
  return packets_.size() + packets_before_ >= boundary;
}

SegmentData Segmenter::cut() {
  std::vector<Bytes> packets = std::exchange(packets_, {});
  const std::uint64_t n = packets.size();
  SegmentData s;
  s.bytes = build_segment_mp4(packets, asc_, sample_rate_, channels_);
  s.index = next_index_++;
  packets_before_ += n;
  s.sha256 = base::crypto::sha256_hex(std::span<const std::uint8_t>(s.bytes));
  s.duration_ms = duration_ms(n, sample_rate_);
  s.packets = static_cast<std::uint32_t>(n);
  return s;
}

}  // namespace segment
