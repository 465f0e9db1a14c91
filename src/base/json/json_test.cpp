/*
 * Checks strict parsing, typed member access and the two writers against literal JSON texts.
 * Parsing tests look at the kind of error or at the parsed tree; access tests parse one document
 * and query it for values at and just past each limit; the writer tests build values in code,
 * compare exact output and parse the pretty form back. The tests share no state, only the helper
 * that reduces a refused text to its error kind.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/json/json.h"

namespace base::json {
namespace {

// A text that is wrongly accepted is already recorded as a failure by the expectation inside, so
// the Syntax returned then is only a filler that lets the loop in the calling test go on.
JsonErrorKind kind_of(std::string_view text) {
  auto r = parse_strict(text);
  EXPECT_FALSE(r) << text;
  return r ? JsonErrorKind::Syntax : r.error().kind;
}

TEST(ParseStrict, refuses_a_duplicate_member_at_any_depth) {
  for (const char* text :
       {R"({"a":1,"a":2})", R"({"a":1,"b":{"c":1,"c":1}})", R"([{"x":null},{"y":1,"y":1}])",
        R"({"a":{},"a":{}})", R"({"k":1, "k" :1})", R"({"a":1,"\u0061":2})"}) {
    auto r = parse_strict(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, JsonErrorKind::DuplicateMember) << text;
  }
  // The same name in different objects is fine.
  EXPECT_TRUE(parse_strict(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})"));
}

TEST(ParseStrict, finds_a_duplicate_in_a_large_object) {
  std::string text = "{";
  // The text keeps its trailing comma: the valid document cuts it off before closing the brace,
  // while the duplicate one uses it to append a second "k150" after 200 distinct names.
  for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  auto ok = parse_strict(text.substr(0, text.size() - 1) + "}");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 200u);
  auto dup = parse_strict(text + "\"k150\":0}");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, JsonErrorKind::DuplicateMember);
  EXPECT_NE(dup.error().message.find("k150"), std::string::npos);
}

TEST(ParseStrict, refuses_what_is_not_exactly_one_value) {
  // The last two texts are a lone high surrogate written as an escape and a raw tab inside a
  // string, which JSON allows only in escaped form.
  for (const char* text : {"", " ", "{} {}", "{}x", "[1,]", "{\"a\":1,}", "'a'", "tru", "01", "[1] // c",
                           "/* c */ 1", "NaN", "{\"a\" 1}", "\"\\ud800\"", "\"\t\""})
    EXPECT_EQ(kind_of(text), JsonErrorKind::Syntax) << text;
  // The three bytes are a UTF-8 byte order mark; the {} after them would be accepted alone.
  EXPECT_EQ(kind_of("\xEF\xBB\xBF{}"), JsonErrorKind::Syntax);
  EXPECT_EQ(kind_of("\"\xC3\x28\""), JsonErrorKind::Syntax);      // ill-formed UTF-8 in a string
  EXPECT_EQ(kind_of("\"\xED\xA0\x80\""), JsonErrorKind::Syntax);  // encoded surrogate
  EXPECT_TRUE(parse_strict(" \n\t{\"a\" : [ 1 , 2 ] }\r\n "));
  // Two surrogate escapes that form a pair are one code point, unlike the lone one refused above.
  EXPECT_TRUE(parse_strict("\"\\ud83d\\ude00\""));
}

