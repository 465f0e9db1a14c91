// The user's Downloads folder, where product views' downloads go.
#pragma once

#include <expected>
#include <filesystem>

#include "shell/error.h"

namespace shell {

// The desktop's Downloads folder (the XDG user directory), or "Downloads" in the home folder
// where the desktop names none; created (with its parents) when missing. no_data_dir when
// neither is an absolute path or the folder cannot be made. Any thread.
std::expected<std::filesystem::path, ShellError> downloads_folder();

}  // namespace shell
