/*
 * Checks the M4A writer at three levels: the small box and descriptor builders, complete files
 * built from synthetic packets, and a committed one-packet file compared byte for byte. The larger
 * tests build a file in memory, locate a box by its type bytes and read big-endian fields at fixed
 * offsets from the box's first byte. Expected sizes are written as a constant plus the
 * configuration's length plus four bytes a packet, so a layout change shows up in every enclosing
 * box. The committed file also ties the two writer overloads and the segmenter to one output.
 */
#include "segment/mp4.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "segment/segmenter.h"

namespace segment {
namespace {

// The bytes are widened before the shift because a plain uint8_t is promoted to signed int, where
// a top byte such as 0xBB does not fit after a shift by 24.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Offset of the first box of `type` found by scanning for its type bytes (the test files have
// no packet bytes that spell a box type).
std::size_t find_box(const Bytes& file, std::string_view type) {
  const std::string s(file.begin(), file.end());
  const auto at = s.find(type);
  EXPECT_NE(at, std::string::npos) << type;
  // The 32-bit size sits just before the type, so stepping back four bytes gives the box's start,
  // and be32 at the result reads its size.
  return at - 4;
}

// Lengths cycle through seven values and fill bytes through five, so neighbouring packets differ
// in both, and a swapped packet or size entry is noticed. The fill bytes stay within 0x01 to 0x05,
// which keeps letters out of the media data.
std::vector<Bytes> packets(std::size_t n, std::size_t size = 371) {
  std::vector<Bytes> p;
  for (std::size_t i = 0; i < n; ++i)
    p.emplace_back(size + i % 7, static_cast<std::uint8_t>(0x01 + i % 5));
  return p;
}

// Its two bytes are the separate "2" in the expected sizes below.
const Bytes kAsc = {0x11, 0x90};

TEST(SegmentMp4, audio_specific_config_follows_the_frequency_table) {
  struct Case {
    std::uint8_t type;
    std::uint32_t rate;
    std::uint16_t channels;
    std::array<std::uint8_t, 2> bytes;
  };
  // The 16 bits are five of object type, four of frequency index, four of channels and three
  // zeros. For 2, 48000 Hz (index 3) and 2 channels that is 00010 0011 0010 000, or 0x11 0x90.
  // Type 34 is 100010 in binary and keeps 00010; 18 channels is 10010 and keeps 0010, so both give
  // the same bytes.
  const Case cases[] = {
      {2, 48000, 2, {0x11, 0x90}},  {2, 44100, 2, {0x12, 0x10}}, {2, 96000, 1, {0x10, 0x08}},
      {2, 7350, 2, {0x16, 0x10}},   {2, 12345, 2, {0x11, 0x90}},  // unknown rate: index 3
      {34, 48000, 2, {0x11, 0x90}},                               // only 5 bits of the type
      {2, 48000, 18, {0x11, 0x90}},                               // only 4 bits of the channels
  };
  for (const Case& c : cases)
    EXPECT_EQ(audio_specific_config(c.type, c.rate, c.channels), c.bytes) << c.rate;
}

TEST(SegmentMp4, boxes_descriptors_and_matrix_have_their_fixed_forms) {
  const std::uint8_t payload[] = {0xAA, 0xBB};
  EXPECT_EQ(box("free", payload), (Bytes{0, 0, 0, 10, 'f', 'r', 'e', 'e', 0xAA, 0xBB}));
  EXPECT_EQ(full_box("url ", 1, {}), (Bytes{0, 0, 0, 12, 'u', 'r', 'l', ' ', 0, 0, 0, 1}));
  EXPECT_EQ(full_box("tkhd", 3, payload),
            (Bytes{0, 0, 0, 14, 't', 'k', 'h', 'd', 0, 0, 0, 3, 0xAA, 0xBB}));
  EXPECT_EQ(descriptor(0x06, std::vector<std::uint8_t>{0x02}), (Bytes{0x06, 0x01, 0x02}));
  // A payload of 128 bytes or more takes the expandable size form.
  const Bytes big(200, 0);
  const Bytes d = descriptor(0x05, big);
  // 200 is 1 1001000 in groups of seven bits: the first group becomes 0x81 with the continuation
  // bit, the last stays 0x48. With the tag, that makes 3 + 200 = 203 bytes.
  EXPECT_EQ(Bytes(d.begin(), d.begin() + 3), (Bytes{0x05, 0x81, 0x48}));
  EXPECT_EQ(d.size(), 203u);
  const auto m = matrix();
  // Offsets 0, 16 and 32 are the diagonal of the 3 × 3 matrix. The first two entries are 16.16
  // numbers and the last is 2.30, so 1.0 has two different spellings.
  EXPECT_EQ(be32(Bytes(m.begin(), m.end()), 0), 0x00010000u);
  EXPECT_EQ(be32(Bytes(m.begin(), m.end()), 16), 0x00010000u);
  EXPECT_EQ(be32(Bytes(m.begin(), m.end()), 32), 0x40000000u);
}

TEST(SegmentMp4, a_full_segment_has_the_documented_sizes_and_offsets) {
  const auto p = packets(2812);
  const Bytes file = build_segment_mp4(p, kAsc, 48000, 2);
  // ftyp is 28 fixed bytes.
  const Bytes ftyp = {0, 0, 0,   28,  'f', 't', 'y', 'p', 'M', '4', 'A', ' ', 0,   0,
                      0, 0, 'M', '4', 'A', ' ', 'm', 'p', '4', '2', 'i', 's', 'o', 'm'};
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 28), ftyp);
  EXPECT_EQ(be32(file, 28), 11800u);  // moov: 550 + 2 + 4 × 2812
  EXPECT_EQ(std::string(file.begin() + 32, file.begin() + 36), "moov");
  const std::size_t stco = find_box(file, "stco");
  // The chunk offset follows the 12-byte full box header and the entry count. It counts from the
  // start of the file and must point past the mdat header, at the first packet byte, so it moves
  // whenever moov changes size.
  EXPECT_EQ(be32(file, stco + 16), 11836u);  // 28 + moov + 8
  std::size_t total = 0;
  for (const auto& x : p) total += x.size();
  EXPECT_EQ(be32(file, 28 + 11800), 8 + total);
  EXPECT_EQ(std::string(file.begin() + 28 + 11804, file.begin() + 28 + 11808), "mdat");
  EXPECT_EQ(Bytes(file.begin() + 11836, file.begin() + 11836 + static_cast<long>(p[0].size())), p[0]);
  EXPECT_EQ(file.size(), 11836 + total);