TEST(ParseStrict, limits_the_nesting_depth) {
  // With a limit of 128, 128 nested arrays pass and 129 fail. Both texts are properly closed, so
  // depth is the only reason to refuse the second.
  std::string ok(kMaxDepth, '['), deep(kMaxDepth + 1, '[');
  ok += std::string(kMaxDepth, ']');
  deep += std::string(kMaxDepth + 1, ']');
  EXPECT_TRUE(parse_strict(ok));
  EXPECT_EQ(kind_of(deep), JsonErrorKind::TooDeep);
  // Far deeper input must fail cleanly too.
  EXPECT_EQ(kind_of(std::string(100'000, '[')), JsonErrorKind::TooDeep);
}

TEST(ParseStrict, keeps_member_order_and_number_kinds) {
  // The value of "big" is 2^64-1, the largest that fits 64 bits unsigned; "huge" is one more and
  // therefore becomes floating point.
  auto r =
      parse_strict(R"({"z":1,"a":-1,"m":1.0,"big":18446744073709551615,"huge":18446744073709551616})");
  ASSERT_TRUE(r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "big", "huge"}));
  EXPECT_TRUE((*r)["z"].is_number_unsigned());
  // In nlohmann-json this is true for signed and unsigned integers alike; is_number_unsigned is
  // the narrower test.
  EXPECT_TRUE((*r)["a"].is_number_integer());
  EXPECT_TRUE((*r)["m"].is_number_float());
  EXPECT_EQ(*get_uint64(*r, "big"), 18446744073709551615u);
  EXPECT_TRUE((*r)["huge"].is_number_float());
}

TEST(TypedAccess, integers_are_width_checked_and_never_taken_from_floats) {
  // Values sit on the edges: 4294967295 is 2^32-1, the uint32 maximum, and "i64over" is 2^63, one
  // past the int64 maximum yet still a valid uint64.
  auto doc = *parse_strict(R"({"u32max":4294967295,"u32over":4294967296,"neg":-1,"one_float":1.0,
      "exp":1e2,"i64min":-9223372036854775808,"i64over":9223372036854775808,"huge":18446744073709551616,
      "text":"5","flag":true})");
  EXPECT_EQ(*get_integer<std::uint32_t>(doc, "u32max"), 4294967295u);
  EXPECT_EQ(get_integer<std::uint32_t>(doc, "u32over").error().kind, JsonErrorKind::OutOfRange);
  // For an unsigned width as_integer first goes through as_uint64, which already refuses -1, so
  // the error kind is the same as for get_uint64 itself.
  EXPECT_EQ(get_integer<std::uint32_t>(doc, "neg").error().kind, JsonErrorKind::OutOfRange);
  EXPECT_EQ(get_uint64(doc, "neg").error().kind, JsonErrorKind::OutOfRange);
  EXPECT_EQ(*get_integer<std::int8_t>(doc, "neg"), -1);
  EXPECT_EQ(*get_int64(doc, "i64min"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(get_int64(doc, "i64over").error().kind, JsonErrorKind::OutOfRange);
  // "huge" is 2^64 and was stored as floating point when parsed, so it fails by type and not by
  // range, just like 1.0 and 1e2.
  for (const char* k : {"one_float", "exp", "huge", "text", "flag"}) {
    EXPECT_EQ(get_int64(doc, k).error().kind, JsonErrorKind::WrongType) << k;
    EXPECT_EQ(get_uint64(doc, k).error().kind, JsonErrorKind::WrongType) << k;
    EXPECT_EQ(get_integer<std::uint16_t>(doc, k).error().kind, JsonErrorKind::WrongType) << k;
  }
  EXPECT_EQ(*get_double(doc, "neg"), -1.0);
  EXPECT_EQ(*get_double(doc, "exp"), 100.0);
  EXPECT_EQ(get_double(doc, "text").error().kind, JsonErrorKind::WrongType);
}

TEST(TypedAccess, required_and_optional_members) {
  auto doc = *parse_strict(R"({"s":"x","n":null,"b":false,"o":{"k":1},"a":[],"i":3})");
  EXPECT_EQ(*get_string(doc, "s"), "x");
  auto missing = get_string(doc, "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, JsonErrorKind::MissingMember);
  EXPECT_NE(missing.error().message.find("absent"), std::string::npos);
  EXPECT_EQ(get_string(doc, "n").error().kind, JsonErrorKind::WrongType);  // null is not absent here
  EXPECT_EQ(*get_bool(doc, "b"), false);
  // The first star opens the expected, which holds a pointer to the member; the arrow then follows
  // that pointer.
  EXPECT_EQ((*get_object(doc, "o"))->size(), 1u);
  EXPECT_EQ(get_object(doc, "a").error().kind, JsonErrorKind::WrongType);
  EXPECT_TRUE((*get_array(doc, "a"))->empty());
  // A container that is not an object is a type error for the required getters, not a missing
  // member.
  EXPECT_EQ(get_string(Json::array(), "s").error().kind, JsonErrorKind::WrongType);

  EXPECT_EQ(*get_optional_string(doc, "s"), "x");
  // The star opens the expected, so what is compared is the optional inside: null and absent are
  // both successes without a value.
  EXPECT_EQ(*get_optional_string(doc, "n"), std::nullopt);
  EXPECT_EQ(*get_optional_string(doc, "absent"), std::nullopt);
  EXPECT_EQ(get_optional_string(doc, "b").error().kind, JsonErrorKind::WrongType);
  EXPECT_EQ(*get_optional_integer<std::uint8_t>(doc, "i"), 3);
  EXPECT_EQ(*get_optional_integer<std::uint8_t>(doc, "n"), std::nullopt);
  // Here a null pointer stands for none, with no optional around it.
  EXPECT_EQ(*get_optional_object(doc, "n"), nullptr);
  EXPECT_NE(*get_optional_object(doc, "o"), nullptr);
  EXPECT_FALSE(get_optional_object(doc, "a"));
  EXPECT_EQ(*get_optional_bool(doc, "b"), false);
}

TEST(Writers, pretty_form_in_insertion_order) {
  Json j = Json::object();
  j["version"] = 1;
  j["title"] = "Réunion \"hebdo\"\n\x01 — ok";
  j["segments"] = Json::array();
  // nlohmann-json turns a braced list into an object when each element is a pair starting with a
  // string; the list on the next line does not fit that and becomes an array.
  j["consent"] = {{"mode", "all"}, {"at", nullptr}};
  j["list"] = {1, true};
  j["empty"] = Json::object();
  EXPECT_EQ(dump_pretty(j),
            "{\n"
            "  \"version\": 1,\n"
            "  \"title\": \"Réunion \\\"hebdo\\\"\\n\\u0001 — ok\",\n"
            "  \"segments\": [],\n"
            "  \"consent\": {\n"
            "    \"mode\": \"all\",\n"
            "    \"at\": null\n"
            "  },\n"
            "  \"list\": [\n"
            "    1,\n"
            "    true\n"
            "  ],\n"
            "  \"empty\": {}\n"
            "}");
  EXPECT_EQ(dump_compact(j),
            "{\"version\":1,\"title\":\"Réunion \\\"hebdo\\\"\\n\\u0001 — ok\",\"segments\":[],"
            "\"consent\":{\"mode\":\"all\",\"at\":null},\"list\":[1,true],\"empty\":{}}");
  // What is written reads back the same.
  EXPECT_EQ(*parse_strict(dump_pretty(j)), j);
}

TEST(Writers, ill_formed_utf8_does_not_throw) {
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xFF escape. The single bad byte comes out as the three bytes of U+FFFD.
  Json j = std::string(
      "a\xFF"
      "b");
  EXPECT_EQ(dump_compact(j),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

}  // namespace
}  // namespace base::json
