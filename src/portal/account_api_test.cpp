/*
 * Checks the notification filter and the query strings of the two request builders on in-memory
 * values; nothing is sent. The filter cases start from a complete entry and spoil one member, the
 * status or the shape of the body. Expected URLs start from config::ACCOUNT_BASE, so they hold for
 * whichever base address is configured.
 */
#include "portal/account_api.h"

#include <gtest/gtest.h>

#include <string>

#include "base/url/url.h"
#include "config/config.h"

namespace {

using base::json::Json;

// `n` goes only into the title, so titles show which entries were kept and in what order. The
// "extra" member must not reach the result.
Json item(std::string org, int n) {
  return Json{{"organization_id", org},
              {"title", "t" + std::to_string(n)},
              {"extra", true},
              {"created_at", "2026-12-01T10:00:00Z"},
              {"app", "notes"}};
}

TEST(NotificationItems, keeps_the_organisations_complete_items_reduced_and_at_most_30) {
  Json items = Json::array();
  items.push_back(item("org-2", 0));  // another organisation
  Json numeric = item("org-1", 0);
  numeric["created_at"] = 1700000000;  // not a string
  items.push_back(numeric);
  Json no_title = item("org-1", 0);
  no_title.erase("title");
  items.push_back(no_title);
  items.push_back("not an object");
  Json numeric_org = item("org-1", 0);
  numeric_org["organization_id"] = 1;
  items.push_back(numeric_org);
  // Five unusable entries stand before these 31 good ones. Only if all five are skipped without
  // counting does t1 land at index 0 and t30 at 29, with t31 cut off.
  for (int n = 1; n <= 31; ++n) items.push_back(item("org-1", n));

  Json list = portal::notification_items(200, Json{{"items", items}}, "org-1");
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list[0].dump(), R"({"app":"notes","created_at":"2026-12-01T10:00:00Z","title":"t1"})");
  EXPECT_EQ(list[29]["title"], "t30");
}

TEST(NotificationItems, anything_but_a_200_with_an_items_array_is_the_empty_list) {
  const Json full = Json{{"items", Json::array({item("org-1", 1)})}};
  // The control: this body does yield an entry under 200, so the empty lists for 404 and 503 come
  // from the status alone.
  EXPECT_EQ(portal::notification_items(200, full, "org-1").size(), 1u);
  EXPECT_EQ(portal::notification_items(404, full, "org-1"), Json::array());
  EXPECT_EQ(portal::notification_items(503, full, "org-1"), Json::array());
  EXPECT_EQ(portal::notification_items(200, Json{{"items", Json::object()}}, "org-1"), Json::array());
  EXPECT_EQ(portal::notification_items(200, Json(), "org-1"), Json::array());
  EXPECT_EQ(portal::notification_items(200, Json::array({item("org-1", 1)}), "org-1"), Json::array());
}

TEST(AccountRequests, carry_the_organisation_and_language_form_encoded) {
  // A raw "&" in the id would start a new parameter, so this input shows that values are encoded.
  auto n = portal::notifications_request("org 1&x", "fr");
  EXPECT_EQ(n.url(), std::string(config::ACCOUNT_BASE) +
                         "/api/mobile/v1/notifications?organization_id=org+1%26x&lang=fr");
  auto s = portal::summary_request("org-1", "de");
  EXPECT_EQ(s.url(), std::string(config::ACCOUNT_BASE) +
                         "/api/mobile/v1/organization/summary?organization_id=org-1&lang=de");
}

}  // namespace
