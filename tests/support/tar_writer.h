// Archives written by hand for the tests: ustar headers with what real tools would not write,
// the members' data, and gzip around them.
//
//   test_support::write_gzip(path, test_support::tar_archive({{.name = "./version", .data = "1.2.0\n"}}));
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace test_support {

// One member. `gnu` gives GNU's magic ("ustar  "), whose bytes from 345 on hold times, not a
// name prefix; `at_345` fills those bytes (a POSIX name prefix, or what GNU keeps there).
struct TarMember {
  std::string name;
  char type = '0';
  std::string data = {};
  unsigned mode = 0644;
  std::string link = {};
  bool gnu = false;
  std::string at_345 = {};
};

// Its header block and its data, padded to whole blocks. The name and link are copied byte for
// byte (a NUL or a control byte in them included), cut at their fields' length.
inline std::string tar_member(const TarMember& m) {
  char h[512] = {};
  m.name.copy(h, 100);
  std::snprintf(h + 100, 8, "%07o", m.mode);
  std::snprintf(h + 108, 8, "%07o", 0);
  std::snprintf(h + 116, 8, "%07o", 0);
  std::snprintf(h + 124, 12, "%011zo", m.data.size());
  std::snprintf(h + 136, 12, "%011o", 0);
  std::memset(h + 148, ' ', 8);
  h[156] = m.type;
  m.link.copy(h + 157, 100);
  std::memcpy(h + 257,
              m.gnu ? "ustar  "
                    : "ustar\0"
                      "00",
              8);
  m.at_345.copy(h + 345, 155);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  std::string out(h, 512);
  out += m.data;
  out.append((512 - m.data.size() % 512) % 512, '\0');
  return out;
}

// The members, then the two zero blocks that end an archive.
inline std::string tar_archive(const std::vector<TarMember>& members) {
  std::string out;
  for (const TarMember& m : members) out += tar_member(m);
  out.append(1024, '\0');
  return out;
}

// Writes `bytes` to `path`, gzip-compressed.
inline void write_gzip(const std::filesystem::path& path, const std::string& bytes) {
  gzFile gz = gzopen(path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())),
            static_cast<int>(bytes.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
}

}  // namespace test_support
