// An independent reader for audio segments: verifies that a file is a complete, non-fragmented
// M4A with exactly one sound track of AAC audio whose sample tables agree with each other and
// whose samples all lie, without overlap, inside the file's media data.
//
// It assumes only the box structure of ISO base media files and the MPEG-4 descriptors, not the
// writer's exact layout. Every read is range-checked against the given bytes; every failure is
// an Mp4AudioError with a short code. Bounded work: at most 4096 boxes per level, 4000 table
// entries and 4000 samples.
//
//   auto track = segment::check::parse_aac_mp4(file);
//   if (!track) log(track.error().text());   // "segment MP4 refusé : sample_out_of_bounds"
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace segment::check {

using Data = std::span<const std::uint8_t>;

// Why a file was refused: one code, such as "missing_moov" or "overlapping_samples".
struct Mp4AudioError {
  std::string code;

  // "segment MP4 refusé : {code}".
  std::string text() const;
  bool operator==(const Mp4AudioError&) const = default;
};

template <typename T>
using Result = std::expected<T, Mp4AudioError>;

// One box found in a byte range; its content is [start + header, end).
struct Bx {
  std::uint64_t start = 0;
  std::uint64_t header = 0;  // 8, or 16 with a 64-bit size
  std::uint64_t end = 0;
  std::array<std::uint8_t, 4> kind{};

  std::uint64_t content() const { return start + header; }
  bool is(std::string_view type) const;
};

// What a successful check found.
struct AacTrack {
  std::vector<std::uint8_t> audio_specific_config;
  std::vector<std::uint64_t> sample_offsets;  // file offset of each sample, in sample order
  std::uint64_t sample_count = 0;
  std::uint64_t duration = 0;      // in media timescale units
  std::uint64_t sample_bytes = 0;  // sum of the sample sizes
  std::uint32_t timescale = 0;
  std::uint32_t sample_rate = 0;  // integer part of the sample entry's 16.16 rate
  std::uint16_t channels = 0;
};

// A descriptor's content range and tag.
struct Descriptor {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint8_t tag = 0;
};

// Checks a whole segment file.
Result<AacTrack> parse_aac_mp4(Data data);

// Reads the ES_Descriptor in [start, end): its object type indication and AudioSpecificConfig.
Result<std::pair<std::uint8_t, std::vector<std::uint8_t>>> parse_es_descriptor(Data data,
                                                                               std::uint64_t start,
                                                                               std::uint64_t end);

// The boxes of [start, end), which must lie inside `data`.
Result<std::vector<Bx>> read_boxes(Data data, std::uint64_t start, std::uint64_t end);
// The boxes inside `box` after `skip` bytes of its content.
Result<std::vector<Bx>> children(Data data, const Bx& box, std::uint64_t skip);
// The first box of `type`, or "missing_" + type.
Result<Bx> required(std::span<const Bx> boxes, std::string_view type);
// Success when [offset, offset + length) lies inside the box's content and the data, else
// "truncated_" + the box's type.
Result<void> ensure(std::uint64_t data_len, const Bx& box, std::uint64_t offset, std::uint64_t length);
// The first "esds", else the first "esds" inside the first "wave"; nothing when neither exists.
Result<std::optional<Bx>> find_esds(Data data, std::span<const Bx> boxes);
// A descriptor with an expandable size of up to four bytes starting at `pos`, ending by `end`.
Result<Descriptor> read_descriptor(Data data, std::uint64_t pos, std::uint64_t end);
// The error with `code`.
Mp4AudioError fail(std::string_view code);

}  // namespace segment::check
