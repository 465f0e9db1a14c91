#include "segment/segmenter.h"

#include <utility>

#include "base/crypto/sha256.h"

namespace segment {

Segmenter::Segmenter(Bytes asc, std::uint32_t sample_rate, std::uint16_t channels)
    : asc_(std::move(asc)), sample_rate_(sample_rate), channels_(channels) {}

void Segmenter::reserve(std::uint32_t bit_rate) {
  // A segment holds the whole packets of 60 seconds, or one more.
  const std::uint64_t packets = static_cast<std::uint64_t>(sample_rate_) * 60 / 1024 + 1;
  const std::uint64_t bytes = static_cast<std::uint64_t>(bit_rate) / 8 * 60 * 5 / 4;
  // Filled once so that the pages are resident from the start, then emptied; the capacity stays.
  if (payload_.capacity() < bytes) {
    const std::size_t kept = payload_.size();
    payload_.resize(bytes);
    payload_.resize(kept);
  }
  if (sizes_.capacity() < packets) {
    const std::size_t kept = sizes_.size();
    sizes_.resize(packets);
    sizes_.resize(kept);
  }
}

void Segmenter::append(std::span<const std::uint8_t> packet) {
  payload_.insert(payload_.end(), packet.begin(), packet.end());
  sizes_.push_back(static_cast<std::uint32_t>(packet.size()));
}

bool Segmenter::cut_due() const {
  const std::uint64_t boundary =
      static_cast<std::uint64_t>(sample_rate_) * (60 * static_cast<std::uint64_t>(next_index_) + 60) / 1024;
  return sizes_.size() + packets_before_ >= boundary;
}

SegmentData Segmenter::cut() {
  const std::uint64_t n = sizes_.size();
  SegmentData s;
  s.bytes = build_segment_mp4(payload_, sizes_, asc_, sample_rate_, channels_);
  payload_.clear();  // the capacity stays for the next segment
  sizes_.clear();
  s.index = next_index_++;
  packets_before_ += n;
  s.sha256 = base::crypto::sha256_hex(std::span<const std::uint8_t>(s.bytes));
  s.duration_ms = duration_ms(n, sample_rate_);
  s.packets = static_cast<std::uint32_t>(n);
  return s;
}

}  // namespace segment
