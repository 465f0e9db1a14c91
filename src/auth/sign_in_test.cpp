/*
 * Checks the parts of the sign-in that need neither browser nor network: the start address and the
 * reading of an exchange reply. Replies are passed as literal JSON text, so the parser, the token
 * rule and the profile cleaning are tested together.
 */
#include "auth/sign_in.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/url/form.h"

namespace {

using auth::AuthError;

// The base has a path and query of its own, to show that both are replaced while the origin stays.
TEST(AuthorizeUrl, carries_the_five_keys_in_order_in_place_of_the_base_query) {
  auto base = base::url::Url::parse("https://lorvek.example.com/ignored?old=1#frag").value();
  auto url = auth::authorize_url(base, "CHALLENGE-_x", "STATE", "http://127.0.0.1:5123/callback");
  EXPECT_EQ(url.origin(), "https://lorvek.example.com");
  EXPECT_EQ(url.pathname(), "/api/auth/mobile/oauth-start");
  EXPECT_EQ(url.query().value(),
            "code_challenge=CHALLENGE-_x&code_challenge_method=S256&state=STATE"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5123%2Fcallback"
            "&deviceName=Morvelin+Lorvek+%28Mac%29");
}

TEST(ExchangeReply, reads_the_token_and_the_cleaned_profile) {
  auto r = auth::read_exchange_reply(
      R"({"token":"tok-1","user":{"name":"Ana\u0007 Lima","email":"ana@example.org","x":1},)"
      R"("organization":{"name":"\u0001\u0002"},"more":true})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->token, "tok-1");
  EXPECT_EQ(r->account.name, "Ana Lima");
  EXPECT_EQ(r->account.email, "ana@example.org");
  EXPECT_EQ(r->account.organization, std::nullopt);  // only control characters

  // 200 characters are cut to the limit of 120, and the reply is still accepted.
  auto long_name =
      auth::read_exchange_reply(R"({"token":"t","user":{"name":")" + std::string(200, 'n') + R"("}})");
  ASSERT_TRUE(long_name.has_value());
  EXPECT_EQ(long_name->account.name, std::string(120, 'n'));

  auto no_user = auth::read_exchange_reply(R"({"token":"t","user":null,"organization":null})");
  ASSERT_TRUE(no_user.has_value());
  EXPECT_EQ(no_user->account, auth::AccountInfo{});
  EXPECT_EQ(auth::read_exchange_reply(R"({"token":"t"})").value().account, auth::AccountInfo{});
}

TEST(ExchangeReply, token_rules_and_shape) {
  struct Case {
    std::string body;
    std::optional<AuthError> error;
  };
  // Inserts the text into the JSON unescaped, so "\\n" in a case reaches the parser as an escape
  // and becomes a line break in the token.
  auto with_token = [](const std::string& t) { return R"({"token":")" + t + R"("})"; };
  // 512 and 513 bytes stand on either side of the size limit. A token that is present but
  // unacceptable gives Rejected; a missing token or a member of the wrong type gives Network.
  const std::vector<Case> cases = {
      {with_token(std::string(512, 'a')), std::nullopt},
      {with_token(" leading-space"), AuthError::Rejected},
      {with_token(std::string(513, 'a')), AuthError::Rejected},
      {with_token(""), AuthError::Rejected},
      {with_token("abc\\n"), AuthError::Rejected},
      {with_token("a\\u00a0b"), AuthError::Rejected},
      {with_token("a\\u3000b"), AuthError::Rejected},
      {with_token("caf\\u00e9-\\u0001"), std::nullopt},  // not white space
      {R"({"user":{"name":"a"}})", AuthError::Network},
      {R"({"token":null})", AuthError::Network},
      {R"({"token":5})", AuthError::Network},
      {R"({"token":"t","user":"ana"})", AuthError::Network},
      {R"({"token":"t","user":{"email":3}})", AuthError::Network},
      {R"({"token":"t","organization":{"name":false}})", AuthError::Network},
      {"<html>", AuthError::Network},
      {"", AuthError::Network},
      {"[]", AuthError::Network},
  };
  for (const auto& c : cases) {
    auto r = auth::read_exchange_reply(c.body);
    if (c.error) {
      EXPECT_EQ(r, std::unexpected(*c.error)) << c.body;
    } else {
      EXPECT_TRUE(r.has_value()) << c.body;
    }
  }
  // The token is used exactly as received.
  EXPECT_EQ(auth::read_exchange_reply(with_token("caf\\u00e9-\\u0001")).value().token,
            "caf\xC3\xA9-\x01");
}

}  // namespace
