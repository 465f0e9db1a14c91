/*
 * Checks the address guard, the parsing of the two login-flow answers, and the storing, reading
 * and deleting of credentials, with no network and no real credential store. The parsers are fed
 * literal bodies, one table row per rule. The credential tests use a MemoryKeychain that can be
 * told to fail one kind of call for one service, and its item count then shows what a
 * half-finished operation left behind. Each keychain is local to its test, so the tests can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "drive/client.h"
#include "drive/keychain.h"
#include "drive/login.h"
#include "drive/testing.h"

namespace {

// Written as a URL's origin is serialized: lower case, default port left out, no trailing slash.
constexpr const char* kOrigin = "https://drive.example.test";

TEST(DriveUrl, accepts_only_https_addresses_on_the_storage_origin_without_credentials) {
  struct Case {
    const char* text;
    const char* href;  // null: refused
  };
  // The accepted rows pin normalization: scheme and host become lower case, ":443" disappears as
  // the https default, and an empty path becomes "/". Among the refused ones, a host that merely
  // begins with the origin's text and an origin that stands in another host's path show that
  // comparing prefixes or searching the text would not be enough. ":pw@" has an empty user name
  // but still carries a password.
  const Case cases[] = {
      {"https://drive.example.test/login/v2/flow/abc", "https://drive.example.test/login/v2/flow/abc"},
      {"HTTPS://Drive.Example.TEST:443/a?b#c", "https://drive.example.test/a?b#c"},
      {"https://drive.example.test", "https://drive.example.test/"},
      {"http://drive.example.test/login/v2/poll", nullptr},
      {"https://drive.example.test:8443/login", nullptr},
      {"https://other.example.test/login", nullptr},
      {"https://drive.example.test.evil.test/login", nullptr},
      {"https://evil.test/https://drive.example.test/", nullptr},
      {"https://user@drive.example.test/login", nullptr},
      {"https://:pw@drive.example.test/login", nullptr},
      {"wss://drive.example.test/login", nullptr},
      {"/login/v2/poll", nullptr},
      {"", nullptr},
      {"https://drive.example.test%00/x", nullptr},
  };
  for (const auto& c : cases) {
    auto url = drive::drive_url(c.text, kOrigin);
    if (c.href) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(url) << c.text;
      EXPECT_EQ(url->href(), c.href);
    } else {
      EXPECT_FALSE(url) << c.text;
    }
  }
}

TEST(Flow, needs_the_poll_token_endpoint_and_login_as_text) {
  auto flow = drive::read_flow(
      R"({"poll":{"token":"t1","endpoint":"https://d/poll","extra":1},"login":"https://d/flow","x":null})");
  ASSERT_TRUE(flow);
  EXPECT_EQ(flow->poll.token, "t1");
  EXPECT_EQ(flow->poll.endpoint, "https://d/poll");
  EXPECT_EQ(flow->login, "https://d/flow");
  // In order: no "login", a numeric token, a "poll" that is text, no token, "login" given twice,
  // and two bodies that are not JSON. The repeated member makes the whole body unusable instead of
  // letting one of its two values win.
  for (const char* body :
       {R"({"poll":{"token":"t","endpoint":"e"}})", R"({"poll":{"token":1,"endpoint":"e"},"login":"l"})",
        R"({"poll":"x","login":"l"})", R"({"poll":{"endpoint":"e"},"login":"l"})",
        R"({"poll":{"token":"t","endpoint":"e"},"login":"l","login":"m"})", "<html>", ""}) {
    EXPECT_FALSE(drive::read_flow(body)) << body;
  }
}

TEST(PollAnswer, gives_credentials_only_for_the_storage_server_and_two_non_empty_texts) {
  using drive::PollEnd;
  struct Case {
    std::string body;
    std::optional<PollEnd> end;  // none: credentials
  };
  const std::string ok_server = R"("server":"https://drive.example.test")";
  // The two failures must stay distinct because login() polls again after NotJson but ends the
  // flow on Refused. So a document that parses yet has a wrong origin, type or empty text has to
  // give Refused.
  const Case cases[] = {
      {"{" + ok_server + R"(,"loginName":"alice","appPassword":"pw"})", std::nullopt},
      {"not json", PollEnd::NotJson},
      {"", PollEnd::NotJson},
      {R"({"server":"http://drive.example.test","loginName":"alice","appPassword":"pw"})",
       PollEnd::Refused},
      {R"({"server":"https://other.test","loginName":"alice","appPassword":"pw"})", PollEnd::Refused},
      {R"({"server":"https://u@drive.example.test","loginName":"alice","appPassword":"pw"})",
       PollEnd::Refused},
      {R"({"server":["https://drive.example.test"],"loginName":"alice","appPassword":"pw"})",
       PollEnd::Refused},
      {R"({"loginName":"alice","appPassword":"pw"})", PollEnd::Refused},
      {"{" + ok_server + R"(,"loginName":"alice","appPassword":""})", PollEnd::Refused},
      {"{" + ok_server + R"(,"loginName":"","appPassword":"pw"})", PollEnd::Refused},
      {"{" + ok_server + R"(,"loginName":"alice","appPassword":7})", PollEnd::Refused},
      {"{" + ok_server + R"(,"loginName":null,"appPassword":"pw"})", PollEnd::Refused},
      {"{" + ok_server + R"(,"loginName":"alice"})", PollEnd::Refused},
  };
  for (const auto& c : cases) {
    auto got = drive::read_poll_answer(c.body, kOrigin);
    if (!c.end) {
      ASSERT_TRUE(got) << c.body;
      // The extra parentheses keep the preprocessor from splitting the braced list at its comma.
      EXPECT_EQ(*got, (drive::Credentials{"alice", "pw"}));
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error(), *c.end) << c.body;
    }
  }
}

TEST(Credentials, are_stored_password_first_and_read_login_name_first) {
  drive::MemoryKeychain keychain;
  EXPECT_EQ(drive::Credentials::load(keychain).error(), drive::KeychainError::Missing);
  ASSERT_TRUE((drive::Credentials{"alice", "pw-1"}.store(keychain)));
  ASSERT_TRUE((drive::Credentials{"alice", "pw-2"}.store(keychain)));
  // Two items, not four: both stores use the same service and account pairs, so the second
  // replaces the secrets of the first.
  EXPECT_EQ(keychain.size(), 2u);
  EXPECT_EQ(drive::Credentials::load(keychain).value(), (drive::Credentials{"alice", "pw-2"}));

  // A login name whose password item is gone reads as missing.
  ASSERT_TRUE(keychain.remove(drive::kPasswordService, "alice"));
  // The login name's item still exists here; the Missing comes from the second read and is passed
  // on unchanged.
  EXPECT_EQ(drive::Credentials::load(keychain).error(), drive::KeychainError::Missing);
}

TEST(Credentials, a_failed_second_write_takes_the_app_password_back) {
  drive::MemoryKeychain keychain;
  // The password is written first and succeeds, then the login name's write fails; a count of 0
  // proves that store() removed the password again.
  keychain.fail_set(drive::kAccountService);
  EXPECT_EQ((drive::Credentials{"alice", "pw"}.store(keychain)).error(), drive::KeychainError::Failed);
  EXPECT_EQ(keychain.size(), 0u);

  drive::MemoryKeychain refusing;
  // Here the first write fails, so the login name must not be written at all.
  refusing.fail_set(drive::kPasswordService);
  EXPECT_FALSE((drive::Credentials{"alice", "pw"}.store(refusing)));
  EXPECT_EQ(refusing.size(), 0u);

  // A name that the store cannot address exactly is never written.
  drive::MemoryKeychain plain;
  // The explicit length 9 (5 + 1 + 3) keeps the NUL and "bob" in the string; without it the
  // constructor would stop at the NUL and store a valid "alice".
  EXPECT_FALSE((drive::Credentials{std::string("alice\0bob", 9), "pw"}.store(plain)));
  EXPECT_EQ(plain.size(), 0u);
}

TEST(Credentials, a_read_failure_is_not_a_missing_item) {
  drive::MemoryKeychain keychain;
  ASSERT_TRUE((drive::Credentials{"alice", "pw"}.store(keychain)));
  // Only the second read fails. Were it reported as Missing, a link request would take the account
  // for unlinked and start a new login.
  keychain.fail_get(drive::kPasswordService);
  EXPECT_EQ(drive::Credentials::load(keychain).error(), drive::KeychainError::Failed);
}

TEST(Forget, removes_both_items_and_stops_at_the_first_failure) {
  drive::MemoryKeychain keychain;
  EXPECT_TRUE(drive::forget(keychain, "alice"));  // nothing there: done
  ASSERT_TRUE((drive::Credentials{"alice", "pw"}.store(keychain)));
  // The password is removed first, so a failure there keeps the login name, through which a later
  // attempt can still find the password.
  keychain.fail_remove(drive::kPasswordService);
  EXPECT_FALSE(drive::forget(keychain, "alice"));
  EXPECT_EQ(keychain.size(), 2u);  // the login name's item is left alone

  drive::MemoryKeychain other;
  ASSERT_TRUE((drive::Credentials{"alice", "pw"}.store(other)));
  ASSERT_TRUE(drive::forget(other, "alice"));
  EXPECT_EQ(other.size(), 0u);
}

TEST(Credentials, ocs_adds_basic_authorization_and_the_api_header) {
  // The password holds a colon on purpose: the encoded text is "alice:p:w", and Basic
  // authorization splits at the first colon.
  auto request = drive::Credentials{"alice", "p:w"}.ocs(base::http::Request::get("https://d/x"));
  EXPECT_EQ(request.headers().get("Authorization"), "Basic YWxpY2U6cDp3");
  EXPECT_EQ(request.headers().get("OCS-APIRequest"), "true");
}

}  // namespace
