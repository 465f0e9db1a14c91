/*
 * Picks the Downloads folder and creates it if needed, so a returned path named an existing
 * directory when it was checked.
 */
#include "shell/downloads.h"

#include <system_error>

#include <glib.h>

namespace shell {

std::expected<std::filesystem::path, ShellError> downloads_folder() {
  std::filesystem::path dir;
  if (const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); named && *named)
    dir = named;
  else if (const char* home = g_get_home_dir(); home && *home)
    dir = std::filesystem::path(home) / "Downloads";
  // dir is still empty here when neither the desktop nor the home folder gave a name.
  if (dir.empty() || !dir.is_absolute())
    return std::unexpected(ShellError{ShellErrorKind::NoDataDir, "Downloads"});
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec))
    return std::unexpected(ShellError{ShellErrorKind::NoDataDir, dir.string()});
  return dir;
}

}  // namespace shell
