/*
 * Reads an MP4 file held in memory and accepts it only if it is unfragmented and has exactly one
 * sound track, in AAC, whose samples all lie in the media data without overlapping. The box
 * readers turn byte ranges into lists of positions in the input, and parse_aac_mp4 walks down
 * these lists from the top level to the sample tables. The integer readers check no bounds, so a
 * range must have been proved, mostly with ensure(), before it is read. A failure travels up as a
 * short code, and the first one ends the parse.
 */
#include "segment/check.h"

#include <algorithm>
#include <cstring>

#include "base/try.h"

namespace segment::check {
namespace {

// Applies to one list of sibling boxes, not to the whole file: 4096 boxes pass and the next one
// fails.
constexpr std::size_t kMaxBoxes = 4096;
// Bounds the rows of the stts, chunk offset and stsc tables, and so the work a count field can ask
// for.
constexpr std::uint64_t kMaxEntries = 4000;
// Also bounds the per-sample vectors, whose length comes from the file.
constexpr std::uint64_t kMaxSamples = 4000;

std::uint16_t be16(Data d, std::uint64_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}
// Bytes are widened to unsigned before the shift, so a top byte of 0x80 or more never reaches the
// sign bit of an int.
std::uint32_t be32(Data d, std::uint64_t at) {
  return (static_cast<std::uint32_t>(d[at]) << 24) | (static_cast<std::uint32_t>(d[at + 1]) << 16) |
         (static_cast<std::uint32_t>(d[at + 2]) << 8) | d[at + 3];
}
std::uint64_t be64(Data d, std::uint64_t at) {
  return (static_cast<std::uint64_t>(be32(d, at)) << 32) | be32(d, at + 4);
}

// Works on code points rather than bytes, hence the entries beyond ASCII.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

// Six payload bits go into each continuation byte. U+FFFD takes the three-byte branch and becomes
// EF BF BD.
void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// A box type as text for an error code: UTF-8 with each invalid sequence replaced by U+FFFD,
// white space trimmed at both ends.
std::string type_text(const std::array<std::uint8_t, 4>& kind) {
  std::vector<char32_t> cps;
  std::size_t i = 0;
  while (i < kind.size()) {
    const std::uint8_t b = kind[i];
    std::size_t len = 0;
    // Narrowed below for four lead bytes: E0 and F0 would otherwise admit overlong forms, ED
    // surrogates, and F4 values above U+10FFFF.
    std::uint8_t lo = 0x80, hi = 0xbf;  // range of the second byte
    if (b < 0x80)
      len = 1;
    else if (b >= 0xc2 && b <= 0xdf)
      len = 2;
    else if (b == 0xe0)
      len = 3, lo = 0xa0;
    else if (b == 0xed)
      len = 3, hi = 0x9f;
    else if (b >= 0xe1 && b <= 0xef)
      len = 3;
    else if (b == 0xf0)
      len = 4, lo = 0x90;
    else if (b == 0xf4)
      len = 4, hi = 0x8f;
    else if (b >= 0xf1 && b <= 0xf3)
      len = 4;
    // Bytes 80 to C1 and F5 to FF cannot begin a sequence; each becomes its own replacement.
    if (len == 0) {
      cps.push_back(0xfffd);
      ++i;
      continue;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    std::size_t k = 1;
    // Stops at the first byte that does not fit, leaving k as the number of bytes accepted so far,
    // lead byte included.
    for (; k < len && i + k < kind.size(); ++k) {
      const std::uint8_t n = kind[i + k];
      if (k == 1 ? (n < lo || n > hi) : (n < 0x80 || n > 0xbf)) break;
      c = (c << 6) | (n & 0x3f);
    }
    if (k == len) {
      cps.push_back(c);
    } else {
      cps.push_back(0xfffd);  // the longest valid prefix becomes one replacement
    }
    // The byte that broke a sequence is not skipped but read again as a lead byte. E2 82 41 42
    // stops with k = 2 and gives U+FFFD, "A", "B".
    i += k;
  }
  auto first = std::find_if_not(cps.begin(), cps.end(), is_white_space);
  auto last = std::find_if_not(cps.rbegin(), cps.rend(), is_white_space).base();
  std::string out;
  // If all is white space, first is the end and last the beginning, so the comparison must be "<"
  // for the text to come out empty.
  for (auto it = first; it < last; ++it) put_utf8(out, *it);
  return out;
}

// With duplicates the earliest box wins.
std::optional<Bx> first_of(std::span<const Bx> boxes, std::string_view type) {
  for (const Bx& b : boxes) {
    if (b.is(type)) return b;
  }
  return std::nullopt;
}

bool any_of(std::span<const Bx> boxes, std::string_view type) {
  return first_of(boxes, type).has_value();
}

// The handler type of a track, or nothing when the track has no `mdia` or no `hdlr`.
Result<std::optional<std::array<std::uint8_t, 4>>> handler_of(Data data, const Bx& trak) {
  const auto boxes = TRY(children(data, trak, 0));
  const auto mdia = first_of(boxes, "mdia");
  if (!mdia) return std::nullopt;
  const auto inner = TRY(children(data, *mdia, 0));
  const auto hdlr = first_of(inner, "hdlr");
  if (!hdlr) return std::nullopt;
  // The handler type stands after eight bytes: version and flags, then a four-byte field.
  TRY_VOID(ensure(data.size(), *hdlr, hdlr->content() + 8, 4));
  std::array<std::uint8_t, 4> type;
  std::memcpy(type.data(), data.data() + hdlr->content() + 8, 4);
  return type;
}

// One run of the sample-to-chunk table: it holds from first_chunk, counted from 1, up to the chunk
// before the next run's first_chunk.
struct Stsc {
  std::uint32_t first_chunk;
  std::uint32_t samples_per_chunk;
};

// Whether [offset, offset + size) lies inside the content of one of `mdats`.
bool inside_mdat(std::span<const Bx> mdats, std::uint64_t offset, std::uint64_t size) {
  for (const Bx& m : mdats) {
    // Subtracts instead of adding offset and size, so a huge value cannot wrap round. A sample
    // must fit in a single box; two adjacent ones are not joined.
    if (offset >= m.content() && offset <= m.end && size <= m.end - offset) return true;
  }
  return false;
}

}  // namespace

std::string Mp4AudioError::text() const { return "segment MP4 refusé : " + code; }

// The length test comes first because memcmp reads four bytes of the argument.
bool Bx::is(std::string_view type) const {
  return type.size() == 4 && std::memcmp(kind.data(), type.data(), 4) == 0;
}

// Copies the code into the error, so callers may pass a temporary string.
Mp4AudioError fail(std::string_view code) { return Mp4AudioError{std::string(code)}; }

// Splits [start, end) into boxes lying back to back; end must not exceed the data. For 0 to 24, a
// box of size 16 followed by one of size 8 gives [0, 16) and [16, 24). An empty range gives an
// empty list.
Result<std::vector<Bx>> read_boxes(Data data, std::uint64_t start, std::uint64_t end) {
  std::vector<Bx> boxes;
  std::uint64_t pos = start;
  while (pos < end) {
    const std::uint64_t left = end - pos;
    if (left < 8) return std::unexpected(fail("truncated_box"));
    const std::uint32_t size = be32(data, pos);
    Bx b;
    b.start = pos;
    std::memcpy(b.kind.data(), data.data() + pos + 4, 4);
    // Size 1 means that the real size is a 64-bit number after the type, which makes the header 16
    // bytes long.
    if (size == 1) {
      if (left < 16) return std::unexpected(fail("truncated_box"));
      const std::uint64_t large = be64(data, pos + 8);
      // Compared with the bytes left before it is added to pos, so the sum cannot overflow.
      if (large > left || large < 16) return std::unexpected(fail("invalid_box_size"));
      b.header = 16;
      b.end = pos + large;
    } else if (size == 0) {
      b.header = 8;
      b.end = end;
    } else {
      // A size of 2 to 7 would not cover the box's own header. The minimum also guarantees that
      // pos advances.
      if (size < 8) return std::unexpected(fail("invalid_box_size"));
      b.header = 8;
      b.end = pos + size;
    }
    if (b.end > end) return std::unexpected(fail("invalid_box_size"));
    boxes.push_back(b);
    if (boxes.size() > kMaxBoxes) return std::unexpected(fail("too_many_boxes"));
    pos = b.end;
  }
  return boxes;
}

// skip is the length of the fixed fields before the first child, such as 8 for stsd. A start
// beyond the end would give read_boxes an empty range and pass as "no children", so it is refused
// here.
Result<std::vector<Bx>> children(Data data, const Bx& box, std::uint64_t skip) {
  if (skip > box.end - box.content()) return std::unexpected(fail("truncated_box"));
  return read_boxes(data, box.content() + skip, box.end);
}

// Turns an absent box into a code that names it, such as "missing_moov".
Result<Bx> required(std::span<const Bx> boxes, std::string_view type) {
  if (auto b = first_of(boxes, type)) return *b;
  std::array<std::uint8_t, 4> kind{};
  std::memcpy(kind.data(), type.data(), std::min<std::size_t>(4, type.size()));
  return std::unexpected(fail("missing_" + type_text(kind)));
}

Result<void> ensure(std::uint64_t data_len, const Bx& box, std::uint64_t offset, std::uint64_t length) {
  // Comparing length with what remains after offset avoids a sum that could wrap. The code names
  // the box, as in "truncated_mdhd".
  const std::uint64_t limit = std::min(box.end, data_len);
  if (offset < box.content() || offset > limit || length > limit - offset) {
    return std::unexpected(fail("truncated_" + type_text(box.kind)));
  }
  return {};
}

// A direct esds is preferred; QuickTime-style entries keep it one level down, in a wave box. No
// esds is an empty result, not an error, but a malformed wave is one.
Result<std::optional<Bx>> find_esds(Data data, std::span<const Bx> boxes) {
  if (auto e = first_of(boxes, "esds")) return e;
  const auto wave = first_of(boxes, "wave");
  if (!wave) return std::nullopt;
  const auto inner = TRY(children(data, *wave, 0));
  return first_of(inner, "esds");
}

// Reads a tag byte and a size of one to four bytes, and returns the payload's range.
Result<Descriptor> read_descriptor(Data data, std::uint64_t pos, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, data.size());
  if (pos > end || end - pos < 2) return std::unexpected(fail("truncated_esds"));
  Descriptor d;
  d.tag = data[pos];
  std::uint64_t p = pos + 1;
  std::uint64_t size = 0;
  for (int i = 0;; ++i) {
    if (p >= end) return std::unexpected(fail("truncated_esds"));
    const std::uint8_t b = data[p++];
    // Seven bits per byte, highest group first, with the top bit meaning that more follow: 81 02
    // gives (1 << 7) | 2 = 130.
    size = (size << 7) | (b & 0x7f);
    if ((b & 0x80) == 0) break;
    // The fourth byte must be the last, which keeps the size within 28 bits.
    if (i == 3) return std::unexpected(fail("invalid_esds"));
  }
  if (size > end - p) return std::unexpected(fail("truncated_esds"));
  d.start = p;
  d.end = p + size;
  return d;
}

// Walks the ES descriptor (tag 3) to its decoder configuration (tag 4) and then to the
// decoder-specific bytes (tag 5), which are copied out so that they outlive the input.
Result<std::pair<std::uint8_t, std::vector<std::uint8_t>>> parse_es_descriptor(Data data,
                                                                               std::uint64_t start,
                                                                               std::uint64_t end) {
  const Descriptor es = TRY(read_descriptor(data, start, end));
  if (es.tag != 3) return std::unexpected(fail("invalid_esds"));
  if (es.end - es.start < 3) return std::unexpected(fail("truncated_esds"));
  std::uint64_t p = es.start + 2;
  const std::uint8_t flags = data[p++];
  // The optional fields follow in this order, so each must be skipped before the next can be
  // found.
  if (flags & 0x80) p += 2;  // depends on another stream
  if (flags & 0x40) {        // URL
    if (p >= es.end) return std::unexpected(fail("truncated_esds"));
    p += 1 + static_cast<std::uint64_t>(data[p]);
  }
  // These skips may carry p past es.end; the loop below then does not run and the result is
  // "missing_decoder_config".
  if (flags & 0x20) p += 2;  // OCR stream

  std::optional<Descriptor> config;
  while (p < es.end) {
    const Descriptor d = TRY(read_descriptor(data, p, es.end));
    if (d.tag == 4) {
      config = d;
      break;
    }
    // Descriptors of other kinds are jumped over whole.
    p = d.end;
  }
  if (!config) return std::unexpected(fail("missing_decoder_config"));
  // The fixed part has 13 bytes: object type 1, stream type and flags 1, buffer size 3 and two bit
  // rates of 4. Nested descriptors begin after it.
  if (config->end - config->start < 13) return std::unexpected(fail("truncated_esds"));
  const std::uint8_t object_type = data[config->start];
  // MPEG-4 audio is 0x40; 0x66 to 0x68 are the MPEG-2 AAC profiles.
  if (object_type != 0x40 && object_type != 0x66 && object_type != 0x67 && object_type != 0x68) {
    return std::unexpected(fail("not_aac"));
  }
  p = config->start + 13;
  while (p < config->end) {
    const Descriptor d = TRY(read_descriptor(data, p, config->end));
    if (d.tag == 5) {
      if (d.start == d.end) return std::unexpected(fail("invalid_esds"));
      return std::pair{object_type,
                       std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(d.start),
                                                 data.begin() + static_cast<std::ptrdiff_t>(d.end))};
    }
    p = d.end;
  }
  return std::unexpected(fail("missing_audio_specific_config"));
}

