/*
 * Checks the segment reader against a file from the real writer and against small hand-built
 * files. Byte helpers assemble boxes and descriptors, Movie holds one valid file as replaceable
 * parts, and each row of the two large tables edits a fresh Movie, builds it and compares the
 * resulting code with the expected one. Sizes come from the writer's own framing functions, so
 * rows that need a wrong size spell out raw bytes. Other tests call read_boxes, ensure and
 * parse_es_descriptor directly.
 */
#include "segment/check.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "segment/mp4.h"

// The tables below are laid out by hand, one case to a line.
// clang-format off

namespace segment::check {
namespace {

using segment::Bytes;

Bytes u16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
Bytes u32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
Bytes u32s(std::initializer_list<std::uint32_t> vs) {
  Bytes b;
  for (auto v : vs) {
    const Bytes x = u32(v);
    b.insert(b.end(), x.begin(), x.end());
  }
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
// These three take Bytes rather than the writer's span so that rows can pass brace lists such as
// {2}. full leaves version and flags at 0; a row that needs another version patches byte 8 of the
// result.
Bytes box(std::string_view type, const Bytes& payload) { return segment::box(type, payload); }
Bytes full(std::string_view type, const Bytes& payload) { return segment::full_box(type, 0, payload); }
Bytes desc(std::uint8_t tag, const Bytes& payload) { return segment::descriptor(tag, payload); }

// Nests three levels: tag 5 holds the audio config, tag 4 wraps it after 13 fixed bytes, and tag 3
// wraps that after a 2-byte id and a zero flag byte. With the defaults these take 4, 19 and 27
// bytes.
Bytes es_descriptor(std::uint8_t object_type = 0x40, Bytes asc = {0x11, 0x90}) {
  const Bytes config = cat({Bytes{object_type, 0x15, 0x00, 0x18, 0x00}, u32s({128000, 128000}), desc(5, asc)});
  return desc(3, cat({u16(1), Bytes{0}, desc(4, config), desc(6, {2})}));
}

// An `mp4a` sample entry of `version` whose fields are followed by `inner` boxes.
Bytes mp4a(const Bytes& inner, std::uint16_t version = 0) {
  // The fields take 28 bytes, with the version at offset 8. The rate is 16.16 fixed point, so
  // 48000 sits in the upper half of the last word.
  Bytes fields = cat({Bytes(6, 0), u16(1), u16(version), Bytes(6, 0), u16(2), u16(16), u16(0), u16(0),
                      u32(48000u << 16)});
  // Version 1 puts 16 more bytes before the inner boxes and version 2 puts 36, so these start at
  // content offset 44 or 64. A reader that skipped 28 every time would take the padding for boxes.
  if (version == 1) fields.resize(fields.size() + 16);
  if (version == 2) fields.resize(fields.size() + 36);
  return box("mp4a", cat({fields, inner}));
}

Bytes trak(const Bytes& hdlr_type, const Bytes& minf) {
  const Bytes mdhd = full("mdhd", cat({u32s({0, 0, 48000, 3 * 1024}), u16(0x55C4), u16(0)}));
  const Bytes hdlr = full("hdlr", cat({u32(0), hdlr_type, u32s({0, 0, 0}), Bytes{'x', 0}}));
  return box("trak", box("mdia", cat({mdhd, hdlr, minf})));
}

// A small file laid out unlike the writer's (media data ahead of the movie box) with three
// samples of 10, 20 and 30 bytes in one chunk at offset 36. Tests replace its parts.
struct Movie {
  Bytes mdat = box("mdat", Bytes(60, 0xEE));
  Bytes mdhd = full("mdhd", cat({u32s({0, 0, 48000, 3 * 1024}), u16(0x55C4), u16(0)}));
  Bytes handler = {'s', 'o', 'u', 'n'};
  Bytes stsd = full("stsd", cat({u32(1), mp4a(full("esds", es_descriptor()))}));
  Bytes stts = full("stts", u32s({1, 3, 1024}));
  // The leading 0 says that sizes are listed one by one; a nonzero value there would be the size
  // of every sample, with no list after it.
  Bytes stsz = full("stsz", u32s({0, 3, 10, 20, 30}));
  // One chunk at 36: the ftyp box takes 28 bytes and the mdat header 8. The samples then span [36,
  // 46), [46, 66) and [66, 96).
  Bytes stco = full("stco", u32s({1, 36}));
  // One entry of three numbers: from chunk 1 on, 3 samples per chunk, using description 1.
  Bytes stsc = full("stsc", u32s({1, 1, 3, 1}));
  Bytes stbl_extra;
  Bytes moov_extra;
  Bytes top_after;

  // With the media data ahead of moov, tables and extra boxes can change size without moving the
  // samples, and the offset 36 stays right. Children are built before their parents because a box
  // stores its size ahead of its content.
  Bytes build() const {
    const Bytes ftyp = box("ftyp", cat({Bytes{'M', '4', 'A', ' '}, u32(0), Bytes{'M', '4', 'A', ' ', 'i', 's', 'o', 'm', 'm', 'p', '4', '2'}}));
    const Bytes stbl = box("stbl", cat({stsd, stts, stsz, stco, stsc, stbl_extra}));
    const Bytes minf = box("minf", cat({full("smhd", u32(0)), stbl}));
    const Bytes hdlr = full("hdlr", cat({u32(0), handler, u32s({0, 0, 0}), Bytes{'x', 0}}));
    const Bytes track = box("trak", box("mdia", cat({mdhd, hdlr, minf})));
    const Bytes mvhd = full("mvhd", Bytes(96, 0));
    return cat({ftyp, mdat, box("moov", cat({mvhd, track, moov_extra})), top_after});
  }
};

std::string code_of(const Bytes& file) {
  const auto r = parse_aac_mp4(file);
  return r ? "ok" : r.error().code;
}

TEST(SegmentCheck, accepts_the_writers_segment) {
  std::vector<Bytes> packets;
  for (std::size_t i = 0; i < 2812; ++i) packets.emplace_back(300 + i % 11, static_cast<std::uint8_t>(i));
  const Bytes file = segment::build_segment_mp4(packets, Bytes{0x11, 0x90}, 48000, 2);
  const auto track = parse_aac_mp4(file);
  ASSERT_TRUE(track) << track.error().text();
  EXPECT_EQ(track->sample_count, 2812u);
  EXPECT_EQ(track->duration, 2812u * 1024);
  EXPECT_EQ(track->timescale, 48000u);
  EXPECT_EQ(track->sample_rate, 48000u);
  EXPECT_EQ(track->channels, 2u);
  EXPECT_EQ(track->audio_specific_config, (std::vector<std::uint8_t>{0x11, 0x90}));
  // The first sample follows ftyp (28 bytes), moov and the mdat header (8). With a 2-byte config
  // moov takes 552 bytes plus 4 for each listed sample size, here 11800, so the first offset is
  // 11836. Changing the size of a box the writer puts in moov changes this sum.
  std::uint64_t offset = 28 + (550 + 2 + 4 * 2812) + 8;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(track->sample_offsets[i], offset) << i;
    offset += packets[i].size();
    bytes += packets[i].size();
  }
  EXPECT_EQ(track->sample_bytes, bytes);
  EXPECT_EQ(offset, file.size());
}

TEST(SegmentCheck, accepts_other_valid_layouts) {
  EXPECT_EQ(code_of(Movie{}.build()), "ok");
  // Three samples of a fixed 20 bytes again fill the 60 bytes of media data. The co64 offset 9999
  // lies past the file, so that row passes only if stco wins. Entries of co64 are 64-bit and
  // appear here as a high and a low word.
  const std::vector<std::pair<std::string, std::function<void(Movie&)>>> cases = {
      {"fixed sample size without a table",
       [](Movie& m) { m.stsz = full("stsz", u32s({20, 3})); }},
      {"stco used when co64 is present too",
       [](Movie& m) { m.stbl_extra = full("co64", cat({u32(1), u32s({0, 9999})})); }},
      {"co64 alone", [](Movie& m) { m.stco = full("co64", cat({u32(1), u32s({0, 36})})); }},
      {"esds inside the first wave box",
       [](Movie& m) { m.stsd = full("stsd", cat({u32(1), mp4a(box("wave", full("esds", es_descriptor())))})); }},
      {"sample entry of version 1", [](Movie& m) {
         m.stsd = full("stsd", cat({u32(1), mp4a(full("esds", es_descriptor()), 1)}));
       }},
      {"sample entry of version 2", [](Movie& m) {
         m.stsd = full("stsd", cat({u32(1), mp4a(full("esds", es_descriptor()), 2)}));
       }},
      {"MPEG-2 AAC LC object type", [](Movie& m) {
         m.stsd = full("stsd", cat({u32(1), mp4a(full("esds", es_descriptor(0x67)))}));
       }},
      {"a track without mdia or hdlr is not a sound track", [](Movie& m) {
         // The first extra track has no mdia, the second an mdia without hdlr. Both must be passed
         // over, not reported as missing boxes.
         m.moov_extra = cat({box("trak", full("tkhd", Bytes(80, 0))), box("trak", box("mdia", Bytes{}))});
       }},
      {"a video track beside it", [](Movie& m) { m.moov_extra = trak({'v', 'i', 'd', 'e'}, Bytes{}); }},
      {"a size-0 last box runs to the end", [](Movie& m) { m.top_after = cat({u32(0), Bytes{'f', 'r', 'e', 'e', 1, 2, 3}}); }},
      {"a 64-bit box size", [](Movie& m) { m.top_after = cat({u32(1), Bytes{'f', 'r', 'e', 'e'}, u32s({0, 16})}); }},
      {"three chunks with two stsc entries", [](Movie& m) {
         m.stco = full("stco", u32s({3, 36, 46, 66}));
         // An entry holds until the next one's first chunk: the first covers chunks 1 and 2, the
         // second chunk 3, with one sample in each.
         m.stsc = full("stsc", u32s({2, 1, 1, 1, 3, 1, 1}));
       }},
      {"chunks in reverse order", [](Movie& m) {
         // Sample order and file order differ: sample 1 takes 30 bytes at 66, sample 2 takes 20 at
         // 46 and sample 3 takes 10 at 36. The overlap check may not assume rising offsets.
         m.stco = full("stco", u32s({3, 66, 46, 36}));
         m.stsz = full("stsz", u32s({0, 3, 30, 20, 10}));
         m.stsc = full("stsc", u32s({1, 1, 1, 1}));
       }},
  };
  for (const auto& [name, change] : cases) {
    Movie m;
    change(m);
    EXPECT_EQ(code_of(m.build()), "ok") << name;
  }
}

// Every row starts from a file that passes, so the code it yields comes from its change. Where a
// change upsets several checks, the expected code also fixes which of them reports first.
TEST(SegmentCheck, refuses_each_fault_with_its_code) {
  struct Case {
    std::string name;
    std::function<void(Movie&)> change;
    std::string code;
  };
  const auto entry = [](Movie& m, const Bytes& esds) { m.stsd = full("stsd", cat({u32(1), mp4a(esds)})); };
  // A 32-bit size of 1 announces a 64-bit size after the type, which must be at least 16 and in
  // these rows may not exceed the 16 bytes left. For chunk offsets, the media content is [36, 96):
  // 30 falls in the mdat header, 37 moves the last sample's end to 97, and 120 lies in moov.
  const std::vector<Case> cases = {
      {"moof at the top", [](Movie& m) { m.top_after = box("moof", {}); }, "fragmented"},
      {"mvex in moov", [](Movie& m) { m.moov_extra = box("mvex", {}); }, "fragmented"},
      {"box of size 4", [](Movie& m) { m.top_after = cat({u32(4), Bytes{'f', 'r', 'e', 'e'}}); }, "invalid_box_size"},
      {"box past its parent", [](Movie& m) { m.stbl_extra = cat({u32(4000), Bytes{'f', 'r', 'e', 'e'}}); },
       "invalid_box_size"},
      {"64-bit size below 16", [](Movie& m) { m.top_after = cat({u32(1), Bytes{'f', 'r', 'e', 'e'}, u32s({0, 15}), u32(0)}); },
       "invalid_box_size"},
      {"64-bit size past the end", [](Movie& m) { m.top_after = cat({u32(1), Bytes{'f', 'r', 'e', 'e'}, u32s({0, 17})}); },
       "invalid_box_size"},
      {"7 trailing bytes", [](Movie& m) { m.top_after = Bytes(7, 0); }, "truncated_box"},
      {"12 bytes with a 64-bit size", [](Movie& m) { m.top_after = cat({u32(1), Bytes{'f', 'r', 'e', 'e'}, u32(0)}); },
       "truncated_box"},
      {"two sound tracks", [](Movie& m) { m.moov_extra = trak({'s', 'o', 'u', 'n'}, Bytes{}); }, "multiple_sound_tracks"},
      {"two sound tracks, then a track whose hdlr is cut short", [](Movie& m) {
         // After the plain track come a second sound track and a broken one. Expecting
         // truncated_hdlr means that a later track's handler is still read before two sound tracks
         // are reported.
         m.moov_extra = cat({trak({'s', 'o', 'u', 'n'}, Bytes{}), box("trak", box("mdia", full("hdlr", u32(0))))});
       }, "truncated_hdlr"},
      {"no sound track", [](Movie& m) { m.handler = {'v', 'i', 'd', 'e'}; }, "missing_sound_track"},
      {"hdlr too short", [](Movie& m) { m.moov_extra = box("trak", box("mdia", full("hdlr", u32(0)))); }, "truncated_hdlr"},
      {"timescale 0", [](Movie& m) { m.mdhd = full("mdhd", cat({u32s({0, 0, 0, 3072}), u16(0), u16(0)})); },
       "invalid_timescale"},
      {"mdhd version 1 too short", [](Movie& m) { m.mdhd = segment::full_box("mdhd", 0, Bytes{}); m.mdhd[8] = 1; },
       "truncated_mdhd"},
      {"mdhd empty", [](Movie& m) { m.mdhd = box("mdhd", {}); }, "truncated_mdhd"},
      {"two sample descriptions", [](Movie& m) { m.stsd = full("stsd", cat({u32(2), mp4a(full("esds", es_descriptor()))})); },
       "multiple_sample_descriptions"},
      {"stsd without entries", [](Movie& m) { m.stsd = full("stsd", u32(1)); }, "not_aac"},
      {"stsd too short", [](Movie& m) { m.stsd = full("stsd", {}); }, "truncated_stsd"},
      {"an entry other than mp4a", [](Movie& m) { m.stsd = full("stsd", cat({u32(1), box("Opus", Bytes(28, 0))})); },
       "not_aac"},
      {"mp4a shorter than 28", [](Movie& m) { m.stsd = full("stsd", cat({u32(1), box("mp4a", Bytes(27, 0))})); },
       "truncated_mp4a"},
      {"mp4a version 3", [](Movie& m) {
         Bytes e = mp4a(full("esds", es_descriptor()));
         // 8 bytes of box header plus 9 reach the low byte of the 16-bit version.
         e[8 + 9] = 3;
         m.stsd = full("stsd", cat({u32(1), e}));
       }, "invalid_sample_entry"},
      {"mp4a version 1 shorter than 44", [](Movie& m) {
         // The entry has its 28 fixed bytes and nothing else, so version 1 promises 16 bytes that
         // are not there. This gives truncated_box, whereas an entry under 28 bytes gives
         // truncated_mp4a.
         Bytes e = mp4a({});
         e[8 + 9] = 1;
         m.stsd = full("stsd", cat({u32(1), e}));
       }, "truncated_box"},
      {"no esds", [&](Movie& m) { entry(m, box("free", {})); }, "missing_esds"},
      {"esds only in a second wave", [&](Movie& m) {
         entry(m, cat({box("wave", {}), box("wave", full("esds", es_descriptor()))}));
       }, "missing_esds"},
      {"esds without version", [&](Movie& m) { entry(m, box("esds", Bytes{0, 0})); }, "truncated_esds"},
      {"object type 0x41", [&](Movie& m) { entry(m, full("esds", es_descriptor(0x41))); }, "not_aac"},
      {"empty DecoderSpecificInfo", [&](Movie& m) { entry(m, full("esds", es_descriptor(0x40, {}))); }, "invalid_esds"},
      {"stts missing", [](Movie& m) { m.stts = box("free", {}); }, "missing_stts"},
      {"stts count above 4000", [](Movie& m) { m.stts = full("stts", u32s({4001})); }, "table_too_large"},
      {"stts entries cut short", [](Movie& m) { m.stts = full("stts", u32s({2, 3, 1024})); }, "truncated_stts"},
      {"4001 samples", [](Movie& m) { m.stts = full("stts", u32s({2, 4000, 1024, 1, 1024})); }, "too_many_samples"},
      {"stz2 present", [](Movie& m) { m.stbl_extra = full("stz2", u32s({0, 0})); }, "unsupported_stz2"},
      {"stsz missing", [](Movie& m) { m.stsz = box("free", {}); }, "missing_stsz"},
      {"stsz too short", [](Movie& m) { m.stsz = full("stsz", u32(0)); }, "truncated_stsz"},
      {"stsz count 0", [](Movie& m) { m.stsz = full("stsz", u32s({0, 0})); }, "empty_segment"},
      {"stsz count differs", [](Movie& m) { m.stsz = full("stsz", u32s({0, 2, 10, 20})); }, "sample_count_mismatch"},
      {"stsz table cut short", [](Movie& m) {
         // stts has to rise to 4 along with stsz, or the row would end in sample_count_mismatch.
         // With the counts equal, the size list promises 4 entries and holds 3.
         m.stts = full("stts", u32s({1, 4, 1024}));
         m.stsz = full("stsz", u32s({0, 4, 10, 20, 30}));
       }, "truncated_stsz"},
      {"no chunk offsets", [](Movie& m) { m.stco = box("free", {}); }, "missing_stco"},
      {"chunk count 0", [](Movie& m) { m.stco = full("stco", u32(0)); }, "invalid_chunk_table"},
      {"chunk count 4001", [](Movie& m) { m.stco = full("stco", u32(4001)); }, "invalid_chunk_table"},
      {"chunk table cut short", [](Movie& m) { m.stco = full("stco", u32(2) ); m.stco.resize(m.stco.size() + 4); },
       "truncated_stco"},
      {"co64 table cut short", [](Movie& m) { m.stco = full("co64", u32s({1, 0})); }, "truncated_co64"},
      {"stsc missing", [](Movie& m) { m.stsc = box("free", {}); }, "missing_stsc"},
      {"stsc without entries", [](Movie& m) { m.stsc = full("stsc", u32(0)); }, "invalid_stsc"},
      {"stsc of 4001 entries", [](Movie& m) { m.stsc = full("stsc", u32(4001)); }, "invalid_stsc"},
      {"stsc cut short", [](Movie& m) { m.stsc = full("stsc", u32s({1, 1, 3})); }, "truncated_stsc"},
      {"stsc first chunk 2", [](Movie& m) { m.stsc = full("stsc", u32s({1, 2, 3, 1})); }, "invalid_stsc"},
      {"stsc first chunk 0", [](Movie& m) { m.stsc = full("stsc", u32s({1, 0, 3, 1})); }, "invalid_stsc"},
      {"stsc not increasing", [](Movie& m) { m.stsc = full("stsc", u32s({2, 1, 3, 1, 1, 3, 1})); }, "invalid_stsc"},
      {"stsc description 2", [](Movie& m) { m.stsc = full("stsc", u32s({1, 1, 3, 2})); }, "multiple_sample_descriptions"},
      {"chunks hold more samples", [](Movie& m) { m.stsc = full("stsc", u32s({1, 1, 4, 1})); }, "invalid_stsc"},
      {"chunks hold fewer samples", [](Movie& m) { m.stsc = full("stsc", u32s({1, 1, 2, 1})); }, "invalid_stsc"},
      {"no mdat", [](Movie& m) { m.mdat = box("free", Bytes(60, 0xEE)); }, "missing_mdat"},
      {"chunk offset into moov", [](Movie& m) { m.stco = full("stco", u32s({1, 120})); }, "sample_out_of_bounds"},
      {"chunk offset into the mdat header", [](Movie& m) { m.stco = full("stco", u32s({1, 30})); }, "sample_out_of_bounds"},
      {"last sample past the mdat", [](Movie& m) { m.stco = full("stco", u32s({1, 37})); }, "sample_out_of_bounds"},
      {"64-bit offset past the data", [](Movie& m) { m.stco = full("co64", cat({u32(1), u32s({1, 36})})); },
       "sample_out_of_bounds"},
      {"sample of size 0", [](Movie& m) { m.stsz = full("stsz", u32s({0, 3, 10, 0, 30})); }, "sample_out_of_bounds"},
      {"two chunks at the same bytes", [](Movie& m) {
         // Two chunks of one 10-byte sample each, both at 36. The other tables are cut down to two
         // samples so that all counts agree and both samples lie inside the media data, which
         // leaves only the overlap.
         m.stco = full("stco", u32s({2, 36, 36}));
         m.stsc = full("stsc", u32s({1, 1, 1, 1}));
         m.stts = full("stts", u32s({1, 2, 1024}));
         m.stsz = full("stsz", u32s({0, 2, 10, 10}));
       }, "overlapping_samples"},
  };
  for (const Case& c : cases) {
    Movie m;
    c.change(m);
    EXPECT_EQ(code_of(m.build()), c.code) << c.name;
  }
}

TEST(SegmentCheck, refuses_files_without_their_first_boxes) {
  EXPECT_EQ(code_of(Bytes(15, 0)), "too_short");
  // Both boxes are present in these 36 bytes, but ftyp has to come first.
  const Bytes moov_first = cat({box("moov", {}), box("ftyp", Bytes(20, 0))});
  EXPECT_EQ(code_of(moov_first), "missing_ftyp");
  EXPECT_EQ(code_of(box("ftyp", Bytes(20, 0))), "missing_moov");
  EXPECT_EQ(code_of(cat({box("ftyp", Bytes(20, 0)), box("moov", {})})), "missing_sound_track");
  // Each missing box of the sound track's chain is named.
  const Bytes ftyp = box("ftyp", Bytes(20, 0));
  // The track must already say soun, or it would be passed over and the result would be
  // missing_sound_track. The steps below then add one box of the chain at a time.
  const Bytes hdlr = full("hdlr", cat({u32(0), Bytes{'s', 'o', 'u', 'n'}, u32s({0, 0, 0})}));
  EXPECT_EQ(code_of(cat({ftyp, box("moov", box("trak", box("mdia", hdlr)))})), "missing_mdhd");
  const Bytes mdhd = full("mdhd", u32s({0, 0, 48000, 0, 0}));
  EXPECT_EQ(code_of(cat({ftyp, box("moov", box("trak", box("mdia", cat({hdlr, mdhd}))))})), "missing_minf");
  EXPECT_EQ(code_of(cat({ftyp, box("moov", box("trak", box("mdia", cat({hdlr, mdhd, box("minf", {})}))))})),
            "missing_stbl");
  EXPECT_EQ(code_of(cat({ftyp, box("moov", box("trak", box("mdia", cat({hdlr, mdhd, box("minf", box("stbl", {}))}))))})),
            "missing_stsd");
}

// 4096 empty boxes of 8 bytes each still pass, and one more is refused. An empty range is no error
// and gives an empty list.
TEST(SegmentCheck, reads_at_most_4096_boxes_a_level) {
  const Bytes one = box("free", {});
  Bytes level;
  for (int i = 0; i < 4096; ++i) level.insert(level.end(), one.begin(), one.end());
  const auto ok = read_boxes(level, 0, level.size());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 4096u);
  level.insert(level.end(), one.begin(), one.end());
  EXPECT_EQ(read_boxes(level, 0, level.size()).error().code, "too_many_boxes");
  EXPECT_TRUE(read_boxes(level, 5, 5)->empty());
}

TEST(SegmentCheck, error_codes_name_the_box_type_as_trimmed_text) {
  Bx b;
  b.start = 0;
  b.header = 8;
  b.end = 8;
  b.kind = {'u', 'r', 'l', ' '};
  EXPECT_EQ(ensure(100, b, 8, 1).error().code, "truncated_url");
  b.kind = {0xFF, 'a', 0xC3, 0xA9};  // an invalid byte, then "aé"
  // EF BF BD is U+FFFD, which replaces the invalid byte FF, while the valid two-byte é is kept.
  // The literal is split because the following a is a hex digit and would extend the escape before
  // it.
  EXPECT_EQ(ensure(100, b, 8, 1).error().code, "truncated_\xEF\xBF\xBD" "a\xC3\xA9");
  // The content is now [8, 20). A length of 12 ends exactly at 20 and passes, 13 goes one byte
  // over, and 15 bytes of data are too few although the box is long enough.
  b.end = 20;
  EXPECT_TRUE(ensure(100, b, 8, 12));
  EXPECT_FALSE(ensure(100, b, 8, 13));
  EXPECT_FALSE(ensure(15, b, 8, 12));  // inside the box, past the data
  EXPECT_FALSE(ensure(100, b, 7, 1));  // in the header
  EXPECT_EQ(Mp4AudioError{"too_short"}.text(), "segment MP4 refusé : too_short");
}

TEST(SegmentCheck, parses_es_descriptors) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::string result;  // "ok:<object type>" or the code
  };
  // 13 fixed bytes, then the 4-byte tag 5 descriptor 05 02 11 90. Rows that stop at config.end() -
  // 4 drop that descriptor.
  const Bytes config = cat({Bytes{0x40, 0x15, 0, 0x18, 0}, u32s({0, 0}), desc(5, {0x11, 0x90})});
  // A size byte with its top bit set continues into the next, so 80 80 80 followed by 28 is simply
  // 28: 3 bytes of id and flags plus a 25-byte tag 4 descriptor. The flag byte E0 announces three
  // optional fields, here 2 bytes, a length byte with 3 characters, and 2 more bytes, all to be
  // skipped before the decoder config.
  const Case cases[] = {
      {"plain", es_descriptor(), "ok:64"},
      {"4-byte expandable sizes", cat({Bytes{3, 0x80, 0x80, 0x80, 28}, u16(1), Bytes{0},
                                       Bytes{4, 0x80, 0x80, 0x80, 20}, Bytes(config.begin(), config.end() - 4),
                                       Bytes{5, 0x80, 0x80, 0x80, 2, 0x11, 0x90}}), "ok:64"},
      {"stream dependence, URL and OCR", cat({desc(3, cat({u16(1), Bytes{0xE0}, u16(7), Bytes{3, 'a', 'b', 'c'}, u16(9),
                                                           desc(4, config)}))}), "ok:64"},
      {"another descriptor before the config", desc(3, cat({u16(1), Bytes{0}, desc(9, {1, 2}), desc(4, config)})), "ok:64"},
      {"five size bytes", Bytes{3, 0x80, 0x80, 0x80, 0x80, 1}, "invalid_esds"},
      {"not tag 3", desc(4, config), "invalid_esds"},
      {"one byte", Bytes{3}, "truncated_esds"},
      {"size past the end", Bytes{3, 10, 0, 1, 0}, "truncated_esds"},
      {"size bytes cut off", Bytes{3, 0x81}, "truncated_esds"},
      {"content below 3 bytes", desc(3, {0, 1}), "truncated_esds"},
      {"URL length outside", desc(3, cat({u16(1), Bytes{0x40}})), "truncated_esds"},
      {"no decoder config", desc(3, cat({u16(1), Bytes{0}, desc(6, {2})})), "missing_decoder_config"},
      {"decoder config below 13 bytes", desc(3, cat({u16(1), Bytes{0}, desc(4, Bytes(12, 0x40))})), "truncated_esds"},
      {"no DecoderSpecificInfo", desc(3, cat({u16(1), Bytes{0}, desc(4, Bytes(config.begin(), config.end() - 4))})),
       "missing_audio_specific_config"},
  };
  for (const Case& c : cases) {
    const auto r = parse_es_descriptor(c.bytes, 0, c.bytes.size());
    const std::string got = r ? "ok:" + std::to_string(r->first) : r.error().code;
    EXPECT_EQ(got, c.result) << c.name;
    if (r) {
      EXPECT_EQ(r->second, (std::vector<std::uint8_t>{0x11, 0x90})) << c.name;
    }
  }
}

}  // namespace
}  // namespace segment::check
// clang-format on
