// Talking to the file-storage server: its HTTP client and the guard on every address that the
// server hands out.
//
//   auto client = drive::client(options);                       // nothing: the run sends nothing
//   auto endpoint = drive::drive_url(flow.poll.endpoint, origin);
//   if (!endpoint) return;                                      // http, another origin, a user name
//
// The storage origin is one https origin, fixed at build time (config::STORAGE_BASE), without
// a trailing slash; every request address is that origin followed directly by a path.
#pragma once

#include <optional>
#include <string_view>

#include "base/http/client.h"
#include "base/url/url.h"

namespace drive {

// User agent "Morvelin Desktop (macOS)", https only, 5 s for each whole exchange. Redirects
// are never followed, so a 3xx reaches the caller unchanged.
base::http::ClientOptions client_options();

// A client with `options` (tests add their CA and host mapping), the user agent, https-only
// rule and 5 s limit of client_options() put back on top. Nothing when it cannot be built;
// the reason is dropped.
std::optional<base::http::Client> client(base::http::ClientOptions options = client_options());

// `text` parsed as a WHATWG URL when it is https, its origin is exactly `origin` (another host
// or a port other than 443 is refused) and it carries no user name or password. Path, query and
// fragment are not looked at.
std::optional<base::url::Url> drive_url(std::string_view text, std::string_view origin);

}  // namespace drive
