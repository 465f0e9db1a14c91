/*
 * Drives the segmenter as a recorder would: append a packet, ask whether a cut is due, cut, and in
 * one test hand the file back. The tests pin where cuts fall, what the last short segment holds,
 * that reusing buffers leaves the output unchanged, and how durations round. Expected files come
 * from calling the MP4 writer directly on the same packets.
 */
#include "segment/segmenter.h"

#include <gtest/gtest.h>

#include "base/crypto/sha256.h"

namespace segment {
namespace {

TEST(Segmenter, cuts_at_every_whole_packet_of_60_seconds) {
  Segmenter s(Bytes{0x11, 0x90});
  std::vector<std::uint64_t> cuts;
  std::vector<SegmentData> segments;
  for (std::uint64_t i = 1; i <= 16875; ++i) {
    s.append(Bytes(3, static_cast<std::uint8_t>(i)));
    if (s.cut_due()) {
      cuts.push_back(i);
      segments.push_back(s.cut());
    }
  }
  // 60 seconds are 2812.5 packets. Each boundary is computed from the recording's start and
  // rounded down, so the half packet is not lost: 2812.5 gives 2812, 5625 is exact, 8437.5 gives
  // 8437.
  EXPECT_EQ(cuts, (std::vector<std::uint64_t>{2812, 5625, 8437, 11250, 14062, 16875}));
  ASSERT_EQ(segments.size(), 6u);
  EXPECT_EQ(segments[0].packets, 2812u);
  EXPECT_EQ(segments[0].duration_ms, 59989u);
  EXPECT_EQ(segments[1].packets, 2813u);
  EXPECT_EQ(segments[1].duration_ms, 60011u);
  for (std::uint32_t k = 0; k < segments.size(); ++k) EXPECT_EQ(segments[k].index, k);
  EXPECT_EQ(s.next_index(), 6u);
  EXPECT_EQ(s.packets_before(), 16875u);
  EXPECT_FALSE(s.has_pending());
}

TEST(Segmenter, a_last_segment_of_one_packet_is_complete) {
  Segmenter s(Bytes{0x11, 0x90});
  s.append(Bytes(200, 0x5A));
  // One packet is far from the first boundary; cut() does not check this and takes whatever is
  // pending.
  ASSERT_FALSE(s.cut_due());
  const SegmentData d = s.cut();
  EXPECT_EQ(d.index, 0u);
  EXPECT_EQ(d.packets, 1u);
  EXPECT_EQ(d.duration_ms, 21u);
  EXPECT_EQ(d.bytes,
            build_segment_mp4(std::vector<Bytes>{Bytes(200, 0x5A)}, Bytes{0x11, 0x90}, 48000, 2));
  EXPECT_EQ(d.sha256, base::crypto::sha256_hex(std::span<const std::uint8_t>(d.bytes)));
  EXPECT_EQ(d.sha256.size(), 64u);
  EXPECT_EQ(d.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(s.next_index(), 1u);
}

// The reserved room is kept across cuts and outgrown by larger packets, and each stored file is
// handed back for the next cut: each segment still holds exactly its own packets, in order.
TEST(Segmenter, reserved_and_recycled_room_changes_no_segment) {
  Segmenter s(Bytes{0x11, 0x90});
  s.reserve(8'000);  // 75 kB for a segment; the packets below need about 560 kB
  std::vector<Bytes> current;
  std::vector<std::uint32_t> counts;
  auto cut_and_compare = [&] {
    SegmentData d = s.cut();
    EXPECT_EQ(d.bytes, build_segment_mp4(current, Bytes{0x11, 0x90}, 48000, 2)) << "segment " << d.index;
    EXPECT_EQ(d.sha256, base::crypto::sha256_hex(std::span<const std::uint8_t>(d.bytes)));
    counts.push_back(d.packets);
    current.clear();
    // Moved only after the comparisons, because it empties the bytes. cut() has just taken the
    // spare buffer, so the returned file becomes the new one.
    s.recycle(std::move(d.bytes));
  };
  for (std::uint32_t i = 0; i < 6000; ++i) {
    // 37 and 400 share no factor, so 400 packets in a row take every length from 1 to 400.
    Bytes packet(1 + (i * 37) % 400, static_cast<std::uint8_t>(i));
    current.push_back(packet);
    s.append(packet);
    if (s.cut_due()) cut_and_compare();
  }
  // The 375 packets after 5625 reach no boundary. Their short file is written into a buffer that
  // held a much longer one, so leftover bytes would show here.
  cut_and_compare();
  EXPECT_EQ(counts, (std::vector<std::uint32_t>{2812, 2813, 375}));
}

TEST(Segmenter, duration_rounds_to_the_nearest_millisecond) {
  EXPECT_EQ(duration_ms(2812, 48000), 59989u);
  EXPECT_EQ(duration_ms(2813, 48000), 60011u);
  EXPECT_EQ(duration_ms(3, 48000), 64u);
  EXPECT_EQ(duration_ms(1, 2048000), 1u);  // exactly 0.5 ms rounds up
  EXPECT_EQ(duration_ms(0, 48000), 0u);
}

}  // namespace
}  // namespace segment