  struct Size {
    std::string_view type;
    std::uint32_t size;
  };
  // The sizes nest: esds 39 is inside mp4a 75 (8 + 28 + 39), which is inside stsd 91 (12 + 4 +
  // 75). A change to an inner box therefore has to be carried into each box around it, up to moov.
  const Size sizes[] = {{"mvhd", 108},
                        {"tkhd", 92},
                        {"mdhd", 32},
                        {"hdlr", 45},
                        {"smhd", 16},
                        {"dinf", 36},
                        {"dref", 28},
                        {"url ", 12},
                        {"stsd", 91},
                        {"mp4a", 75},
                        {"esds", 39},
                        {"stts", 24},
                        {"stsc", 28},
                        {"stsz", 20 + 4 * 2812},
                        {"stco", 20},
                        {"stbl", 189 + 2 + 4 * 2812},
                        {"trak", 434 + 2 + 4 * 2812}};
  for (const Size& s : sizes) EXPECT_EQ(be32(file, find_box(file, s.type)), s.size) << s.type;

  // Durations in frames, the timescale and the counts.
  const std::size_t mvhd = find_box(file, "mvhd");
  EXPECT_EQ(be32(file, mvhd + 20), 48000u);
  // The movie timescale is the sample rate, so the movie, track and media durations are the same
  // number, 2812 × 1024 = 2,879,488.
  EXPECT_EQ(be32(file, mvhd + 24), 2812u * 1024);
  EXPECT_EQ(be32(file, find_box(file, "tkhd") + 28), 2812u * 1024);
  const std::size_t mdhd = find_box(file, "mdhd");
  EXPECT_EQ(be32(file, mdhd + 24), 2812u * 1024);
  // The language is three five-bit letters, each less 0x60: u, n, d are 21, 14 and 4, which pack
  // to 0x55C4. The lower 16 bits are zero.
  EXPECT_EQ(be32(file, mdhd + 28), 0x55C40000u);
  const std::size_t stsz = find_box(file, "stsz");
  // A zero common size means that each packet has its own entry in the table, which starts at
  // offset 20.
  EXPECT_EQ(be32(file, stsz + 12), 0u);
  EXPECT_EQ(be32(file, stsz + 16), 2812u);
  EXPECT_EQ(be32(file, stsz + 20 + 4 * 5), p[5].size());

