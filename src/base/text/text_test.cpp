/*
 * Checks the UTF-8 functions, the white-space set with its trimming, and the title cleaning, by
 * tables of cases and by comparison with ICU. The decoder is held against ICU on random bytes and
 * against the encoder on the whole range of scalar values; the trimming and cleaning tables then
 * rely on that same decoder. The tests share no state, so their order does not matter.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text/clean_title.h"
#include "base/text/utf8.h"
#include "base/text/whitespace.h"

namespace base::text {
namespace {

// ICU's reading of the same bytes, with U+FFFD for each maximal ill-formed subpart.
std::u32string icu_decode(std::string_view s) {
  std::u32string out;
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // The macro advances i past the character or the ill-formed subpart it has read, so the loop
    // needs no step of its own.
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

TEST(Utf8, lossy_decoding_replaces_maximal_subparts) {
  struct Case {
    std::string in;
    std::u32string out;
  };
  for (const auto& c : std::vector<Case>{
           {"a\xC3\xA9z", U"a\u00E9z"},
           {"\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u20AC\U0001F600"},
           {"\xE2\x82", U"\uFFFD"},  // truncated: one replacement
           {"\xE2\x82x", U"\uFFFDx"},
           {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong
           {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
           {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
           {"\xF0\x9F\x98", U"\uFFFD"},
           {"\x80\xBF", U"\uFFFD\uFFFD"},
           {"\xFF", U"\uFFFD"},
           {std::string("\0x", 2), std::u32string(U"\0x", 2)},
       }) {
    // Each row also checks the functions against one another: strict decoding must fail exactly
    // when the lossy result holds U+FFFD. That works only while no row contains a well-formed
    // U+FFFD (EF BF BD), which strict decoding accepts.
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
    EXPECT_EQ(count_chars(c.in), c.out.size());
    EXPECT_EQ(decode_utf8(c.in).has_value(), c.out.find(kReplacement) == std::u32string::npos);
    EXPECT_EQ(is_valid_utf8(c.in), decode_utf8(c.in).has_value());
  }
}

TEST(Utf8, agrees_with_icu_on_random_bytes) {
  // The fixed seed gives the same strings at every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  // Bytes biased toward lead and continuation bytes, where the faults are.
  const unsigned char pool[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 11, which takes in the empty string and sequences cut off by the end
    // of the text.
    std::string s(rng() % 12, '\0');
    for (auto& ch : s) ch = static_cast<char>(pool[rng() % sizeof pool]);
    auto ours = decode_utf8_lossy(s);
    ASSERT_EQ(ours, icu_decode(s)) << testing::PrintToString(s);
    // Repairing must not change what is read: a replacement written as EF BF BD decodes to the
    // same single U+FFFD.
    ASSERT_EQ(decode_utf8_lossy(to_utf8_lossy(s)), ours);
    ASSERT_TRUE(is_valid_utf8(to_utf8_lossy(s)));
  }
}

TEST(Utf8, encodes_every_scalar_value_and_reads_it_back) {
  std::u32string all;
  // Surrogates are left out because the encoder writes them as U+FFFD, and the comparison after
  // the round trip would then fail.
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) all.push_back(c);
  std::string bytes = encode_utf8(all);
  EXPECT_TRUE(is_valid_utf8(bytes));
  EXPECT_EQ(decode_utf8(bytes), all);
  EXPECT_EQ(count_chars(bytes), all.size());
  // A lone surrogate and the first value past the range both come out as the three bytes of
  // U+FFFD.
  EXPECT_EQ(encode_utf8(U"\xD800"), "\xEF\xBF\xBD");
  EXPECT_EQ(encode_utf8(std::u32string(1, char32_t{0x110000})), "\xEF\xBF\xBD");
}

TEST(WhiteSpace, is_the_unicode_white_space_property) {
  // Surrogates are included here, since the function accepts any char32_t. ASSERT stops at the
  // first mismatch instead of reporting up to a million.
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    ASSERT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
        << static_cast<std::uint32_t>(c);
}

TEST(WhiteSpace, trims_unicode_white_space_at_both_ends_only) {
  struct Case {
    // `start` and `end` name the side that is trimmed, so `start` still has its trailing white
    // space.
    std::string in, both, start, end;
  };
  for (const auto& c : std::vector<Case>{
           {"  Point hebdo ", "Point hebdo", "Point hebdo ", "  Point hebdo"},
           {"\u3000\u00A0a b\u2029\u0085\t", "a b", "a b\u2029\u0085\t", "\u3000\u00A0a b"},
           {" \n\r\v\f\u1680\u2000\u200A\u202F\u205F\u2028", "", "", ""},
           {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B",
            "\u200Bx\u200B"},                                     // zero width: not white space
           {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // a lone byte 0xA0 is not U+00A0
           {" \xE3\x80", "\xE3\x80", "\xE3\x80", " \xE3\x80"},
           {"\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
           {"", "", "", ""},
       }) {
    EXPECT_EQ(trim(c.in), c.both) << c.in;
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
  }
}

TEST(CleanTitle, drops_control_characters_and_counts_characters_not_bytes) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  // Some literals are split after a hex escape because an escape swallows every hex digit that
  // follows: "\x1Fc" would be one escape, not the byte 1F and the letter c. The explicit length 12
  // keeps the embedded NUL from ending the string.
  for (const auto& c : std::vector<Case>{
           {"Réunion\n d'équipe\t", 300, "Réunion d'équipe"},
           {std::string("a\0b\x1F"
                        "c\x7F"
                        "d\xC2\x80\xC2\x9F"
                        "e",
                        12),
            300, "abcde"},
           {"\xC2\xA0kept\xC2\xA0", 300, "\xC2\xA0kept\xC2\xA0"},  // U+00A0 is not Cc, and no trimming
           {"  spaces stay  ", 300, "  spaces stay  "},
           {"ééééé", 3, "ééé"},
           {"😀😀😀", 2, "😀😀"},
           {"\n\n\nabc", 2, "ab"},  // dropped characters do not count
           {"abc", 0, ""},
           {"a\xFF"
            "b",
            300,
            "a\uFFFD"
            "b"},
           {"\u2028x", 300, "\u2028x"},  // a line separator is Zl, not Cc
       })
    EXPECT_EQ(clean_title(c.in, c.max), c.out) << c.in;
  // The limit is inclusive: 400 letters are cut to exactly 300, not 299.
  EXPECT_EQ(count_chars(clean_title(std::string(400, 'x'), 300)), 300u);
}

}  // namespace
}  // namespace base::text
