/*
 * Checks the form encoder, parser and lookup, and the percent encoder and decoder, by comparing
 * their results with exact expected values. The tests share no state and can run in any order.
 * Several cases pin down ill-formed input: broken escapes stay as text, while bytes that are not
 * UTF-8 turn into U+FFFD in the form functions but pass through the percent decoder unchanged.
 */
#include "base/url/form.h"

#include <gtest/gtest.h>

#include "base/url/percent.h"

namespace {

using base::url::FormPairs;

TEST(Form, the_serializer_keeps_only_alphanumerics_and_four_marks) {
  std::string printable;
  // The bound stops the loop at 0x7F, so a signed char does not have to step past its largest
  // value.
  for (char c = 0x20; c < 0x7F; ++c) printable += c;
  EXPECT_EQ(base::url::form_urlencode_component(printable),
            "+%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40"
            "ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D%7E");
  EXPECT_EQ(base::url::form_urlencode_component("é\t\x7f"), "%C3%A9%09%7F");
  // Ill-formed UTF-8 is written as U+FFFD.
  EXPECT_EQ(base::url::form_urlencode_component("a\xFF"), "a%EF%BF%BD");
}

TEST(Form, pairs_are_joined_in_order) {
  EXPECT_EQ(base::url::form_urlencode({}), "");
  // One pair with an empty name and value still writes its "=", which keeps it distinct from the
  // empty list above.
  EXPECT_EQ(base::url::form_urlencode({{"", ""}}), "=");
  EXPECT_EQ(base::url::form_urlencode(
                {{"grant_type", "refresh_token"}, {"refresh_token", "a+b/c="}, {"grant_type", "x y"}}),
            "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3D&grant_type=x+y");
}

TEST(Form, the_parser_decodes_as_the_url_standard_says) {
  // Empty pieces between "&" signs are skipped, but "=b" is a pair with an empty name. Only the
  // first "=" splits a piece, so "a=b=c" gives the value "b=c".
  const std::pair<const char*, FormPairs> cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a", {{"a", ""}}},
      {"&&a=&=b&", {{"a", ""}, {"", "b"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"+%20+=%2B", {{"   ", "+"}}},
      {"%zz%4%=%41", {{"%zz%4%", "A"}}},
      {"%C3%A9=%E2%82", {{"é", "\xEF\xBF\xBD"}}},
      {"%FF%C3", {{"\xEF\xBF\xBD\xEF\xBF\xBD", ""}}},
      {"é=日本", {{"é", "日本"}}},
      {"?a=1", {{"?a", "1"}}},
      {"%00=%0a", {{std::string("\0", 1), "\n"}}},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(base::url::form_parse(input), expected) << input;
}

TEST(Form, lookup_gives_the_first_pair_with_the_decoded_name) {
  EXPECT_EQ(base::url::form_lookup("state=s1&code=c%2B1&code=c2", "code"), "c+1");
  EXPECT_EQ(base::url::form_lookup("%63ode=x+y", "code"), "x y");
  // A name without "=" is present with an empty value, which differs from nullopt for a missing
  // name.
  EXPECT_EQ(base::url::form_lookup("error", "error"), "");
  EXPECT_EQ(base::url::form_lookup("Code=1&codes=2", "code"), std::nullopt);
  EXPECT_EQ(base::url::form_lookup("", "code"), std::nullopt);
}

TEST(Percent, encodes_with_each_set_and_decodes_only_well_formed_escapes) {
  using base::url::EncodeSet;
  // Neighbouring sets differ on characters in this text: "'" is escaped by SpecialQuery and
  // FormUrlencoded alone, and "`" by Fragment but not by Query.
  const std::string_view text = "a b\"#<>`'?{}/:;=@[]^|$%&+,!()~é\x01";
  const std::pair<EncodeSet, const char*> cases[] = {
      {EncodeSet::C0Control, "a b\"#<>`'?{}/:;=@[]^|$%&+,!()~%C3%A9%01"},
      {EncodeSet::Fragment, "a%20b%22#%3C%3E%60'?{}/:;=@[]^|$%&+,!()~%C3%A9%01"},
      {EncodeSet::Query, "a%20b%22%23%3C%3E`'?{}/:;=@[]^|$%&+,!()~%C3%A9%01"},
      {EncodeSet::SpecialQuery, "a%20b%22%23%3C%3E`%27?{}/:;=@[]^|$%&+,!()~%C3%A9%01"},
      {EncodeSet::Path, "a%20b%22%23%3C%3E%60'%3F%7B%7D/:;=@[]^|$%&+,!()~%C3%A9%01"},
      {EncodeSet::Userinfo,
       "a%20b%22%23%3C%3E%60'%3F%7B%7D%2F%3A%3B%3D%40%5B%5D%5E%7C$%&+,!()~%C3%A9%01"},
      {EncodeSet::Component,
       "a%20b%22%23%3C%3E%60'%3F%7B%7D%2F%3A%3B%3D%40%5B%5D%5E%7C%24%25%26%2B%2C!()~%C3%A9%01"},
      {EncodeSet::FormUrlencoded,
       "a%20b%22%23%3C%3E%60%27%3F%7B%7D%2F%3A%3B%3D%40%5B%5D%5E%7C%24%25%26%2B%2C%21%28%29%7E"
       "%C3%A9%01"},
  };
  for (const auto& [set, expected] : cases)
    EXPECT_EQ(base::url::percent_encode(text, set), expected) << static_cast<int>(set);

  // "+" stays as it is, because reading it as a space belongs to form decoding.
  EXPECT_EQ(base::url::percent_decode("%41%4a%zz%4%%C3%A9+"), "AJ%zz%4%é+");
  EXPECT_EQ(base::url::percent_decode("%FF%00"), std::string("\xFF\0", 2));
}

}  // namespace
