/*
 * Judges the parsed address rather than the raw text, and returns that same parse's serialisation.
 */
#include "app/open_address.h"

#include "base/url/url.h"

namespace app {

std::optional<std::string> openable_address(std::string_view text) {
  auto url = base::url::Url::parse(text);
  if (!url || url->scheme() != "https" || url->hostname().empty()) return std::nullopt;
  return url->href();
}

}  // namespace app
