/*
 * Checks the parts of the sign-in that need no browser, network or secret store: verify,
 * Tokens::parse and authorize. The ID token tests start from good_claims, which token packs into
 * three parts, and then spoil one thing at a time, so that a refusal points to a single rule. The
 * other tests compare parsed replies and the finished page address with literal values.
 */
#include "portal/sign_in.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/crypto/base64.h"
#include "base/url/form.h"
#include "base/url/url.h"
#include "config/config.h"

namespace {

using base::json::Json;
using portal::Stronger;

// A fixed time instead of the real clock, so the cases at the edge of the leeway give the same
// result on every run.
constexpr std::int64_t kNow = 1'800'000'000;

// Only the payload matters to most tests. The default header and signature are there because
// verify refuses empty ones; it does not look inside them.
std::string token(const std::string& payload_text, std::string header = "eyJhbGciOiJSUzI1NiJ9",
                  std::string signature = "c2ln") {
  return header + "." + base::crypto::base64url_encode(payload_text) + "." + signature;
}

// Passes verify with nonce "n-1" at kNow. A claim that verify newly requires has to be added here,
// or the tests that expect true will fail.
Json good_claims() {
  return Json{{"iss", std::string(config::ACCOUNT_BASE)},
              {"sub", "user-1"},
              {"aud", "morvelin-mobile"},
              {"nonce", "n-1"},
              {"exp", kNow + 600},
              {"iat", kNow}};
}

TEST(IdToken, each_claim_wrong_in_turn_refuses_the_token) {
  // One claim to replace and the verdict expected; what names the case in a failure message.
  struct Case {
    const char* what;
    std::string claim;
    Json value;  // null: the claim removed
    bool passes;
  };
  const std::string base(config::ACCOUNT_BASE);
  // The time cases sit on both sides of each limit: exp must be above kNow - 120, so -119 passes
  // and -120 does not, while iat may reach kNow + 120 but not + 121.
  const std::vector<Case> cases = {
      {"another issuer", "iss", base + "/", false},
      {"issuer missing", "iss", nullptr, false},
      {"issuer not a string", "iss", 1, false},
      {"another nonce", "nonce", "n-2", false},
      {"nonce missing", "nonce", nullptr, false},
      {"blank subject", "sub", " \t\u3000", false},
      {"subject not a string", "sub", 42, false},
      {"another audience", "aud", "other", false},
      {"audience in an array of one", "aud", Json::array({"morvelin-mobile"}), true},
      {"audience among others without azp", "aud", Json::array({"morvelin-mobile", "other"}), false},
      {"audience array without us", "aud", Json::array({"other"}), false},
      {"empty audience array", "aud", Json::array(), false},
      {"exp now - 119", "exp", kNow - 119, true},
      {"exp now - 120", "exp", kNow - 120, false},
      {"exp a float", "exp", 1.7e9 + 1e6, false},
      {"exp above int64", "exp", std::numeric_limits<std::uint64_t>::max(), false},
      {"exp missing", "exp", nullptr, false},
      {"iat now + 120", "iat", kNow + 120, true},
      {"iat now + 121", "iat", kNow + 121, false},
      {"iat 0", "iat", 0, false},
      {"iat negative", "iat", -5, false},
      {"iat a string", "iat", "1800000000", false},
  };
  // Shows first that the unchanged claims pass; without this a refusal below could have some other
  // cause.
  EXPECT_TRUE(portal::verify(token(good_claims().dump()), "n-1", kNow));
  for (const auto& c : cases) {
    // A fresh copy for each case, so changes do not add up.
    Json claims = good_claims();
    if (c.value.is_null())
      claims.erase(c.claim);
    else
      claims[c.claim] = c.value;
    EXPECT_EQ(portal::verify(token(claims.dump()), "n-1", kNow), c.passes) << c.what;
  }

  // The counterpart of the refused case without azp: several audiences pass once azp names our
  // client, wherever our id stands in the array.
  Json several = good_claims();
  several["aud"] = Json::array({"other", "morvelin-mobile"});
  several["azp"] = "morvelin-mobile";
  EXPECT_TRUE(portal::verify(token(several.dump()), "n-1", kNow));
}

TEST(IdToken, a_malformed_token_is_refused) {
  // The claims are good, so the entries built from part can only fail for their shape or encoding.
  const std::string payload = good_claims().dump();
  const std::string part = base::crypto::base64url_encode(payload);
  // Covers too few and too many parts, an empty header or signature, payloads that do not decode,
  // and decoded text that is not a strict JSON object.
  const std::vector<std::string> bad = {
      "",
      part,
      "h." + part,
      "h." + part + ".s.x",
      "." + part + ".s",
      "h." + part + ".",
      "h." + part + "=.s",                   // padding
      "h." + ("+" + part.substr(1)) + ".s",  // outside the URL alphabet
      token(R"({"iss":"x","iss":"y"})"),     // a member given twice
      token("[1,2]"),
      token("not json"),
  };
  for (const auto& t : bad) EXPECT_FALSE(portal::verify(t, "n-1", kNow)) << t;
  // The limits saturate instead of wrapping.
  Json far = good_claims();
  // With now at the maximum, now + 120 stays at the maximum, so iat just fits; a wrapped sum would
  // be negative and refuse it.
  far["exp"] = std::numeric_limits<std::int64_t>::max();
  far["iat"] = std::numeric_limits<std::int64_t>::max();
  EXPECT_TRUE(portal::verify(token(far.dump()), "n-1", std::numeric_limits<std::int64_t>::max()));
  // With now at the minimum, now - 120 stays at the minimum and exp lies one above it. The refusal
  // comes from iat, still at the maximum and far beyond now + 120.
  far["exp"] = std::numeric_limits<std::int64_t>::min() + 1;
  EXPECT_FALSE(portal::verify(token(far.dump()), "n-1", std::numeric_limits<std::int64_t>::min()));
}

TEST(Tokens, only_a_reply_with_the_required_members_of_their_types_parses) {
  // The null id_token has to count as absent, and the unknown member x must not disturb the parse.
  auto ok = portal::Tokens::parse(
      R"({"access_token":"a","refresh_token":"r","expires_in":60,"id_token":null,"x":[1]})");
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->access_token, "a");
  EXPECT_EQ(ok->expires_in, 60u);
  EXPECT_FALSE(ok->id_token.has_value());
  // A refresh grant's reply may leave the refresh token out.
  for (const char* without : {R"({"access_token":"a","expires_in":60})",
                              R"({"access_token":"a","refresh_token":null,"expires_in":60})"})
    EXPECT_EQ(portal::Tokens::parse(without).value().refresh_token, std::nullopt) << without;
  // Each entry breaks one rule: a required member is missing, a type is wrong, a member is
  // repeated, or the body is no JSON object. For expires_in, -1, 60.0 and "60" are all refused, as
  // only an unsigned integer will do.
  for (const char* bad : {
           R"({"refresh_token":"r","expires_in":60})",
           R"({"access_token":"a","refresh_token":5,"expires_in":60})",
           R"({"access_token":"a","refresh_token":"r"})",
           R"({"access_token":"a","refresh_token":"r","expires_in":-1})",
           R"({"access_token":"a","refresh_token":"r","expires_in":60.0})",
           R"({"access_token":"a","refresh_token":"r","expires_in":"60"})",
           R"({"access_token":1,"refresh_token":"r","expires_in":60})",
           R"({"access_token":"a","refresh_token":"r","expires_in":60,"id_token":5})",
           R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_in":60})",
           "",
           "null",
           "<html>",
       })
    EXPECT_FALSE(portal::Tokens::parse(bad).has_value()) << bad;
}

