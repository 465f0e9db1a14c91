// Opening an address with the desktop's own handler for it (the default browser for https),
// as the desktop does for a click on a link: the handler is started directly, never through a
// shell command line.
#pragma once

#include <expected>
#include <string_view>

#include "shell/error.h"

namespace shell {

// Any thread. Fails when the address has no scheme, or no handler could be started for it.
std::expected<void, ShellError> open_url(std::string_view url);

}  // namespace shell
