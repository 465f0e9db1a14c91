// Downloads from product views: accepted only from the product's own https host and never for
// an executable or installer type; the file goes into the user's Downloads folder under a
// cleaned name, made unique with a UUID when that name is taken.
//
//   auto dest = suite::windows::download_destination(product, downloads, uri, suggested);
//   if (!dest) refuse(); else set_destination(*dest);
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "suite/registry.h"

namespace suite::windows {

// Refused extensions, compared without regard to ASCII letter case: executables and installers
// of the other desktops, then those of this one (launchers, self-running archives and
// installers, packages and their repository files; "sh" is in the first row already).
inline constexpr std::array<std::string_view, 21> REFUSED_EXTENSIONS = {
    "dmg", "pkg", "app",  "command", "sh",         "exe",         "msi",
    "bat", "ps1", "scpt", "jar",     "desktop",    "appimage",    "run",
    "bin", "deb", "rpm",  "flatpak", "flatpakref", "flatpakrepo", "snap"};

// Longest cleaned name, in characters.
inline constexpr std::size_t MAX_DOWNLOAD_NAME = 80;

// True when the download may go on: the name is not empty, the product owns the address (https,
// its own host, no port, no user information), and neither the name nor the address's path
// ends in a refused extension once trailing dots and spaces are removed.
bool download_allowed(const registry::Product& product, std::string_view address, std::string_view name);

// The characters of `raw` that are letters or digits in the Unicode sense (alphabetic or
// numeric), spaces, ".", "_" or "-", up to MAX_DOWNLOAD_NAME of them, then without leading and
// trailing dots and spaces. `raw` is UTF-8.
std::string clean_download_name(std::string_view raw);

// The last component of a suggested destination path as UTF-8 text; empty when it has none or
// it is not valid UTF-8.
std::string raw_download_name(const std::filesystem::path& suggested);

// The destination of a download starting at `address` whose engine-suggested path is
// `suggested`, or none when it is refused: `downloads` joined with the cleaned name, or, when
// something exists there already, with a new version-4 UUID, "-" and the cleaned name. The
// address that finally served it (`served_by`, after redirects; empty when the engine does not
// say) must pass download_allowed() as the first one does. Reads the file system once (an
// error counts as a free path).
std::optional<std::filesystem::path> download_destination(const registry::Product& product,
                                                          const std::filesystem::path& downloads,
                                                          std::string_view address,
                                                          const std::filesystem::path& suggested,
                                                          std::string_view served_by = {});

}  // namespace suite::windows
