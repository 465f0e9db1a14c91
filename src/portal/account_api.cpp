/*
 * Builds account-service URLs and requests, and filters the notification replies that come back.
 * The free functions do no I/O: a caller hands their request to Portal::request, which itself
 * calls notification_items when it is given an organisation. The two Portal methods do send:
 * config goes through send without a bearer token, put_home_layout through request with one.
 * Callers pass raw text, since query values are form-encoded here.
 */
#include "portal/account_api.h"

#include <string>

#include "base/text/utf8.h"
#include "base/text/whitespace.h"
#include "base/url/form.h"
#include "config/config.h"
#include "portal/portal.h"

namespace portal {

namespace {

constexpr std::string_view kConfigPath = "/api/mobile/v1/config";
constexpr std::string_view kNotificationsPath = "/api/mobile/v1/notifications";
constexpr std::string_view kSummaryPath = "/api/mobile/v1/organization/summary";
constexpr std::string_view kWidgetsPath = "/api/mobile/v1/home/widgets";
constexpr std::size_t kMaxQuestionChars = 6000;

// Adds the "?" itself, so `path` must not carry a query already. An id of "org 1&x" becomes
// organization_id=org+1%26x.
std::string with_query(std::string_view path, const base::url::FormPairs& pairs) {
  return account_url(path) + "?" + base::url::form_urlencode(pairs);
}

}  // namespace

base::http::Request notifications_request(std::string_view organization_id, std::string_view lang) {
  return base::http::Request::get(
      with_query(kNotificationsPath,
                 {{"organization_id", std::string(organization_id)}, {"lang", std::string(lang)}}));
}

base::http::Request summary_request(std::string_view organization_id, std::string_view lang) {
  return base::http::Request::get(with_query(
      kSummaryPath, {{"organization_id", std::string(organization_id)}, {"lang", std::string(lang)}}));
}

base::url::Url question_url(std::optional<std::string_view> question) {
  // A build setting that config::check() has verified at start.
  base::url::Url url = *base::url::Url::parse(config::ACCOUNT_BASE);
  // No question and a question of white space only both end as an empty view, so both open the
  // start page instead of an empty question.
  std::string_view trimmed = question ? base::text::trim(*question) : std::string_view();
  if (trimmed.empty()) {
    url.set_pathname("/");
    return url;
  }
  // The limit counts code points, not bytes, so the cut cannot split a UTF-8 sequence: 6001
  // two-byte letters (12002 bytes) become 6000 letters (12000 bytes).
  std::u32string chars = base::text::decode_utf8_lossy(trimmed);
  if (chars.size() > kMaxQuestionChars) chars.resize(kMaxQuestionChars);
  url.set_pathname("/new");
  url.set_search_params({{"q", base::text::encode_utf8(chars)}});
  return url;
}

base::json::Json notification_items(std::uint16_t status, const base::json::Json& body,
                                    std::string_view organization_id) {
  base::json::Json list = base::json::Json::array();
  // Portal::request passes 404 and 503 replies on to here, and a null body when the reply was not
  // JSON; these all end as the empty list.
  if (status != 200 || !body.is_object()) return list;
  const auto* items = base::json::find_member(body, "items");
  if (items == nullptr || !items->is_array()) return list;
  for (const auto& item : *items) {
    // Counts kept entries, not visited ones, so skipped entries use up no places.
    if (list.size() >= kMaxNotifications) break;
    if (!item.is_object()) continue;
    const auto* org = base::json::find_member(item, "organization_id");
    const auto* app = base::json::find_member(item, "app");
    const auto* title = base::json::find_member(item, "title");
    const auto* created = base::json::find_member(item, "created_at");
    // The type test has to come before get_ref, which needs a string. A numeric id therefore skips
    // one entry and leaves the rest of the list intact.
    if (org == nullptr || !org->is_string() || org->get_ref<const std::string&>() != organization_id)
      continue;
    if (app == nullptr || !app->is_string() || title == nullptr || !title->is_string() ||
        created == nullptr || !created->is_string())
      continue;
    base::json::Json kept = base::json::Json::object();
    kept["app"] = *app;
    kept["created_at"] = *created;
    kept["title"] = *title;
    list.push_back(std::move(kept));
  }
  return list;
}

boost::asio::awaitable<std::expected<base::json::Json, PortalError>> Portal::config() {
  auto reply = co_await send(base::http::Request::get(account_url(kConfigPath)));
  if (!reply) co_return std::unexpected(reply.error());
  auto doc = base::json::parse_strict(reply->body);
  if (!doc) co_return std::unexpected(PortalError::InvalidRequest);
  co_return std::move(*doc);
}

boost::asio::awaitable<std::expected<base::json::Json, PortalError>> Portal::put_home_layout(
    std::string_view organization_id, base::json::Json layout) {
  // The coroutine body first runs when it is awaited, so the text behind organization_id must live
  // until then; here it is copied into the URL.
  auto request = base::http::Request::put(
      with_query(kWidgetsPath, {{"organization_id", std::string(organization_id)}}));
  base::json::Json body = base::json::Json::object();
  body["layout"] = std::move(layout);
  request.json(body);
  // The local variable hides the method of the same name, hence this->.
  co_return co_await this->request(request, std::nullopt);
}

}  // namespace portal
