/*
 * Checks UUIDs by round trips: fresh random values go to text and back, known texts are read and
 * written in canonical form, and malformed texts must give no value.
 */
#include <set>

#include <gtest/gtest.h>

#include "base/uuid/uuid.h"

namespace base::uuid {
namespace {

TEST(Uuid, v4_sets_version_and_variant_and_is_fresh_each_time) {
  std::set<Uuid> seen;
  for (int i = 0; i < 500; ++i) {
    Uuid u = Uuid::v4();
    EXPECT_EQ(u.version(), 4);
    // The top two bits of byte 8 must be 10, the variant; the other six are random.
    EXPECT_EQ(u.bytes()[8] & 0xC0, 0x80);
    std::string s = u.to_string();
    ASSERT_EQ(s.size(), 36u);
    // Twelve digits and two hyphens come before the version digit, which puts it at index 14.
    EXPECT_EQ(s[14], '4');
    EXPECT_EQ(s.find_first_of("ABCDEF"), std::string::npos);
    EXPECT_EQ(Uuid::parse(s), u);
    seen.insert(u);
  }
  // The set drops duplicates, so a repeated value would leave fewer than 500.
  EXPECT_EQ(seen.size(), 500u);
}

TEST(Uuid, reads_the_four_text_forms_in_either_case) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  for (const char* text :
       {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-BB680E5FE0C8"}) {
    auto u = Uuid::parse(text);
    ASSERT_TRUE(u) << text;
    EXPECT_EQ(u->to_string(), canonical);
    EXPECT_EQ(u->version(), 4);
  }
  EXPECT_EQ(Uuid::parse("c232ab00-9414-11ec-b3c8-9f6bdeced846")->version(), 1);
  EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000")->is_nil());
}

TEST(Uuid, refuses_anything_around_or_inside_the_forms) {
  // Some rows have an accepted length, so only the content check refuses them: the square brackets
  // make 38 characters just as braces do, and the moved hyphen still totals 36.
  for (const char* bad :
       {"", "67e55044-10b1-426f-9247-bb680e5fe0c8\n", " 67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67e55044-10b1-426f-9247-bb680e5fe0c", "67e55044-10b1-426f-9247-bb680e5fe0c8a",
        "67e5504410b1-426f-9247-bb680e5fe0c8-", "67e55044_10b1_426f_9247_bb680e5fe0c8",
        "g7e55044-10b1-426f-9247-bb680e5fe0c8", "{67e5504410b1426f9247bb680e5fe0c8}",
        "[67e55044-10b1-426f-9247-bb680e5fe0c8]", "{67e55044-10b1-426f-9247-bb680e5fe0c8",
        "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8", "urn:uuid:67e5504410b1426f9247bb680e5fe0c8",
        "67e55044-10b1-426f-9247+bb680e5fe0c8", "+7e55044-10b1-426f-9247-bb680e5fe0c8",
        "67e5504410b1426f9247bb680e5fe0c "})
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

}  // namespace
}  // namespace base::uuid
