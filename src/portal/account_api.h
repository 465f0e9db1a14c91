// The account API requests of the suite launcher besides sign-in and sessions: what is sent
// for the notifications and the organisation summary, and the filter of the notification list.
//
//   auto items = co_await portal.request(notifications_request(org, "fr"), org);  // JSON array
//   auto summary = co_await portal.request(summary_request(org, "fr"), std::nullopt);
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/http/request.h"
#include "base/json/json.h"
#include "base/url/url.h"

namespace portal {

inline constexpr std::size_t kMaxNotifications = 30;

// GET /api/mobile/v1/notifications?organization_id=…&lang=…
base::http::Request notifications_request(std::string_view organization_id, std::string_view lang);
// GET /api/mobile/v1/organization/summary?organization_id=…&lang=…
base::http::Request summary_request(std::string_view organization_id, std::string_view lang);

// The notifications of a reply: for status 200 only, the members of body.items whose
// organization_id is the given organisation and whose app, title and created_at are strings,
// each reduced to {"app", "created_at", "title"}, at most 30, in order. Anything else: [].
// The account service's assistant page: with a question that is not only white space, the
// path "/new" and the query q=<the trimmed question, at most 6000 characters>, form-encoded;
// otherwise the account service's base address with the path "/".
base::url::Url question_url(std::optional<std::string_view> question);

base::json::Json notification_items(std::uint16_t status, const base::json::Json& body,
                                    std::string_view organization_id);

}  // namespace portal
