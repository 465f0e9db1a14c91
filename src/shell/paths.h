// The user's standard folders, as the desktop defines them (XDG base directories).
#pragma once

#include <expected>
#include <filesystem>

#include "shell/error.h"

namespace shell {

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share); no_data_dir when it cannot be
// determined (no home folder, or a relative path).
std::expected<std::filesystem::path, ShellError> user_data_dir();

// The user's Downloads folder; no_data_dir when the desktop names none.
std::expected<std::filesystem::path, ShellError> downloads_dir();

// The application shell's own data folder: the user data folder joined with the application's
// identifier ("com.morvelin.desktop"). Not created here.
std::expected<std::filesystem::path, ShellError> app_data_dir();

}  // namespace shell
