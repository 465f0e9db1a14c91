/*
 * Checks reading, writing and ordering of versions against tables of strings. Valid strings must
 * survive a round trip through parse() and to_string(), and malformed ones must give no value. The
 * ordering tests list versions in ascending order and compare every pair both ways, so the indexes
 * supply the expected result. A new entry must therefore go in at its rank.
 */
#include <vector>

#include <gtest/gtest.h>

#include "base/semver/semver.h"

namespace base::semver {
namespace {

// On a string that does not parse, records a failure and returns 0.0.0, so the test goes on
// without reading an empty optional.
Version v(std::string_view s) {
  auto r = parse(s);
  EXPECT_TRUE(r) << s;
  return r.value_or(Version{});
}

TEST(Semver, reads_valid_versions_and_writes_them_back) {
  // Includes edge cases: 18446744073709551615 is 2^64 - 1, the largest number that fits; "+001"
  // may keep its zeros because build metadata allows them; in "x-y-z.--" only the first dash of
  // the version splits, the rest belong to the identifiers.
  for (const char* s :
       {"0.0.0", "1.0.11", "1.2.3-alpha", "1.2.3-alpha.1", "1.2.3-0.3.7", "1.2.3-x.7.z.92",
        "1.2.3-x-y-z.--", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
        "1.0.0+21AF26D3----117B344092BD", "1.0.0+001", "18446744073709551615.0.0"})
    EXPECT_EQ(v(s).to_string(), s);
  auto p = *parse("1.4.0-beta.2+build.7");
  EXPECT_EQ(p.major, 1u);
  EXPECT_EQ(p.minor, 4u);
  EXPECT_EQ(p.patch, 0u);
  EXPECT_EQ(p.pre, "beta.2");
  EXPECT_EQ(p.build, "build.7");
}

TEST(Semver, refuses_what_is_not_a_semantic_version) {
  for (const char* s : {"",
                        "1",
                        "1.2",
                        "1.2.3.4",
                        "v1.2.3",
                        " 1.2.3",
                        "1.2.3 ",
                        "1.2.3\n",
                        "01.2.3",
                        "1.02.3",
                        "1.2.03",
                        "1.2.3-",
                        "1.2.3+",
                        "1.2.3-a..b",
                        "1.2.3-01",
                        "1.2.3-a.01",
                        "1.2.3+a..b",
                        "1.2.3-a_b",
                        "1.2.3+a+b",
                        "-1.2.3",
                        "1.-2.3",
                        "1.2.-3",
                        "18446744073709551616.0.0",
                        "1..3",
                        "a.b.c",
                        "1.2.3-é"})
    EXPECT_FALSE(parse(s)) << s;
}

TEST(Semver, orders_by_precedence_and_ignores_build_metadata) {
  // The chain of SemVer 2.0.0, item 11, plus number ordering.
  const std::vector<const char*> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                              "1.0.10",      "1.1.0",         "1.9.0",
                                              "1.10.0",      "2.0.0-0",       "2.0.0-1",
                                              "2.0.0-A",     "2.0.0-a",       "2.0.0"};
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      auto expected = i <=> j;
      EXPECT_EQ(compare(v(ascending[i]), v(ascending[j])), expected)
          << ascending[i] << " vs " << ascending[j];
      // No entry has build metadata, so the tie-break must change nothing.
      EXPECT_EQ(compare_with_build(v(ascending[i]), v(ascending[j])), expected);
    }
  EXPECT_TRUE(v("1.0.0+a") == v("1.0.0+b"));
  // Neither is greater: they differ only in build metadata.
  EXPECT_FALSE(v("1.0.1+b") > v("1.0.1"));
  EXPECT_TRUE(v("1.0.12") > v("1.0.11+zzz"));
  EXPECT_TRUE(v("1.0.0-rc.1+x") < v("1.0.0"));
}

TEST(Semver, build_metadata_breaks_ties_when_asked) {
  // No metadata ranks lowest. "1" and "01" have the same value, so the longer one goes above, yet
  // still below "2". "10.a" extends "10", and both stay below "A" because a numeric identifier
  // ranks under an alphanumeric one.
  const std::vector<const char*> ascending = {"1.0.0",   "1.0.0+1",  "1.0.0+01",
                                              "1.0.0+2", "1.0.0+10", "1.0.0+10.a",
                                              "1.0.0+A", "1.0.0+a",  "1.0.0+a.1"};
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      EXPECT_EQ(compare_with_build(v(ascending[i]), v(ascending[j])), i <=> j)
          << ascending[i] << " vs " << ascending[j];
      // Plain precedence must see all of these as the same version.
      EXPECT_EQ(compare(v(ascending[i]), v(ascending[j])), std::weak_ordering::equivalent);
    }
}

}  // namespace
}  // namespace base::semver
