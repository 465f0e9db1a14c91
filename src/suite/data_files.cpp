/*
 * Reads, replaces and deletes text files by path, folding failures into an empty optional or
 * false.
 */
#include "suite/data_files.h"

#include <system_error>

#include "journal/private_file.h"

namespace suite {

namespace fs = std::filesystem;

std::optional<std::string> read_data_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto bytes = journal::read_whole_file(path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

bool write_data_file(const fs::path& path, std::string_view text) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is left to the write and never has
  // its target's contents removed here.
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    fs::remove_all(path, ec);
    if (ec) return false;
  }
  return journal::write_private_atomic(path, text).has_value();
}

bool remove_data_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return !ec;
}

}  // namespace suite
