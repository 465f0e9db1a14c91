// The one send routine of every account-service and product-host exchange, and the form body.
//
//   auto reply = co_await portal::send_request(client, clock, request, AllowMissing::No);
//   if (!reply) return reply.error();          // PortalError: a closed set of codes
//
// A request is sent at most twice: a second time only after a 429 whose Retry-After asks for
// at most 60 s (5 s when it cannot be read). Redirects are never followed; any failure becomes
// one code of the closed table in error.h, so a caller never sees the reply of a failure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http/client.h"
#include "base/rt/clock.h"
#include "portal/error.h"

namespace portal {

// Whether 404 and 503 are handed back as replies for the caller to read (the notifications).
enum class AllowMissing { No, Yes };

// The seconds that a Retry-After value asks for: visible ASCII or tabs only, one optional "+",
// then decimal digits fitting 64 bits. Anything else (an HTTP date, a lone sign, an overflow,
// an empty or missing value) gives nothing.
std::optional<std::uint64_t> retry_after_seconds(std::optional<std::string_view> value);

// The code of a failed reply: the error body's "error" string when the table lists it with its
// condition met, else by status: 401 invalid_token, 426 shell_update_required, 429
// rate_limited, anything else app_unavailable. A body that is not JSON counts as null.
PortalError failure_of(std::uint16_t status, std::string_view body);

// Sends `request` (a copy for each send) and gives the reply of a 2xx status (and of 404 and
// 503 with AllowMissing::Yes). A transport failure, a 2xx reply's body that breaks included,
// is app_unavailable at once, a redirect invalid_request; a first 429 is waited out on `clock`
// and sent again. Any other reply whose body cannot be read counts by its status alone.
boost::asio::awaitable<std::expected<base::http::Response, PortalError>> send_request(
    const base::http::Client& client, base::rt::Clock& clock, const base::http::Request& request,
    AllowMissing allow_missing);

// Sets the body of `request` to the pairs form-urlencoded in their order (WHATWG serializer)
// and Content-Type to "application/x-www-form-urlencoded", a plain header.
base::http::Request& form(base::http::Request& request,
                          const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace portal
