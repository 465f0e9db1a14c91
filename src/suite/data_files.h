// The two files of the launcher's data folder: `installation` (the installation id sent with
// every account-service request) and `organization` (the active organisation). Both are
// written with the private atomic write, so a reader sees the old or the new text.
//
//   auto text = suite::read_data_file(dir / suite::INSTALLATION_FILE);  // none: treat as absent
//   if (!suite::write_data_file(dir / suite::ORGANIZATION_FILE, id)) return "local";
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace suite {

inline constexpr std::string_view INSTALLATION_FILE = "installation";
inline constexpr std::string_view ORGANIZATION_FILE = "organization";

// The whole text of the file; none when it is missing, unreadable or not a regular file.
std::optional<std::string> read_data_file(const std::filesystem::path& path);
// Writes the text with the private atomic write; a folder standing where the file belongs is
// removed first. False on any failure.
bool write_data_file(const std::filesystem::path& path, std::string_view text);
// Deletes the file; a missing file counts as deleted. False on any other failure.
bool remove_data_file(const std::filesystem::path& path);

}  // namespace suite
