// Which addresses the commands hand to the desktop's opener: https addresses with a host, and
// nothing else. The opener starts whatever the desktop registered for an address's scheme, so
// a file, a custom scheme or plain http never reaches it, whatever the address was built from.
//
//   auto address = app::openable_address(url);   // none: answer "browser", open nothing
//   if (address) desktop.open_url(*address);
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app {

// The address in its normalised form (the one the opener then receives, so the scheme checked
// here is the scheme the desktop sees), or none when it is not an https address with a host.
std::optional<std::string> openable_address(std::string_view text);

}  // namespace app