  // The ES descriptor, byte for byte; 2812 packets count as 60 seconds.
  const auto bitrate = static_cast<std::uint32_t>(total * 8 / 60);
  const std::size_t esds = find_box(file, "esds");
  // Lengths count what follows them: the DecoderConfig's 17 is 13 fixed bytes plus the 4 of the
  // nested DecoderSpecificInfo, and the outer 25 is 3 + 19 + 3. A longer configuration would raise
  // both.
  const Bytes expected = {0x03,
                          25,
                          0x00,
                          0x01,
                          0x00,  // ES_Descriptor
                          0x04,
                          17,
                          0x40,
                          0x15,
                          0x00,
                          0x18,
                          0x00,  // DecoderConfig
                          static_cast<std::uint8_t>(bitrate >> 24),
                          static_cast<std::uint8_t>(bitrate >> 16),
                          static_cast<std::uint8_t>(bitrate >> 8),
                          static_cast<std::uint8_t>(bitrate),
                          static_cast<std::uint8_t>(bitrate >> 24),
                          static_cast<std::uint8_t>(bitrate >> 16),
                          static_cast<std::uint8_t>(bitrate >> 8),
                          static_cast<std::uint8_t>(bitrate),
                          0x05,
                          2,
                          0x11,
                          0x90,  // DecoderSpecificInfo
                          0x06,
                          1,
                          0x02};  // SLConfig
  EXPECT_EQ(
      Bytes(file.begin() + static_cast<long>(esds) + 12, file.begin() + static_cast<long>(esds) + 39),
      expected);
  // The mp4a entry: channels, sample size and the 16.16 rate.
  const std::size_t mp4a = find_box(file, "mp4a");
  // Two 16-bit fields are read at once: 2 channels, then 16 bits a sample. The rate is 48000
  // shifted left by 16.
  EXPECT_EQ(be32(file, mp4a + 24), 0x00020010u);
  EXPECT_EQ(be32(file, mp4a + 32), 0xBB800000u);
}

TEST(SegmentMp4, bitrate_counts_started_seconds_and_at_least_one) {
  struct Case {
    std::size_t n;
    std::uint64_t seconds;
  };
  // The pairs straddle second boundaries: 46 packets are 47,104 samples, under one second at 48
  // kHz, and 47 are 48,128, just over. Likewise 2812 packets end just before 60 seconds and 2813
  // just after.
  for (const Case c : {Case{1, 1}, Case{46, 1}, Case{47, 2}, Case{2812, 60}, Case{2813, 61}}) {
    const auto p = packets(c.n, 300);
    std::uint64_t total = 0;
    for (const auto& x : p) total += x.size();
    const Bytes file = build_segment_mp4(p, kAsc, 48000, 2);
    // The maximum bit rate lies 12 bytes into the descriptors, after the 12-byte full box header.
    EXPECT_EQ(be32(file, find_box(file, "esds") + 12 + 12), total * 8 / c.seconds) << c.n;
  }
}

