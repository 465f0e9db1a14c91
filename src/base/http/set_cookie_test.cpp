/*
 * Checks the cookie parsers against literal header values and dates. Single cases look at fields
 * one by one, while the tables pair an input with the expected result and print the input on
 * failure, so the failing row can be found. Expected instants come from at(), which does not go
 * through the parser under test.
 */
#include "base/http/set_cookie.h"

#include <gtest/gtest.h>

namespace {

using base::http::Cookie;
using base::http::has_cookie_attribute;
using base::http::parse_cookie_date;
using base::http::parse_set_cookie;
using base::http::SameSite;
using namespace std::chrono;

// Builds the instant from calendar fields with chrono's own conversion. It checks nothing, so
// callers must pass dates that exist.
sys_seconds at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_seconds{sys_days{year{y} / month{m} / day{d}}} + hours{hh} + minutes{mm} + seconds{ss};
}

TEST(SetCookie, reads_the_pair_and_the_attributes_in_any_case) {
  // Spaces around the pair, mixed letter case and two unknown attributes, Partitioned and x=y,
  // share one header to show that they do not disturb each other.
  auto c = parse_set_cookie(
      "  sid = a%20b\"c ;secure;HTTPONLY ; Path=/ ; SameSite=lax; max-AGE=60; "
      "Expires=Wed, 21 Oct 2015 07:28:00 GMT; DOMAIN=.Example.COM; Partitioned; x=y");
  // An assertion that stops the test, because the lines below dereference the optional.
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "sid");
  EXPECT_EQ(c->value, "a%20b\"c");  // no percent-decoding, quotes kept
  EXPECT_TRUE(c->secure);
  EXPECT_TRUE(c->http_only);
  EXPECT_EQ(c->path, "/");
  EXPECT_EQ(c->same_site, SameSite::Lax);
  EXPECT_EQ(c->max_age, 60);
  EXPECT_EQ(c->expires, at(2015, 10, 21, 7, 28, 0));
  EXPECT_EQ(c->domain, "example.com");
}

TEST(SetCookie, a_bare_pair_is_a_session_cookie_without_attributes) {
  auto c = parse_set_cookie("a=");
  ASSERT_TRUE(c);
  // Comparing whole cookies also proves that no attribute field was set.
  EXPECT_EQ(*c, (Cookie{.name = "a", .value = ""}));
  // With neither Max-Age nor Expires the result does not depend on the instant given, so the epoch
  // will do.
  EXPECT_EQ(c->expiry(sys_seconds{}), std::nullopt);

  // Covers the split at the first "=" in the pair and in an attribute alike.
  auto eq_in_value = parse_set_cookie("a=b=c;Path=/x=y");
  ASSERT_TRUE(eq_in_value);
  EXPECT_EQ(eq_in_value->value, "b=c");
  EXPECT_EQ(eq_in_value->path, "/x=y");
}

TEST(SetCookie, refuses_values_that_do_not_parse) {
  // The rows fall into three groups: no "=" in the first part, even if a later part has one; a
  // name that is empty after trimming; and control characters. The length 5 is given explicitly
  // because a view made from the bare literal would end at the NUL and read as the valid "a=b".
  const std::string_view refused[] = {
      "",         "novalue",       "novalue; a=b",           "=value",
      "  =value", " \t=v; Secure", "a=b\r\nSet-Cookie: c=d", std::string_view("a=b\0c", 5),
      "a=\x7f",   ";a=b"};
  for (auto text : refused) {
    EXPECT_FALSE(parse_set_cookie(text)) << text;
  }
  EXPECT_TRUE(parse_set_cookie("a=b\tc"));  // the tab is no control character to refuse
}

