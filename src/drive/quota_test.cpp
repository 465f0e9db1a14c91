/*
 * Checks the quota reader, the size formatter and the label filler against tables of literal
 * inputs and expected results. Reader cases go through the strict JSON parser first, so they also
 * depend on how it stores large numbers, fractions and exponents. The formatter cases run each
 * byte count through all five locale indexes, and the label cases combine both placeholders with
 * sizes in several languages.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "drive/quota.h"

namespace {

using drive::Quota;

constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
constexpr std::uint8_t Fr = 0, En = 1, It = 2, De = 3, Nl = 4;

// Takes only the members inside the quota object, without braces, and wraps them in a full
// document. A case can therefore leave out "used" or "total" by not writing it.
std::optional<Quota> read(const std::string& quota_members) {
  auto doc = base::json::parse_strict(
      R"({"ocs":{"meta":{"status":"ok"},"data":{"id":"alice","quota":{)" + quota_members + "}}}}");
  EXPECT_TRUE(doc.has_value()) << quota_members;
  return drive::quota(*doc);
}

TEST(Quota, reads_used_and_total_by_the_integer_rules) {
  struct Case {
    std::string members;
    std::optional<Quota> expected;
  };
  const std::optional<Quota> none;
  // 5 GiB is 5368709120, above the 32-bit range, so this case also shows that "quota" is read at
  // 64-bit width.
  const std::string gib5 = std::to_string(5 * GiB);
  const Case cases[] = {
      {R"("used":1610612736,"total":10737418240)", Quota{1610612736, 10737418240}},
      {R"("used":0)", Quota{0, std::nullopt}},
      {R"("used":18446744073709551615,"total":0)", Quota{UINT64_MAX, 0}},
      // A negative total means none, whatever "quota" holds.
      {R"("used":5,"total":-3,"quota":1000)", Quota{5, std::nullopt}},
      {R"("used":5,"quota":)" + gib5, Quota{5, 5 * GiB}},
      {R"("used":5,"quota":-3)", Quota{5, std::nullopt}},
      // A total that is no integer, or does not fit a signed 64-bit value, gives way to "quota".
      {R"("used":5,"total":1.5,"quota":7)", Quota{5, 7}},
      {R"("used":5,"total":1e3,"quota":7)", Quota{5, 7}},
      {R"("used":5,"total":"9","quota":7)", Quota{5, 7}},
      {R"("used":5,"total":9223372036854775808,"quota":7)", Quota{5, 7}},
      {R"("used":5,"total":9223372036854775807)", Quota{5, INT64_MAX}},
      {R"("used":5,"total":9223372036854775808,"quota":9223372036854775808)", Quota{5, std::nullopt}},
      {R"("used":5,"quota":2.0)", Quota{5, std::nullopt}},
      {R"("used":5,"total":null,"quota":null)", Quota{5, std::nullopt}},
      // "used" decides whether there is a quota at all.
      {R"("used":-1,"total":10)", none},
      {R"("used":1.5,"total":10)", none},
      {R"("used":1.0,"total":10)", none},
      {R"("used":1e2,"total":10)", none},
      {R"("used":18446744073709551616,"total":10)", none},
      {R"("used":"12","total":10)", none},
      {R"("total":10)", none},
  };
  // The member text is printed on a mismatch, since the table rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(read(c.members), c.expected) << c.members;
}

TEST(Quota, needs_the_quota_object_at_its_place) {
  // Each text breaks the path at a different point: no "ocs", no "quota", an array where "ocs"
  // should be an object, a number as the quota, an array as the root, and "data" without its
  // parent. With the number 7 the path itself is complete, and the lookup of "used" is what finds
  // nothing.
  for (const char* text :
       {R"({})", R"({"ocs":{"data":{}}})", R"({"ocs":[{"data":{"quota":{"used":1}}}]})",
        R"({"ocs":{"data":{"quota":7}}})", R"([1,2])", R"({"data":{"quota":{"used":1}}})"}) {
    auto doc = base::json::parse_strict(text);
    // ASSERT rather than EXPECT, because the next line dereferences doc.
    ASSERT_TRUE(doc) << text;
    EXPECT_EQ(drive::quota(*doc), std::nullopt) << text;
  }
}

TEST(Size, writes_one_decimal_in_the_five_languages) {
  struct Case {
    std::uint64_t bytes;
    const char* fr;
    const char* en;
    const char* other;  // it, de, nl
  };
  // The rows cover zero, a fraction, ties, unit boundaries and the top of the range. UINT64_MAX
  // becomes 2^64 when converted to double, which is 2^24 TB, hence 16777216.
  const Case cases[] = {
      {0, "0 Ko", "0 KB", "0 KB"},
      {512, "0,5 Ko", "0.5 KB", "0,5 KB"},
      {KiB + 256, "1,2 Ko", "1.2 KB", "1,2 KB"},  // 1.25: the tie goes to the even digit
      {KiB + 768, "1,8 Ko", "1.8 KB", "1,8 KB"},  // 1.75
      {KiB + 512, "1,5 Ko", "1.5 KB", "1,5 KB"},
      {MiB - 1, "1024 Ko", "1024 KB", "1024 KB"},
      {MiB, "1 Mo", "1 MB", "1 MB"},
      {5 * GiB / 2, "2,5 Go", "2.5 GB", "2,5 GB"},
      {10 * GiB, "10 Go", "10 GB", "10 GB"},
      {1ull << 40, "1 To", "1 TB", "1 TB"},
      {1ull << 50, "1024 To", "1024 TB", "1024 TB"},
      {UINT64_MAX, "16777216 To", "16777216 TB", "16777216 TB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drive::size(c.bytes, Fr), c.fr) << c.bytes;
    EXPECT_EQ(drive::size(c.bytes, En), c.en) << c.bytes;
    for (auto locale : {It, De, Nl}) EXPECT_EQ(drive::size(c.bytes, locale), c.other) << c.bytes;
  }
  EXPECT_EQ(drive::size(512, 7), "0,5 Ko");  // an index above 4 is French
}

TEST(QuotaLine, fills_the_labels_of_the_language) {
  const drive::QuotaLabels fr{"{used} utilisés", "{used} utilisés sur {total}"};
  const drive::QuotaLabels en{"{used} used", "{used} used of {total}"};
  const drive::QuotaLabels de{"{used} belegt", "{used} von {total} belegt"};
  // 3 * GiB / 2 is 1610612736 bytes, or 1.5 GB, so the decimal separator shows in the result,
  // while the 10 GB total shows that a whole number loses its decimal.
  const Quota with_total{3 * GiB / 2, 10 * GiB};
  const Quota used_only{3 * GiB / 2, std::nullopt};
  EXPECT_EQ(Quota::line(with_total, Fr, fr), "1,5 Go utilisés sur 10 Go");
  EXPECT_EQ(Quota::line(with_total, En, en), "1.5 GB used of 10 GB");
  EXPECT_EQ(Quota::line(with_total, De, de), "1,5 GB von 10 GB belegt");
  EXPECT_EQ(Quota::line(used_only, De, de), "1,5 GB belegt");
  // A placeholder that occurs twice is filled both times.
  EXPECT_EQ(Quota::line(used_only, Fr, {"{used} / {used}", ""}), "1,5 Go / 1,5 Go");
}

}  // namespace
