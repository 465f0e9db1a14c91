// Writes one private file and exits, so that a tracer can record exactly the system calls of
// one atomic write.
//
//   journal_syscall_writer TARGET SIZE
//
// The content is SIZE bytes of a fixed pattern. Exits 0 on success, 2 when the write fails.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "journal/private_file.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: journal_syscall_writer TARGET SIZE\n");
    return 64;
  }
  std::vector<std::uint8_t> bytes(std::strtoull(argv[2], nullptr, 10));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  auto written = journal::write_private_atomic(argv[1], bytes);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().message.c_str());
    return 2;
  }
  return 0;
}
