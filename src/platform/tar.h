// Unpacking a release archive: a gzip-compressed tar file (ustar, with GNU long names and pax
// path records; GNU incremental folders are read as folders) into an empty folder, refusing
// every member that could reach outside it.
//
//   if (auto ok = platform::unpack_tar_gz(archive_fd, staging); !ok) log(ok.error());
//
// Refused, ending the unpacking: absolute names, names with a ".." component, names and link
// targets holding a NUL or another control byte (from any header field or record), a symbolic link
// whose target is absolute or holds a ".." component, a hard link to anything but an earlier
// member, devices, FIFOs and unknown member kinds, a member written through a symbolic link or
// over an existing entry, a damaged or truncated archive, and more than the limits. Files get
// the mode 0755 when the archive gives them any execute bit, else 0644; folders 0755; owners,
// times and the set-id bits are not kept. Whatever was unpacked before a refusal stays in the
// folder, for the caller to remove.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace platform {

struct UnpackLimits {
  std::uint64_t max_total_bytes = std::uint64_t{2} << 30;  // sum of the members' sizes
  std::uint64_t max_members = 100'000;
};

// Reads the archive from offset 0 of `fd` (the descriptor stays open and is not moved) into the
// folder `destination`, which exists. Gives a one-line reason on refusal.
std::expected<void, std::string> unpack_tar_gz(int fd, const std::filesystem::path& destination,
                                               UnpackLimits limits = {});

}  // namespace platform
