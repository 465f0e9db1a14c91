/*
 * Checks the app-token rules and the ticket identifiers on plain values, with no Portal and no
 * network. Parsing and acceptance are tested apart, because AppToken::parse looks at types and
 * acceptable at values.
 */
#include "portal/tickets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry/registry.h"

namespace {

using portal::AppToken;

// Exactly the shortest length accepted, so shortening it by one byte crosses the limit.
const std::string k43(43, 'a');

TEST(AppTokenRules, only_a_bearer_token_of_the_recordings_scope_and_a_sane_life_passes) {
  struct Case {
    AppToken token;
    bool passes;
  };
  // Rows sit on both sides of each limit: lives of 1 and 3600 pass, 0 and 3601 fail. Adding a
  // space or 0x7F to 42 letters makes 43 bytes, so the length passes and only the byte range can
  // refuse them; they lie just outside 0x21 to 0x7E.
  const std::vector<Case> cases = {
      {{k43, "Bearer", 3600, "lorvek:recordings"}, true},
      {{k43, "Bearer", 1, "lorvek:recordings"}, true},
      {{std::string(42, 'a'), "Bearer", 3600, "lorvek:recordings"}, false},
      {{std::string(42, 'a') + " ", "Bearer", 3600, "lorvek:recordings"}, false},
      {{std::string(42, 'a') + "\x7f", "Bearer", 3600, "lorvek:recordings"}, false},
      {{std::string(42, 'a') + "\xC3\xA9", "Bearer", 3600, "lorvek:recordings"}, false},
      {{k43, "bearer", 3600, "lorvek:recordings"}, false},
      {{k43, "Bearer", 3600, "lorvek:recordings "}, false},
      {{k43, "Bearer", 0, "lorvek:recordings"}, false},
      {{k43, "Bearer", 3601, "lorvek:recordings"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.token.acceptable(), c.passes) << c.token.access_token << " " << c.token.token_type << " "
                                              << c.token.expires_in << " " << c.token.scope;
}

TEST(AppTokenRules, the_reply_needs_its_four_members) {
  // The token "a" and scope "s" would not be acceptable, yet they parse.
  EXPECT_TRUE(
      AppToken::parse(R"({"access_token":"a","token_type":"Bearer","expires_in":5,"scope":"s","x":1})"));
  // Besides missing members, this covers a negative life, which does not fit an unsigned number, a
  // repeated scope, and a body that is an array.
  for (const char* bad : {
           R"({"token_type":"Bearer","expires_in":5,"scope":"s"})",
           R"({"access_token":"a","expires_in":5,"scope":"s"})",
           R"({"access_token":"a","token_type":"Bearer","scope":"s"})",
           R"({"access_token":"a","token_type":"Bearer","expires_in":5})",
           R"({"access_token":"a","token_type":"Bearer","expires_in":-5,"scope":"s"})",
           R"({"access_token":"a","token_type":"Bearer","expires_in":5,"scope":"s","scope":"s"})",
           "",
           "[]",
       })
    EXPECT_FALSE(AppToken::parse(bad)) << bad;
}

TEST(TicketApp, the_companion_entry_asks_under_its_main_product) {
  namespace r = suite::registry;
  // Only the first entry maps to another product; the other two must come back unchanged.
  EXPECT_EQ(portal::ticket_app(r::PRODUCTS[r::EVENTS].id), r::PRODUCTS[r::CONTACTS].id);
  EXPECT_EQ(portal::ticket_app(r::PRODUCTS[r::RECORDER].id), r::PRODUCTS[r::RECORDER].id);
  EXPECT_EQ(portal::ticket_app(r::PRODUCTS[r::NOTES].id), r::PRODUCTS[r::NOTES].id);
}

}  // namespace
