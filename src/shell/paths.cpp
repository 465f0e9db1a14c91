/*
 * Asks GLib for the user's folders and passes on only non-empty absolute paths; other answers
 * become a NoDataDir error naming the setting concerned.
 */
#include "shell/paths.h"

#include <glib.h>

#include "config/config.h"

namespace shell {

namespace {

// The null test must come first, since the next one reads a character. A relative value such as
// "data" is refused: it would depend on the working directory.
std::expected<std::filesystem::path, ShellError> absolute_or_error(const char* dir, const char* what) {
  if (dir == nullptr || *dir == '\0')
    return std::unexpected(ShellError{ShellErrorKind::NoDataDir, what});
  std::filesystem::path p(dir);
  if (!p.is_absolute()) return std::unexpected(ShellError{ShellErrorKind::NoDataDir, what});
  return p;
}

}  // namespace

std::expected<std::filesystem::path, ShellError> user_data_dir() {
  return absolute_or_error(g_get_user_data_dir(), "XDG_DATA_HOME");
}

std::expected<std::filesystem::path, ShellError> downloads_dir() {
  return absolute_or_error(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), "Downloads");
}

std::expected<std::filesystem::path, ShellError> app_data_dir() {
  auto base = user_data_dir();
  if (!base) return base;
  return *base / std::string(config::IDENTIFIER);
}

}  // namespace shell
