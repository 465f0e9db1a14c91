/*
 * Sends one HTTP request with at most one retry and turns the outcome into either a reply or a
 * single PortalError. send_request drives it: a 429 on the first attempt goes to
 * retry_after_seconds for the length of the wait, and a failure without a rule of its own goes to
 * failure_of, which looks at the JSON body before the status. Nothing is kept between calls; the
 * loop's attempt number decides whether waiting is still allowed.
 */
#include "portal/transport.h"

#include <chrono>

#include "base/json/json.h"

namespace portal {

namespace {

constexpr std::uint64_t kDefaultRetryAfter = 5;
constexpr std::uint64_t kLongestRetryAfter = 60;

}  // namespace

std::optional<std::uint64_t> retry_after_seconds(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    if (!((b >= 0x20 && b <= 0x7E) || b == '\t')) return std::nullopt;
  }
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic wraps without notice. With n =
    // 1844674407370955161 the limit for a next digit 5 is that same number, so it passes; for 6
    // the limit is one lower and the value is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

PortalError failure_of(std::uint16_t status, std::string_view body) {
  auto doc = base::json::parse_strict(body);
  if (doc && doc->is_object()) {
    const auto* error = base::json::find_member(*doc, "error");
    if (error != nullptr && error->is_string())
      if (auto named = named_error(error->get_ref<const std::string&>(), status)) return *named;
  }
  switch (status) {
    case 401: return PortalError::InvalidToken;
    case 426: return PortalError::ShellUpdateRequired;
    case 429: return PortalError::RateLimited;
    default: return PortalError::AppUnavailable;
  }
}

boost::asio::awaitable<std::expected<base::http::Response, PortalError>> send_request(
    const base::http::Client& client, base::rt::Clock& clock, const base::http::Request& request,
    AllowMissing allow_missing) {
  for (int send = 0; send < 2; ++send) {
    // Request copies share the body bytes, so a copy can always be made. A reply whose body
    // breaks still counts by its status, except a success, which is nothing without its body.
    auto reply = co_await client.send(request, base::http::BodyFailure::InReply);
    if (!reply) co_return std::unexpected(PortalError::AppUnavailable);
    const std::uint16_t status = reply->status;
    if (reply->is_success()) {
      if (reply->body_error) co_return std::unexpected(PortalError::AppUnavailable);
      co_return std::move(*reply);
    }
    // The caller reads only the status of these (an unreadable body is an empty one).
    if (allow_missing == AllowMissing::Yes && (status == 404 || status == 503))
      co_return std::move(*reply);
    if (reply->is_redirect()) co_return std::unexpected(PortalError::InvalidRequest);
    // Only the first send may wait. A second 429 falls through to failure_of, which gives
    // RateLimited unless the body names another listed code.
    if (status == 429 && send == 0) {
      const std::uint64_t wait =
          retry_after_seconds(reply->headers.get("Retry-After")).value_or(kDefaultRetryAfter);
      // A longer wait is given up at once, not cut down to the limit: 60 sleeps and sends again,
      // 61 fails without sleeping.
      if (wait > kLongestRetryAfter) co_return std::unexpected(PortalError::RateLimited);
      // "Retry-After: 0" sends again without touching the clock.
      if (wait > 0) co_await clock.sleep(std::chrono::seconds(wait));
      continue;
    }
    co_return std::unexpected(failure_of(status, reply->body));
  }
  co_return std::unexpected(PortalError::RateLimited);  // not reached: send 1 always returns
}

base::http::Request& form(base::http::Request& request,
                          const std::vector<std::pair<std::string, std::string>>& pairs) {
  return request.form(pairs);
}

}  // namespace portal