// Works from the track headers through the sample tables to the sample positions. Each table is
// checked against counts found earlier, so the order of the stages matters.
Result<AacTrack> parse_aac_mp4(Data data) {
  const std::uint64_t len = data.size();
  if (len < 16) return std::unexpected(fail("too_short"));

  // Top level and the movie box.
  const auto top = TRY(read_boxes(data, 0, len));
  if (top.empty() || !top.front().is("ftyp")) return std::unexpected(fail("missing_ftyp"));
  if (any_of(top, "moof")) return std::unexpected(fail("fragmented"));
  const Bx moov = TRY(required(top, "moov"));
  const auto moov_children = TRY(children(data, moov, 0));
  // An mvex box announces fragments, whose samples would not appear in the tables read below.
  if (any_of(moov_children, "mvex")) return std::unexpected(fail("fragmented"));

  // Exactly one sound track, counted once every track has been read.
  std::optional<Bx> sound;
  std::size_t sound_tracks = 0;
  for (const Bx& trak : moov_children) {
    if (!trak.is("trak")) continue;
    const auto handler = TRY(handler_of(data, trak));
    // A track without a handler is passed over like a video track; only a malformed one stops the
    // parse.
    if (!handler || std::memcmp(handler->data(), "soun", 4) != 0) continue;
    if (sound_tracks++ == 0) sound = trak;
  }
  if (sound_tracks == 0) return std::unexpected(fail("missing_sound_track"));
  if (sound_tracks > 1) return std::unexpected(fail("multiple_sound_tracks"));

  AacTrack track;
  const auto trak_children = TRY(children(data, *sound, 0));
  const Bx mdia = TRY(required(trak_children, "mdia"));
  const auto mdia_children = TRY(children(data, mdia, 0));
  const Bx mdhd = TRY(required(mdia_children, "mdhd"));
  TRY_VOID(ensure(len, mdhd, mdhd.content(), 1));
  // Version 1 stores the two dates before the timescale in 64 bits: 4 + 8 + 8 = 20, against 4 + 4
  // + 4 = 12.
  const std::uint64_t timescale_at = mdhd.content() + (data[mdhd.content()] == 1 ? 20 : 12);
  TRY_VOID(ensure(len, mdhd, timescale_at, 4));
  track.timescale = be32(data, timescale_at);
  if (track.timescale == 0) return std::unexpected(fail("invalid_timescale"));

  const Bx minf = TRY(required(mdia_children, "minf"));
  const auto minf_children = TRY(children(data, minf, 0));
  const Bx stbl = TRY(required(minf_children, "stbl"));
  const auto table = TRY(children(data, stbl, 0));

  // The one sample description: an AAC `mp4a` entry with its `esds`.
  const Bx stsd = TRY(required(table, "stsd"));
  TRY_VOID(ensure(len, stsd, stsd.content(), 8));
  if (be32(data, stsd.content() + 4) != 1) return std::unexpected(fail("multiple_sample_descriptions"));
  const auto entries = TRY(children(data, stsd, 8));
  if (entries.empty() || !entries.front().is("mp4a")) return std::unexpected(fail("not_aac"));
  const Bx mp4a = entries.front();
  TRY_VOID(ensure(len, mp4a, mp4a.content(), 28));
  const std::uint16_t version = be16(data, mp4a.content() + 8);
  track.channels = be16(data, mp4a.content() + 16);
  // The rate is a 16.16 fixed-point number: 0xBB800000 gives 48000.
  track.sample_rate = be32(data, mp4a.content() + 24) >> 16;
  if (version > 2) return std::unexpected(fail("invalid_sample_entry"));
  // Versions 1 and 2 add 16 and 36 bytes to the 28 common ones. With the wrong skip those fields
  // would be read as a box header.
  const std::uint64_t skip = version == 0 ? 28 : version == 1 ? 44 : 64;
  const auto entry_children = TRY(children(data, mp4a, skip));
  const auto esds = TRY(find_esds(data, entry_children));
  if (!esds) return std::unexpected(fail("missing_esds"));
  TRY_VOID(ensure(len, *esds, esds->content(), 4));
  // The descriptor begins after four bytes of version and flags.
  auto es = TRY(parse_es_descriptor(data, esds->content() + 4, esds->end));
  track.audio_specific_config = std::move(es.second);

  // Decoding times: the sample total and the duration.
  const Bx stts = TRY(required(table, "stts"));
  TRY_VOID(ensure(len, stts, stts.content(), 8));
  const std::uint64_t stts_count = be32(data, stts.content() + 4);
  // Tested before the rows are measured and read.
  if (stts_count > kMaxEntries) return std::unexpected(fail("table_too_large"));
  TRY_VOID(ensure(len, stts, stts.content() + 8, 8 * stts_count));
  for (std::uint64_t i = 0; i < stts_count; ++i) {
    const std::uint64_t at = stts.content() + 8 + 8 * i;
    const std::uint64_t count = be32(data, at);
    // A row is a sample count and the duration of each. Rows (3, 1024) and (1, 512) give 4 samples
    // and a duration of 3584. The cap is tested before the product is added, so the 64-bit
    // duration cannot overflow.
    track.sample_count += count;
    if (track.sample_count > kMaxSamples) return std::unexpected(fail("too_many_samples"));
    track.duration += count * be32(data, at + 4);
  }
  const std::uint64_t total = track.sample_count;

  // Sample sizes.
  if (any_of(table, "stz2")) return std::unexpected(fail("unsupported_stz2"));
  const Bx stsz = TRY(required(table, "stsz"));
  TRY_VOID(ensure(len, stsz, stsz.content(), 12));
  const std::uint32_t fixed_size = be32(data, stsz.content() + 4);
  const std::uint64_t stsz_count = be32(data, stsz.content() + 8);
  if (stsz_count == 0) return std::unexpected(fail("empty_segment"));
  // From here on total is neither zero nor above the cap, so vectors of that length are bounded.
  if (stsz_count != total) return std::unexpected(fail("sample_count_mismatch"));
  std::vector<std::uint64_t> sizes(total, fixed_size);
  // A non-zero common size holds for all samples and no table follows; zero means one 32-bit size
  // per sample.
  if (fixed_size == 0) {
    TRY_VOID(ensure(len, stsz, stsz.content() + 12, 4 * total));
    for (std::uint64_t i = 0; i < total; ++i) sizes[i] = be32(data, stsz.content() + 12 + 4 * i);
  }

  // Chunk offsets, 32 or 64 bits.
  std::optional<Bx> chunks = first_of(table, "stco");
  // The 64-bit table is looked for only when there is no stco.
  const bool wide = !chunks;
  if (wide) chunks = first_of(table, "co64");
  if (!chunks) return std::unexpected(fail("missing_stco"));
  TRY_VOID(ensure(len, *chunks, chunks->content(), 8));
  const std::uint64_t chunk_count = be32(data, chunks->content() + 4);
  if (chunk_count == 0 || chunk_count > kMaxEntries) return std::unexpected(fail("invalid_chunk_table"));
  const std::uint64_t width = wide ? 8 : 4;
  TRY_VOID(ensure(len, *chunks, chunks->content() + 8, chunk_count * width));

  // Samples per chunk.
  const Bx stsc = TRY(required(table, "stsc"));
  TRY_VOID(ensure(len, stsc, stsc.content(), 8));
  const std::uint64_t stsc_count = be32(data, stsc.content() + 4);
  if (stsc_count == 0 || stsc_count > kMaxEntries) return std::unexpected(fail("invalid_stsc"));
  TRY_VOID(ensure(len, stsc, stsc.content() + 8, 12 * stsc_count));
  std::vector<Stsc> runs;
  runs.reserve(stsc_count);
  for (std::uint64_t i = 0; i < stsc_count; ++i) {
    const std::uint64_t at = stsc.content() + 8 + 12 * i;
    const Stsc run{be32(data, at), be32(data, at + 4)};
    // The third field picks a sample description, and stsd was required to hold exactly one.
    if (be32(data, at + 8) != 1) return std::unexpected(fail("multiple_sample_descriptions"));
    // Strictly rising runs, together with the first starting at chunk 1, give every chunk exactly
    // one run.
    if (run.first_chunk == 0 || (!runs.empty() && run.first_chunk <= runs.back().first_chunk)) {
      return std::unexpected(fail("invalid_stsc"));
    }
    runs.push_back(run);
  }
  if (runs.front().first_chunk != 1) return std::unexpected(fail("invalid_stsc"));

  // The media data.
  std::vector<Bx> mdats;
  std::uint64_t payload = 0;
  for (const Bx& b : top) {
    if (!b.is("mdat")) continue;
    mdats.push_back(b);
    payload += b.end - b.content();
  }
  if (mdats.empty()) return std::unexpected(fail("missing_mdat"));

  // Place every sample inside the media data.
  track.sample_offsets.reserve(total);
  std::size_t run = 0;
  // Runs (1, 3) and (3, 2) over four chunks place 3 + 3 + 2 + 2 = 10 samples. The loop ends once
  // all are placed, so later chunks are not examined.
  for (std::uint64_t chunk = 1; chunk <= chunk_count && track.sample_offsets.size() < total; ++chunk) {
    while (run + 1 < runs.size() && runs[run + 1].first_chunk <= chunk) ++run;
    const std::uint64_t at = chunks->content() + 8 + (chunk - 1) * width;
    std::uint64_t offset = wide ? be64(data, at) : be32(data, at);
    // Tested before the chunk's samples, so an offset beyond the data fails even when the run
    // gives the chunk none.
    if (wide && offset > len) return std::unexpected(fail("sample_out_of_bounds"));
    for (std::uint64_t k = 0; k < runs[run].samples_per_chunk; ++k) {
      const std::size_t i = track.sample_offsets.size();
      // The chunks claim more samples than the sizes describe; stopping here also keeps the index
      // into sizes in range.
      if (i == total) return std::unexpected(fail("invalid_stsc"));
      const std::uint64_t size = sizes[i];
      if (size == 0 || !inside_mdat(mdats, offset, size))
        return std::unexpected(fail("sample_out_of_bounds"));
      track.sample_offsets.push_back(offset);
      // Samples in a chunk lie back to back: offset 1000 with sizes 200 and 150 places them at
      // 1000 and 1200.
      offset += size;
    }
  }
  // The opposite case: the chunks ran out before every sample had a place.
  if (track.sample_offsets.size() != total) return std::unexpected(fail("invalid_stsc"));

  // No two samples share bytes.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> order;  // offset, size
  order.reserve(total);
  for (std::uint64_t i = 0; i < total; ++i) order.emplace_back(track.sample_offsets[i], sizes[i]);
  // In offset order it is enough to compare neighbours. Samples (100, 50) and (140, 20) collide
  // because 140 < 150, while a second one at 150 only touches and passes.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t previous_end = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && order[i].first < previous_end) return std::unexpected(fail("overlapping_samples"));
    previous_end = order[i].first + order[i].second;
    track.sample_bytes += order[i].second;
  }
  if (track.sample_bytes > payload) return std::unexpected(fail("samples_exceed_mdat"));
  return track;
}

}  // namespace segment::check