TEST(Authorize, the_page_carries_the_pairs_in_order_and_the_second_factor_last) {
  auto url = base::url::Url::parse(portal::authorize("http://127.0.0.1:4711/mobile/callback", "st", "no",
                                                     "ch", Stronger::No))
                 .value();
  // Parsing the address again shows that the path and query joined to the base still form a valid
  // URL with the same origin.
  EXPECT_EQ(url.origin(), std::string(config::ACCOUNT_BASE));
  EXPECT_EQ(url.pathname(), "/api/auth/oauth2/authorize");
  const base::url::FormPairs expected = {
      {"response_type", "code"},
      {"client_id", "morvelin-mobile"},
      {"redirect_uri", "http://127.0.0.1:4711/mobile/callback"},
      {"scope", "openid profile email offline_access morvelin:mobile"},
      {"resource", std::string(config::ACCOUNT_BASE) + "/mobile"},
      {"code_challenge", "ch"},
      {"code_challenge_method", "S256"},
      {"state", "st"},
      {"nonce", "no"},
  };
  // Compares the decoded pairs as a list, so a changed order fails as well as a changed value.
  EXPECT_EQ(base::url::form_parse(url.query().value()), expected);
  EXPECT_TRUE(url.query()->ends_with("&nonce=no"));

  auto stronger =
      portal::authorize("http://127.0.0.1:1/mobile/callback", "st", "no", "ch", Stronger::Yes);
  // Looks at the raw text, because decoding would hide the escaping: a colon becomes %3A and, in
  // the scope below, a space becomes a plus sign.
  EXPECT_TRUE(stronger.ends_with("&nonce=no&acr_values=urn%3Amorvelin%3A2fa")) << stronger;
  EXPECT_NE(stronger.find("scope=openid+profile+email+offline_access+morvelin%3Amobile"),
            std::string::npos);
}

}  // namespace
