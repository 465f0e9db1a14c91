// The home screen's requests for the active organisation: its summary, its notifications and
// the saving of the widget layout.

#include "portal/account_api.h"
#include "suite/dispatcher.h"

namespace suite {

namespace {

using base::json::Json;

// The codes that end or block the suite sign-in; every other failure answers the default.
bool ends_sign_in(portal::PortalError error) {
  return error == portal::PortalError::SignedOut || error == portal::PortalError::InstallationRevoked ||
         error == portal::PortalError::ShellUpdateRequired;
}

// Copies the member out of the reply. A missing one becomes null, so the answer has the key either
// way.
Json member_or_null(const Json& reply, std::string_view key) {
  const Json* member = base::json::find_member(reply, key);
  return member ? *member : Json(nullptr);
}

}  // namespace

// Must agree with the branches of home_request: its last branch takes whatever is neither
// "summary" nor "notifications" as a layout to save.
bool is_home_request(std::string_view action) {
  return action == "summary" || action == "notifications" || action == "home_layout";
}

// The launcher, the action's text and the value are held by reference, so they must live until the
// awaitable has finished.
boost::asio::awaitable<HomeAnswer> home_request(Launcher& launcher, std::string_view action,
                                                const std::optional<std::string>& value) {
  // Copied once, so that the request and the answer name the same organisation across the waits.
  const std::string org = launcher.active_org;
  Json fallback = Json::object();
  fallback["active"] = org;
  if (action == "home_layout")
    fallback["saved"] = false;
  else
    fallback["items"] = Json::array();
  // Sorted here because the early exits return it as it is, for example {"active":"o1","items":[]}
  // for notifications.
  fallback = with_sorted_keys(fallback);

  if (launcher.update_required || !launcher.in_workspace() || !launcher.portal) co_return fallback;
  portal::Portal& client = *launcher.portal;
  // For "home_layout" the same value holds the JSON document instead, and lang is not used.
  const std::string lang = value.value_or("fr");

  Json out = Json::object();
  out["active"] = org;
  if (action == "summary") {
    auto reply = co_await client.request(portal::summary_request(org, lang), std::nullopt);
    if (!reply) {
      // Only these failures reach the caller as an error; a passing one looks like an empty
      // answer.
      if (ends_sign_in(reply.error()))
        co_return std::unexpected(std::string(portal::code(reply.error())));
      co_return fallback;
    }
    out["attention"] = member_or_null(*reply, "attention");
    out["home"] = member_or_null(*reply, "home");
  } else if (action == "notifications") {
    auto reply = co_await client.request(portal::notifications_request(org, lang), org);
    if (!reply) {
      if (ends_sign_in(reply.error()))
        co_return std::unexpected(std::string(portal::code(reply.error())));
      co_return fallback;
    }
    out["items"] = std::move(*reply);
  } else {
    auto parsed = base::json::parse_strict(value.value_or(""));
    if (!parsed) co_return fallback;
    const Json* layout = base::json::find_member(*parsed, "layout");
    // Without a "layout" array nothing is sent and the answer keeps "saved" false.
    if (layout == nullptr || !layout->is_array()) co_return fallback;
    // Only the array goes out; other members of the document are dropped.
    auto reply = co_await client.put_home_layout(org, *layout);
    if (!reply) {
      if (ends_sign_in(reply.error()))
        co_return std::unexpected(std::string(portal::code(reply.error())));
      co_return fallback;
    }
    out["saved"] = true;
  }
  co_return with_sorted_keys(out);
}

}  // namespace suite
