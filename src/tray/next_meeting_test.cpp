/*
 * Checks how a reply becomes a meeting and a menu line, and how the request address is built. JSON
 * text goes through parse() into parse_next_meeting(). The fixture's test then formats the result
 * with NextMeeting::line(), which depends on the process's time zone, while the table test
 * compares titles only.
 */
#include "tray/next_meeting.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace tray {
namespace {

using base::json::Json;

// The text must be valid JSON, because the parsed document is dereferenced without a check.
std::optional<NextMeeting> parse(std::string_view text) {
  return parse_next_meeting(*base::json::parse_strict(text));
}

struct LocalZone : ::testing::Test {
  // One hour ahead of UTC, no daylight saving.
  void SetUp() override {
    // POSIX zone strings count hours west of UTC as positive, so -1 means one hour east. tzset()
    // makes the C library take up the new value.
    setenv("TZ", "XXX-1", 1);
    tzset();
  }
};

TEST_F(LocalZone, reads_the_meeting_wherever_the_reply_puts_it_in_local_time) {
  // Each form names the instant 13:30 UTC, shown as 14:30 in this zone. A null, string or array
  // wrapper is not an object, so the search falls through to the document itself.
  const char* docs[] = {
      R"({"next_meeting":{"title":"  Point hebdomadaire ","starts_at":"2026-03-02T14:30:00+01:00"}})",
      R"({"meeting":{"title":"  Point hebdomadaire ","starts_at":"2026-03-02T14:30:00+01:00"}})",
      R"({"next_meeting":null,"title":"  Point hebdomadaire ","starts_at":"2026-03-02T13:30:00Z"})",
      R"({"next_meeting":"x","meeting":[],"title":"Point hebdomadaire","start":"2026-03-02T13:30:00Z"})",
  };
  for (const char* doc : docs) {
    auto m = parse(doc);
    ASSERT_TRUE(m) << doc;
    EXPECT_EQ(NextMeeting::line(*m, texts(Locale::Fr)),
              "Prochaine réunion : 14:30 — Point hebdomadaire");
  }
  // A meeting long past is still shown by its time of day.
  auto old = parse(R"({"title":"Ancien","starts_at":"1999-12-31T23:05:00-02:00"})");
  ASSERT_TRUE(old);
  // 23:05 at -02:00 is 01:05 UTC on the next day, hence 02:05 local time.
  EXPECT_EQ(NextMeeting::line(*old, texts(Locale::En)), "Next meeting : 02:05 — Ancien");
}

TEST(NextMeetingParse, cleans_titles_and_skips_only_mistyped_starts) {
  // Closes the object that a title case leaves open, with a valid start so that the title alone
  // decides the outcome.
  const std::string start = R"(,"starts_at":"2026-03-02T14:30:00Z"})";
  // The limit counts characters, not bytes: é takes two bytes in UTF-8, so é and 59 x are 60
  // characters in 61 bytes. A start of the wrong type is passed over, but an unreadable string
  // such as "demain" ends the search even though a valid "start" follows.
  struct Case {
    std::string doc;
    std::optional<std::string> title;  // none: no meeting
  } cases[] = {
      {R"({"title":")" + std::string(80, 'a') + "\"" + start, std::string(60, 'a')},
      {R"({"title":")" + std::string(5000, 'b') + "\"" + start, std::string(60, 'b')},
      {R"({"title":")" + std::string(70, 'e') + "\u00e9\u00e9" + "\"" + start, std::string(60, 'e')},
      {R"({"title":"é)" + std::string(70, 'x') + "\"" + start, "é" + std::string(59, 'x')},
      {R"({"title":"Point\thebdo")" + start, "Pointhebdo"},
      {R"({"title":"\u0007A\u0085B\u009f\u007fC\r\n")" + start, "ABC"},
      {R"({"title":" \u0001 x \u0002 ")" + start, " x "},  // trimmed before the filter only
      {R"({"title":"  \t\u0001\u0002 ")" + start, std::nullopt},
      {R"({"title":"")" + start, std::nullopt},
      {R"({"title":42)" + start, std::nullopt},
      {R"({"title":null)" + start, std::nullopt},
      {R"({"starts_at":"2026-03-02T14:30:00Z"})", std::nullopt},
      {R"({"title":"A","starts_at":1700000000,"start":"2026-03-02T14:30:00Z"})", "A"},
      {R"({"title":"A","starts_at":null,"start_at":true,"scheduled_at":"2026-03-02T14:30:00Z"})", "A"},
      {R"({"title":"A","starts_at":"demain","start":"2026-03-02T14:30:00Z"})", std::nullopt},
      {R"({"title":"A","starts_at":"2026-03-02T14:30:00"})", std::nullopt},  // no offset
      {R"({"title":"A","starts_at":"2026-02-30T14:30:00Z"})", std::nullopt},
      {R"({"title":"A"})", std::nullopt},
      {R"([{"title":"A","starts_at":"2026-03-02T14:30:00Z"}])", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = parse(c.doc);
    if (!c.title) {
      EXPECT_FALSE(m) << c.doc;
      continue;
    }
    // Leaves the test on failure, so an empty result is not dereferenced below.
    ASSERT_TRUE(m) << c.doc;
    EXPECT_EQ(m->title, *c.title) << c.doc;
  }
}

TEST(NextMeetingUrl, replaces_the_path_and_drops_the_query) {
  auto base = *base::url::Url::parse("https://lorvek.suite.test/some/path?x=1#f");
  EXPECT_EQ(next_meeting_url(base), "https://lorvek.suite.test/api/mobile/v1/next-meeting");
}

}  // namespace
}  // namespace tray
