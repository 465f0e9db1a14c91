/*
 * Writes a complete audio segment as ftyp, moov and mdat, with all samples in one chunk. Out
 * appends big-endian fields, while box, full_box and descriptor put a size ahead of a finished
 * payload, so the structure is built from the inside out. The packet form of build_segment_mp4
 * flattens its input and calls the other form, which builds moov twice because the chunk offset
 * inside it depends on moov's own length.
 */
#include "segment/mp4.h"

#include <cassert>

namespace segment {
namespace {

// Appends big-endian fields to a byte string.
struct Out {
  Bytes b;

  Out& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Wider writes go through narrower ones, high part first, which gives big-endian order on any
  // host. u24 drops the top 8 bits of its argument: 6144 becomes 00 18 00.
  Out& u16(std::uint16_t v) {
    return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v));
  }
  Out& u24(std::uint32_t v) {
    return u8(static_cast<std::uint8_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
  }
  Out& u32(std::uint32_t v) {
    return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
  }
  Out& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  Out& put(std::span<const std::uint8_t> s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Out& put(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
  Out o;
  for (auto p : parts) o.put(p);
  // o.b is a member, so a plain return would copy it; the move hands over the buffer.
  return std::move(o.b);
}

Bytes ftyp() {
  Out p;
  p.put("M4A ").u32(0).put("M4A ").put("mp42").put("isom");
  return box("ftyp", p.b);
}

Bytes mvhd(std::uint32_t timescale, std::uint32_t duration) {
  Out p;
  p.u32(0).u32(0).u32(timescale).u32(duration).u32(0x00010000).u16(0x0100).u16(0).u32(0).u32(0);
  p.put(matrix()).zeros(24).u32(2);
  return full_box("mvhd", 0, p.b);
}

Bytes tkhd(std::uint32_t duration) {
  Out p;
  p.u32(0).u32(0).u32(1).u32(0).u32(duration).u32(0).u32(0).u16(0).u16(0).u16(0x0100).u16(0);
  p.put(matrix()).u32(0).u32(0);
  return full_box("tkhd", 3, p.b);
}

Bytes mdhd(std::uint32_t timescale, std::uint32_t duration) {
  Out p;
  p.u32(0).u32(0).u32(timescale).u32(duration).u16(0x55C4).u16(0);
  return full_box("mdhd", 0, p.b);
}

Bytes hdlr() {
  Out p;
  p.u32(0).put("soun").u32(0).u32(0).u32(0).put("SoundHandler").u8(0);
  return full_box("hdlr", 0, p.b);
}

// Descriptors nest by tag, 5 in 4 in 3, and each is finished before its parent because the parent
// stores its length first.
Bytes esds(std::span<const std::uint8_t> asc, std::uint32_t bitrate) {
  Out dcd;
  dcd.u8(0x40).u8(0x15).u24(6144).u32(bitrate).u32(bitrate).put(descriptor(0x05, asc));
  const std::uint8_t sl[] = {0x02};
  Out es;
  es.u16(1).u8(0).put(descriptor(0x04, dcd.b)).put(descriptor(0x06, sl));
  return full_box("esds", 0, descriptor(0x03, es.b));
}

Bytes mp4a(std::span<const std::uint8_t> asc, std::uint32_t sample_rate, std::uint16_t channels,
           std::uint32_t bitrate) {
  Out p;
  // The rate field is 16.16 fixed point: 48000 becomes 0xBB800000.
  p.zeros(6).u16(1).zeros(8).u16(channels).u16(16).u16(0).u16(0).u32(sample_rate << 16);
  p.put(esds(asc, bitrate));
  return box("mp4a", p.b);
}

// One stts run gives all n samples 1024 units, one stsc entry puts all of them in chunk 1, and the
// leading 0 in stsz says that each size is listed. Only that list grows with n, by 4 bytes a
// sample.
Bytes stbl(std::span<const std::uint32_t> sizes, std::span<const std::uint8_t> asc,
           std::uint32_t sample_rate, std::uint16_t channels, std::uint32_t bitrate,
           std::uint32_t chunk_offset) {
  const auto n = static_cast<std::uint32_t>(sizes.size());
  Out stsd;
  stsd.u32(1).put(mp4a(asc, sample_rate, channels, bitrate));
  Out stts;
  stts.u32(1).u32(n).u32(1024);
  Out stsc;
  stsc.u32(1).u32(1).u32(n).u32(1);
  Out stsz;
  stsz.u32(0).u32(n);
  for (const std::uint32_t size : sizes) stsz.u32(size);
  Out stco;
  stco.u32(1).u32(chunk_offset);
  return box("stbl", concat({full_box("stsd", 0, stsd.b), full_box("stts", 0, stts.b),
                             full_box("stsc", 0, stsc.b), full_box("stsz", 0, stsz.b),
                             full_box("stco", 0, stco.b)}));
}

Bytes moov(std::span<const std::uint32_t> sizes, std::span<const std::uint8_t> asc,
           std::uint32_t sample_rate, std::uint16_t channels, std::uint32_t frames,
           std::uint32_t bitrate, std::uint32_t chunk_offset) {
  Out smhd;
  smhd.u16(0).u16(0);
  Out dref;
  dref.u32(1).put(full_box("url ", 1, {}));
  const Bytes minf =
      box("minf", concat({full_box("smhd", 0, smhd.b), box("dinf", full_box("dref", 0, dref.b)),
                          stbl(sizes, asc, sample_rate, channels, bitrate, chunk_offset)}));
  // The sample rate serves as timescale in both mdhd and mvhd, so one unit is one audio frame and
  // the same count fits mdhd, tkhd and mvhd.
  const Bytes mdia = box("mdia", concat({mdhd(sample_rate, frames), hdlr(), minf}));
  const Bytes trak = box("trak", concat({tkhd(frames), mdia}));
  return box("moov", concat({mvhd(sample_rate, frames), trak}));
}

}  // namespace

Bytes box(std::string_view type, std::span<const std::uint8_t> payload) {
  assert(type.size() == 4);
  Out o;
  o.b.reserve(8 + payload.size());
  // The stored size includes the 8 header bytes, so an empty box says 8.
  o.u32(static_cast<std::uint32_t>(8 + payload.size())).put(type).put(payload);
  return std::move(o.b);
}

Bytes full_box(std::string_view type, std::uint32_t flags, std::span<const std::uint8_t> payload) {
  assert(type.size() == 4);
  Out o;
  o.b.reserve(12 + payload.size());
  o.u32(static_cast<std::uint32_t>(12 + payload.size())).put(type).u8(0).u24(flags).put(payload);
  return std::move(o.b);
}

Bytes descriptor(std::uint8_t tag, std::span<const std::uint8_t> payload) {
  Out o;
  o.u8(tag);
  const std::size_t n = payload.size();
  if (n < 128) {
    o.u8(static_cast<std::uint8_t>(n));
  } else {
    // Expandable size, most significant group first; four bytes reach 2^28 - 1.
    int groups = 1;
    while (groups < 4 && (n >> (7 * groups)) != 0) ++groups;
    // For n = 200 there are two groups: 200 >> 7 is 1, written as 81 with the continuation bit,
    // then 200 & 0x7f is 72, written as 48 without it.
    for (int g = groups - 1; g >= 0; --g) {
      const auto bits = static_cast<std::uint8_t>((n >> (7 * g)) & 0x7f);
      o.u8(g > 0 ? static_cast<std::uint8_t>(bits | 0x80) : bits);
    }
  }
  o.put(payload);
  return std::move(o.b);
}

std::array<std::uint8_t, 36> matrix() {
  const std::uint32_t values[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  std::array<std::uint8_t, 36> m{};
  for (std::size_t i = 0; i < 9; ++i) {
    for (std::size_t k = 0; k < 4; ++k)
      m[i * 4 + k] = static_cast<std::uint8_t>(values[i] >> (24 - 8 * k));
  }
  return m;
}

Bytes build_segment_mp4(std::span<const Bytes> packets, std::span<const std::uint8_t> asc,
                        std::uint32_t sample_rate, std::uint16_t channels) {
  Bytes payload;
  std::vector<std::uint32_t> sizes;
  sizes.reserve(packets.size());
  for (const Bytes& p : packets) {
    payload.insert(payload.end(), p.begin(), p.end());
    sizes.push_back(static_cast<std::uint32_t>(p.size()));
  }
  Bytes file;
  build_segment_mp4(file, payload, sizes, asc, sample_rate, channels);
  return file;
}

// payload holds the samples back to back, in the order and with the lengths given by sizes. The
// old contents of file are discarded but its capacity is reused, so none of the input spans may
// point into file.
void build_segment_mp4(Bytes& file, std::span<const std::uint8_t> payload,
                       std::span<const std::uint32_t> sizes, std::span<const std::uint8_t> asc,
                       std::uint32_t sample_rate, std::uint16_t channels) {
  assert(sample_rate != 0);
  const std::uint64_t total = payload.size();
  const auto frames = static_cast<std::uint32_t>(sizes.size() * 1024);
  // A segment shorter than one second counts as one second.
  std::uint64_t seconds = (static_cast<std::uint64_t>(frames) + sample_rate - 1) / sample_rate;
  // Zero frames round up to 0 seconds, (0 + 47999) / 48000 at 48000 Hz; without this line the
  // bitrate would divide by zero.
  if (seconds == 0) seconds = 1;
  const auto bitrate = static_cast<std::uint32_t>(total * 8 / seconds);

  const Bytes head = ftyp();
  // The chunk offset is a fixed-width field: the first build gives the length of the second.
  const std::size_t moov_len = moov(sizes, asc, sample_rate, channels, frames, bitrate, 0).size();
  // Skips ftyp, moov and the mdat header: three packets and a 2-byte config give 28 + 564 + 8 =
  // 600.
  const auto offset = static_cast<std::uint32_t>(head.size() + moov_len + 8);
  const Bytes index = moov(sizes, asc, sample_rate, channels, frames, bitrate, offset);

  Out out{std::move(file)};
  out.b.clear();
  out.b.reserve(offset + total);
  out.put(head).put(index).u32(static_cast<std::uint32_t>(8 + total)).put("mdat").put(payload);
  file = std::move(out.b);
}

}  // namespace segment
