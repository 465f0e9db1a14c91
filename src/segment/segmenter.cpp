#include "segment/segmenter.h"

#include <utility>

#include "base/crypto/sha256.h"

namespace segment {

Segmenter::Segmenter(Bytes asc, std::uint32_t sample_rate, std::uint16_t channels)
    : asc_(std::move(asc)), sample_rate_(sample_rate), channels_(channels) {}

namespace {

// Makes room for `n` elements and makes it resident: filled once, then emptied; the capacity stays.
template <typename T>
void make_room(std::vector<T>& v, std::size_t n) {
  if (v.capacity() >= n) return;
  const std::size_t kept = v.size();
  v.resize(n);
  v.resize(kept);
}

}  // namespace

void Segmenter::reserve(std::uint32_t bit_rate) {
  // A segment holds the whole packets of 60 seconds, or one more.
  const std::uint64_t packets = static_cast<std::uint64_t>(sample_rate_) * 60 / 1024 + 1;
  const std::uint64_t bytes = static_cast<std::uint64_t>(bit_rate) / 8 * 60 * 5 / 4;
  make_room(payload_, bytes);
  make_room(sizes_, packets);
  // The file adds the boxes: a few hundred bytes and four for each packet's size.
  make_room(spare_, bytes + 1024 + 4 * packets);
}

void Segmenter::append(std::span<const std::uint8_t> packet) {
  payload_.insert(payload_.end(), packet.begin(), packet.end());
  sizes_.push_back(static_cast<std::uint32_t>(packet.size()));
}

bool Segmenter::cut_due() const {
  const std::uint64_t boundary = static_cast<std::uint64_t>(sample_rate_) *
                                 (60 * static_cast<std::uint64_t>(next_index_) + 60) / 1024;
  return sizes_.size() + packets_before_ >= boundary;
}

SegmentData Segmenter::cut() {
  const std::uint64_t n = sizes_.size();
  SegmentData s;
  s.bytes = std::exchange(spare_, {});
  build_segment_mp4(s.bytes, payload_, sizes_, asc_, sample_rate_, channels_);
  payload_.clear();  // the capacity stays for the next segment
  sizes_.clear();
  s.index = next_index_++;
  packets_before_ += n;
  s.sha256 = base::crypto::sha256_hex(std::span<const std::uint8_t>(s.bytes));
  s.duration_ms = duration_ms(n, sample_rate_);
  s.packets = static_cast<std::uint32_t>(n);
  return s;
}

void Segmenter::recycle(Bytes file) {
  if (file.capacity() > spare_.capacity()) spare_ = std::move(file);
}

}  // namespace segment
