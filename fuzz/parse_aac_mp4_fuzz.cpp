// libFuzzer target for the segment checker: no input may make it read outside the data,
// crash or hang, and whatever it accepts must describe samples that lie inside the file.
#include <cstddef>
#include <cstdint>

#include "segment/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const segment::check::Data bytes(data, size);
  if (const auto track = segment::check::parse_aac_mp4(bytes)) {
    if (track->sample_offsets.size() != track->sample_count || track->sample_count == 0)
      __builtin_trap();
    if (track->sample_count > 4000 || track->sample_bytes > size) __builtin_trap();
    if (track->audio_specific_config.empty() || track->timescale == 0) __builtin_trap();
    for (std::uint64_t offset : track->sample_offsets) {
      if (offset >= size) __builtin_trap();
    }
  }
  // The descriptor reader on its own, over the whole input and over a shifted range.
  (void)segment::check::parse_es_descriptor(bytes, 0, size);
  if (size > 4) (void)segment::check::parse_es_descriptor(bytes, size / 2, size);
  return 0;
}
