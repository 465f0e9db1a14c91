// Writes a few valid segments into the folder given as the argument: the fuzzer's starting
// corpus, so that it begins inside the box structure rather than at random bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "segment/mp4.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::vector<std::uint8_t> asc = {0x11, 0x90};
  for (std::size_t n : {1, 2, 5, 17}) {
    std::vector<segment::Bytes> packets;
    for (std::size_t i = 0; i < n; ++i)
      packets.emplace_back(3 + i % 4, static_cast<std::uint8_t>(0x21 + i));
    const segment::Bytes file = segment::build_segment_mp4(packets, asc, 48000, 2);
    const std::string path = std::string(argv[1]) + "/segment-" + std::to_string(n) + ".m4a";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  return 0;
}
