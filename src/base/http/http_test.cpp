/*
 * Checks the header list and the request builder in memory, without sending anything. The cases
 * cover name matching, sensitivity, the pairing of a body with its Content-Type, and the
 * independence of copied requests.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/http/headers.h"
#include "base/http/request.h"

namespace base::http {
namespace {

TEST(Headers, keeps_every_value_in_order_and_matches_names_without_case) {
  Headers h;
  h.append("Set-Cookie", "a=1");
  h.append("Content-Type", "text/plain");
  h.append("set-cookie", "b=2");
  EXPECT_EQ(h.get_all("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(h.get("content-type"), "text/plain");
  h.set("SET-COOKIE", "c=3");
  EXPECT_EQ(h.get_all("Set-Cookie"), (std::vector<std::string>{"c=3"}));
  // `set` dropped both cookies and appended one, so it now follows Content-Type and carries the
  // new spelling.
  EXPECT_EQ(h.entries().back().name, "SET-COOKIE");
  EXPECT_EQ(h.remove("set-cookie"), 1u);
  EXPECT_FALSE(h.contains("Set-Cookie"));
}

TEST(Headers, marks_credentials_sensitive) {
  Headers h;
  h.append("X-Api-Key", "k", Sensitive::Yes);
  h.append("X-Trace", "t");
  EXPECT_TRUE(h.is_sensitive("x-api-key"));
  EXPECT_FALSE(h.is_sensitive("X-Trace"));
  // None of these names was appended to `h`, so the result rests on the name alone.
  for (auto name : {"Authorization", "proxy-authorization", "Cookie", "set-cookie"})
    EXPECT_TRUE(h.is_sensitive(name)) << name;
}

TEST(Request, authorization_helpers_set_one_sensitive_field) {
  auto r = Request::get("https://h/");
  r.bearer("tok");
  // Replaces the bearer field instead of adding a second Authorization.
  r.basic("Aladdin", "open sesame");
  EXPECT_EQ(r.headers().get_all("Authorization"),
            (std::vector<std::string>{"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}));
  EXPECT_TRUE(r.headers().entries().back().sensitive);
}

TEST(Request, bodies_set_their_content_type) {
  auto r = Request::post("https://h/");
  r.form({{"grant_type", "refresh_token"}, {"q", "a b&c"}});
  EXPECT_EQ(r.body_kind(), BodyKind::Form);
  // The space becomes `+`, and `&` becomes `%26` because a bare one would start another field.
  EXPECT_EQ(r.body(), "grant_type=refresh_token&q=a+b%26c");
  EXPECT_EQ(r.headers().get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(r.headers().is_sensitive("Content-Type"));

  nlohmann::ordered_json j;
  j["z"] = 1;
  // A lone 0xFF byte is never valid UTF-8; the expected body holds U+FFFD, three bytes, in its
  // place.
  j["a"] = "\xff";
  r.json(j);
  EXPECT_EQ(r.body(), "{\"z\":1,\"a\":\"\xEF\xBF\xBD\"}");  // key order kept, bad UTF-8 replaced
  EXPECT_EQ(r.headers().get_all("Content-Type"), (std::vector<std::string>{"application/json"}));

  // The explicit length keeps the leading NUL, where a plain literal would give an empty string.
  r.raw(std::string("\0\x01", 2), "audio/mp4");
  EXPECT_EQ(r.body().size(), 2u);
  EXPECT_EQ(r.headers().get("Content-Type"), "audio/mp4");
  // An empty content type also removes the `audio/mp4` left by the previous call.
  r.raw("x", "");
  EXPECT_FALSE(r.headers().contains("Content-Type"));
}

TEST(Request, copies_are_independent) {
  auto original = Request::put("https://h/a");
  original.raw("segment", "audio/mp4").set_timeout(std::chrono::seconds(4));
  // Copied after the time-out is set, so the copy inherits 4 s, compared below as 4000 ms.
  auto copy = original;
  copy.bearer("t").raw("other", "text/plain").set_url("https://h/b");
  EXPECT_EQ(original.body(), "segment");
  EXPECT_EQ(original.url(), "https://h/a");
  EXPECT_FALSE(original.headers().contains("Authorization"));
  EXPECT_EQ(copy.timeout(), std::chrono::milliseconds(4000));
  EXPECT_EQ(copy.body(), "other");
}

}  // namespace
}  // namespace base::http