TEST(SetCookie, skips_malformed_attribute_values_and_keeps_the_last_of_a_kind) {
  struct Case {
    std::string_view text;
    Cookie want;
  };
  // Each row names only the fields it expects to be set; the rest keep their defaults and are
  // compared too, so an attribute set by mistake fails the row. "12x" must be dropped whole, not
  // read as 12. An empty Domain keeps the earlier "x.com", whereas an empty Path is stored as "".
  const Case cases[] = {
      {"a=1; Max-Age=12x", {.name = "a", .value = "1"}},
      {"a=1; Max-Age=", {.name = "a", .value = "1"}},
      {"a=1; Max-Age=-", {.name = "a", .value = "1"}},
      {"a=1; Max-Age=+5", {.name = "a", .value = "1"}},
      {"a=1; Max-Age=-5", {.name = "a", .value = "1", .max_age = -5}},
      {"a=1; Max-Age=99999999999999999999999", {.name = "a", .value = "1", .max_age = INT64_MAX}},
      {"a=1; Expires=tomorrow", {.name = "a", .value = "1"}},
      {"a=1; Domain=", {.name = "a", .value = "1"}},
      {"a=1; Domain=x.com; Domain=", {.name = "a", .value = "1", .domain = "x.com"}},
      {"a=1; Path=/a; Path=/b", {.name = "a", .value = "1", .path = "/b"}},
      {"a=1; Path=", {.name = "a", .value = "1", .path = ""}},
      {"a=1; SameSite=Strict; SameSite=bogus",
       {.name = "a", .value = "1", .same_site = SameSite::Strict}},
      {"a=1; SameSite=NONE", {.name = "a", .value = "1", .same_site = SameSite::None}},
      {"a=1; Secure=no; HttpOnly=", {.name = "a", .value = "1", .secure = true, .http_only = true}},
      {"a=1; Securely; Http-Only", {.name = "a", .value = "1"}},
      {"a=1;;; ;", {.name = "a", .value = "1"}},
  };
  for (const auto& c : cases) {
    auto got = parse_set_cookie(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(SetCookie, max_age_wins_over_expires) {
  // Later than the 2015 Expires below, so a result of now plus 30 seconds can only come from
  // Max-Age.
  const auto now = at(2030, 1, 1, 0, 0, 0);
  auto both = parse_set_cookie("a=1; Max-Age=30; Expires=Thu, 01 Jan 2015 00:00:00 GMT");
  EXPECT_EQ(both->expiry(now), now + seconds{30});
  // The reverse case: Expires lies far ahead, yet a Max-Age of 0 ends the cookie.
  auto gone = parse_set_cookie("a=1; Max-Age=0; Expires=Thu, 01 Jan 2099 00:00:00 GMT");
  EXPECT_EQ(gone->expiry(now), sys_seconds{});
  auto only_expires = parse_set_cookie("a=1; Expires=Thu, 01 Jan 2099 00:00:00 GMT");
  EXPECT_EQ(only_expires->expiry(now), at(2099, 1, 1, 0, 0, 0));
  // The largest Max-Age would overflow if added to now, so the result must be the largest instant.
  auto huge = parse_set_cookie("a=1; Max-Age=9223372036854775807");
  EXPECT_EQ(huge->expiry(now), sys_seconds::max());
}

TEST(SetCookie, reads_cookie_dates_in_their_lenient_forms) {
  struct Case {
    std::string_view text;
    std::optional<sys_seconds> want;
  };
  // The rows with 70 and 69 sit on either side of the two-digit year turn, and 1601 and 1600 on
  // either side of the lowest year. In "Jan 2023 12:00:00" the four digits are too long for a day
  // and become the year, so the day is what is missing.
  const Case cases[] = {
      {"Wed, 21 Oct 2015 07:28:00 GMT", at(2015, 10, 21, 7, 28, 0)},
      {"Wednesday, 21-Oct-15 07:28:00 GMT", at(2015, 10, 21, 7, 28, 0)},
      {"Wed Oct 21 07:28:00 2015", at(2015, 10, 21, 7, 28, 0)},
      {"21 october 1999 7:8:9", at(1999, 10, 21, 7, 8, 9)},
      {"Thu, 01-Jan-70 00:00:01 GMT", at(1970, 1, 1, 0, 0, 1)},
      {"Sat, 01-Jan-69 00:00:00 GMT", at(2069, 1, 1, 0, 0, 0)},
      {"29 Feb 2024 12:00:00", at(2024, 2, 29, 12, 0, 0)},
      {"1 Jan 1601 00:00:00", at(1601, 1, 1, 0, 0, 0)},
      {"29 Feb 2023 12:00:00", std::nullopt},  // no such day
      {"31 Apr 2023 12:00:00", std::nullopt},
      {"32 Jan 2023 12:00:00", std::nullopt},
      {"0 Jan 2023 12:00:00", std::nullopt},
      {"1 Jan 1600 00:00:00", std::nullopt},
      {"1 Jan 2023 24:00:00", std::nullopt},
      {"1 Jan 2023 23:60:00", std::nullopt},
      {"1 Jan 2023 23:00:60", std::nullopt},
      {"1 Jan 2023", std::nullopt},            // no time
      {"Jan 2023 12:00:00", std::nullopt},     // no day of month
      {"1 2023 12:00:00", std::nullopt},       // no month
      {"1 Jan 12:00:00", std::nullopt},        // no year
      {"1 Jan 20233 12:00:00", std::nullopt},  // a year of five digits
      {"", std::nullopt},
  };
  // Comparing optionals covers both accepted and refused dates in one check.
  for (const auto& c : cases) EXPECT_EQ(parse_cookie_date(c.text), c.want) << c.text;
}

TEST(SetCookie, finds_an_attribute_by_its_written_name) {
  struct Case {
    std::string_view header;
    bool has_domain;
  };
  // The tab row needs trimming on both sides of the name. The false rows put the word in the pair,
  // in a value or inside a longer name, where a plain text search would find it.
  const Case cases[] = {
      {"a=1; Domain=x.com", true},
      {"a=1; domain", true},
      {"a=1; DOMAIN=", true},  // the reader skips it, the text still has it
      {"a=1;\tDoMaIn\t=x", true},
      {"a=1; Secure; Domain =x; HttpOnly", true},
      {"a=1", false},
      {"domain=1", false},  // the pair is no attribute
      {"a=domain; Path=/domain", false},
      {"a=1; Domains=x", false},
      {"a=1; x=Domain", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(has_cookie_attribute(c.header, "domain"), c.has_domain) << c.header;
}

}  // namespace
