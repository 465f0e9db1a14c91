/*
 * Tests RFC 3339 text in both directions and the conversion to local time. Expected instants in
 * the tables come from `at`, which uses only std::chrono arithmetic and so does not depend on the
 * parser under test. The local-time test works by setting TZ, which belongs to the whole process,
 * so its fixture saves the variable first and puts it back afterwards.
 */
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "base/time/local.h"
#include "base/time/rfc3339.h"

namespace base::time {
namespace {

using namespace std::chrono;

// Adds the time of day to midnight UTC of the date. Nothing is range-checked, so callers must pass
// a real date.
UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, std::int64_t ns = 0) {
  return UtcTime{sys_days{year{y} / mo / d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

TEST(Rfc3339, writes_the_fewest_fraction_digits_in_both_suffix_forms) {
  struct Case {
    UtcTime t;
    const char* z;
    const char* offset;
  };
  // Digits come in groups of three, so 100'000 ns is written .000100 with its trailing zeros. The
  // 1969 row lies before the epoch, where the count is negative and rounding toward zero would
  // show the wrong second.
  for (const auto& c : std::vector<Case>{
           {at(2025, 3, 4, 9, 15, 0), "2025-03-04T09:15:00Z", "2025-03-04T09:15:00+00:00"},
           {at(2025, 3, 4, 9, 15, 0, 120'000'000), "2025-03-04T09:15:00.120Z",
            "2025-03-04T09:15:00.120+00:00"},
           {at(2025, 3, 4, 9, 15, 0, 123'456'000), "2025-03-04T09:15:00.123456Z",
            "2025-03-04T09:15:00.123456+00:00"},
           {at(2025, 3, 4, 9, 15, 0, 100'000), "2025-03-04T09:15:00.000100Z",
            "2025-03-04T09:15:00.000100+00:00"},
           {at(2025, 3, 4, 9, 15, 0, 1), "2025-03-04T09:15:00.000000001Z",
            "2025-03-04T09:15:00.000000001+00:00"},
           {at(2025, 3, 4, 9, 15, 0, 999'999'999), "2025-03-04T09:15:00.999999999Z",
            "2025-03-04T09:15:00.999999999+00:00"},
           {at(1969, 12, 31, 23, 59, 59, 500'000'000), "1969-12-31T23:59:59.500Z",
            "1969-12-31T23:59:59.500+00:00"},
           {at(2024, 2, 29, 0, 0, 0), "2024-02-29T00:00:00Z", "2024-02-29T00:00:00+00:00"},
       }) {
    EXPECT_EQ(format_z(c.t), c.z);
    EXPECT_EQ(format_offset(c.t), c.offset);
    // Both forms must read back to the very same instant, so the shortened fraction loses nothing.
    EXPECT_EQ(parse_rfc3339(c.z), c.t) << c.z;
    EXPECT_EQ(parse_rfc3339(c.offset), c.t) << c.offset;
  }
}

TEST(Rfc3339, reads_any_offset_and_fraction_into_utc) {
  struct Case {
    const char* text;
    UtcTime t;
  };
  // The offset can move the date: 00:30 at +01:00 is 23:30 UTC of the day before, and 23:00 at
  // -23:59 is 22:59 UTC of the next day, here also the next year. An offset of -00:00 counts as
  // zero.
  for (const auto& c : std::vector<Case>{
           {"2025-03-04T10:15:00+01:00", at(2025, 3, 4, 9, 15, 0)},
           {"2025-03-04T04:45:00-04:30", at(2025, 3, 4, 9, 15, 0)},
           {"2025-03-04T00:30:00+01:00", at(2025, 3, 3, 23, 30, 0)},
           {"2025-01-01T00:00:00-00:00", at(2025, 1, 1, 0, 0, 0)},
           {"2024-12-31T23:00:00-23:59", at(2025, 1, 1, 22, 59, 0)},
           {"2025-03-04t09:15:00.5z", at(2025, 3, 4, 9, 15, 0, 500'000'000)},
           {"2025-03-04 09:15:00.1+00:00", at(2025, 3, 4, 9, 15, 0, 100'000'000)},
           {"2025-03-04T09:15:00.1234567891234Z", at(2025, 3, 4, 9, 15, 0, 123'456'789)},
           {"2016-12-31T23:59:60Z", at(2016, 12, 31, 23, 59, 59, 999'999'999)},
       })
    EXPECT_EQ(parse_rfc3339(c.text), c.t) << c.text;
}

TEST(Rfc3339, refuses_malformed_or_impossible_text) {
  // The last two rows are well formed and name real dates; they are refused only because 64-bit
  // nanoseconds cannot hold the years 9999 and 1000.
  for (const char* bad : {"",
                          "2025-03-04",
                          "2025-03-04T09:15:00",
                          "2025-03-04T09:15Z",
                          "2025-03-04T09:15:00.Z",
                          "2025-03-04T09:15:00+0100",
                          "2025-03-04T09:15:00+01",
                          "2025-03-04T09:15:00+24:00",
                          "2025-03-04T09:15:00+01:60",
                          "2025-02-29T00:00:00Z",
                          "2025-13-01T00:00:00Z",
                          "2025-00-01T00:00:00Z",
                          "2025-04-31T00:00:00Z",
                          "2025-03-04T24:00:00Z",
                          "2025-03-04T09:60:00Z",
                          "2025-03-04T09:15:61Z",
                          " 2025-03-04T09:15:00Z",
                          "2025-03-04T09:15:00Z ",
                          "2025-03-04T09:15:00Z\n",
                          "2025-3-04T09:15:00Z",
                          "+2025-03-04T09:15:00Z",
                          "2025-03-04X09:15:00Z",
                          "2025-03-04T09:15:00UTC",
                          "9999-12-31T23:59:59Z",
                          "1000-01-01T00:00:00Z"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(Rfc3339, now_round_trips) {
  UtcTime t = now_utc();
  // Equality holds only if the writer keeps every nanosecond digit that the clock delivers.
  EXPECT_EQ(parse_rfc3339(format_z(t)), t);
  // Catches a wrong epoch or unit in the clock reading; it also fails on a machine whose clock is
  // set before 2024.
  EXPECT_GT(t, at(2024, 1, 1, 0, 0, 0));
}

// Restores TZ after each test that uses it, since a zone left behind by setenv would reach later
// tests in the same process.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    // Whether TZ was set is kept apart from its value, because an unset variable has to be
    // restored with unsetenv, not with an empty string.
    had_tz_ = old != nullptr;
    // Copied, because a later setenv may invalidate the pointer that getenv returned.
    if (had_tz_) old_tz_ = old;
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    // Makes the C library take up the restored value now; localtime_r is not required to read TZ
    // by itself.
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LocalTimeTest, converts_to_the_current_zone_and_follows_a_change) {
  // This is 13:30 UTC, the one instant converted under each of the three zones set below.
  UtcTime t = *parse_rfc3339("2025-01-15T14:30:00+01:00");
  // A POSIX rule string needs no zone database. Its sign is reversed: CET-1 is one hour ahead of
  // UTC. Summer time runs from the last Sunday of March to the last Sunday of October, so January
  // has +3600 s and July is two hours ahead.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  EXPECT_EQ(format_local(t, "%H:%M"), "14:30");
  LocalTime l = to_local(t);
  EXPECT_EQ(l.year, 2025);
  EXPECT_EQ(l.month, 1);
  EXPECT_EQ(l.day, 15);
  EXPECT_EQ(l.hour, 14);
  EXPECT_EQ(l.utc_offset_seconds, 3600);
  // Summer time.
  EXPECT_EQ(format_local(*parse_rfc3339("2025-07-01T12:00:00Z"), "%H:%M"), "14:00");
  // No tzset call follows, on purpose of the check: the next conversion has to notice the changed
  // zone by itself.
  setenv("TZ", "UTC0", 1);
  EXPECT_EQ(format_local(t, "%H:%M"), "13:30");
  // The sign is reversed again: 3:30 behind UTC, so 13:30 becomes 10:00 and the offset is -(3 *
  // 3600 + 1800) = -12600. The angle brackets allow a zone name made of a sign and digits.
  setenv("TZ", "<-0330>3:30", 1);
  EXPECT_EQ(format_local(t, "%Y-%m-%d %H:%M"), "2025-01-15 10:00");
  EXPECT_EQ(to_local(t).utc_offset_seconds, -12600);
}

}  // namespace
}  // namespace base::time