TEST(SegmentMp4, moov_grows_by_four_bytes_a_packet) {
  const Bytes one = build_segment_mp4(packets(1), kAsc, 48000, 2);
  EXPECT_EQ(be32(one, 28), 556u);
  EXPECT_EQ(be32(one, find_box(one, "mvhd") + 24), 1024u);
  EXPECT_EQ(be32(one, find_box(one, "stco") + 16), 28u + 556 + 8);
  for (std::size_t n : {2, 3, 100})
    EXPECT_EQ(be32(build_segment_mp4(packets(n), kAsc, 48000, 2), 28), 550 + 2 + 4 * n);
}

// The committed one-packet segment: a silent stereo AAC-LC frame at 48 kHz, as the writer
// lays it out (ffprobe reads it as 1,024 frames of AAC, 2 channels, 48000 Hz).
Bytes golden_segment() {
  std::ifstream in(SEGMENT_TEST_DATA "/one_packet.m4a", std::ios::binary);
  EXPECT_TRUE(in) << "missing " SEGMENT_TEST_DATA "/one_packet.m4a";
  // Stream-buffer iterators take every byte as it is, whereas formatted extraction would skip
  // bytes that look like white space.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Bytes kSilentFrame = {0x21, 0x10, 0x04, 0x60, 0x8C, 0x1C};

TEST(SegmentMp4, a_one_packet_segment_is_the_committed_file_byte_for_byte) {
  const Bytes golden = golden_segment();
  // 28 + 556 + 8 + 6 bytes. The assertion also ends the test here if the file could not be read,
  // since golden_segment() then returns an empty buffer.
  ASSERT_EQ(golden.size(), 598u);
  const std::vector<Bytes> one = {kSilentFrame};
  EXPECT_EQ(build_segment_mp4(one, kAsc, 48000, 2), golden) << "per-packet form";
  Bytes filled;
  const std::uint32_t sizes[] = {static_cast<std::uint32_t>(kSilentFrame.size())};
  build_segment_mp4(filled, kSilentFrame, sizes, kAsc, 48000, 2);
  EXPECT_EQ(filled, golden) << "buffer-filling form";
  // The segmenter's default rate and channel count must stay 48000 and 2 for this comparison to
  // hold.
  Segmenter segmenter(kAsc);
  segmenter.append(kSilentFrame);
  EXPECT_EQ(segmenter.cut().bytes, golden) << "the segmenter's cut";
}

TEST(SegmentMp4, the_committed_file_holds_the_fields_that_readers_do_not_check) {
  const Bytes file = golden_segment();
  ASSERT_EQ(file.size(), 598u);
  struct Field {
    std::string_view box;
    std::size_t at;  // from the box's first byte
    std::uint32_t value;
  };
  const Field fields[] = {
      {"mvhd", 28, 0x00010000},  // rate 1.0
      {"mvhd", 32, 0x01000000},  // volume 1.0, then 16 reserved bits
      {"mvhd", 104, 2},          // next track ID
      {"tkhd", 8, 3},            // version 0, flags: enabled and in the movie
      {"tkhd", 20, 1},           // track ID
      {"tkhd", 44, 0x01000000},  // volume 1.0, then 16 reserved bits
      {"mdhd", 28, 0x55C40000},  // language "und"
      {"dref", 12, 1},           // one entry
      {"url ", 8, 1},            // flags: the media is in this file
      {"esds", 24, 48},          // maximum bit rate: 6 bytes in one second
      {"esds", 28, 48},          // average bit rate
  };
  for (const Field& f : fields)
    EXPECT_EQ(be32(file, find_box(file, f.box) + f.at), f.value) << f.box << " + " << f.at;
  const std::size_t hdlr = find_box(file, "hdlr");
  // The name starts after the header, 4 zero bytes, the handler type and 12 reserved bytes. The
  // explicit length 13 keeps the closing zero byte, which a plain C string constructor would drop.
  EXPECT_EQ(std::string(file.begin() + static_cast<long>(hdlr) + 32,
                        file.begin() + static_cast<long>(hdlr) + 45),
            std::string("SoundHandler\0", 13));
  EXPECT_EQ(be32(file, hdlr), 45u);
}

}  // namespace
}  // namespace segment
