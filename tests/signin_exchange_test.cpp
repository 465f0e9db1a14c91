// The exchange of an authorization code for the recorder's API token, against a scripted
// Lorvek web application over TLS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auth/sign_in.h"
#include "config/config.h"
#include "support/block_on.h"
#include "support/http_server.h"

namespace {

using auth::AuthError;
using test_support::HttpServer;
using test_support::Reply;

// Every test gets its own scripted server and a client built from that server's options, so routes
// and recorded requests never pass from one test to the next. A test scripts a reply with
// answer(), calls run(), then looks at the result and at what the server recorded.
class Exchange : public ::testing::Test {
 protected:
  // A base that does not parse throws from value(), so a typo in a test fails there and is not
  // mistaken for an AuthError.
  std::expected<auth::Exchanged, AuthError> run(const std::string& base_text) {
    auto base = base::url::Url::parse(base_text).value();
    return test_support::block_on(auth::exchange(client_, base, "the-code", "the-verifier"));
  }
  std::expected<auth::Exchanged, AuthError> run() { return run(server_.origin()); }
  // Scripting the path again replaces the earlier reply, which is what lets one test walk through
  // several replies in a row.
  void answer(Reply reply) { server_.route("POST", "/api/auth/mobile/exchange", std::move(reply)); }

  HttpServer server_{{.names = {"lorvek.suite.test"}}};
  // Must stay declared after server_: members are initialised in declaration order, and this
  // initialiser reads the server's options.
  base::http::Client client_ = base::http::Client::create(server_.client_options()).value();
};

TEST_F(Exchange, posts_code_and_verifier_with_the_client_identification) {
  answer(Reply::json(200, R"({"token":"api-token","user":{"name":"Ana","email":"a@x"},)"
                          R"("organization":{"name":"Org"}})"));
  // The base carries a path, a query and a fragment on purpose; the target expected below shows
  // that only its origin is used.
  auto r = run(server_.origin() + "/some/path?q=1#f");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->token, "api-token");
  EXPECT_EQ(r->account, (auth::AccountInfo{.name = "Ana", .email = "a@x", .organization = "Org"}));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/auth/mobile/exchange");
  EXPECT_EQ(requests[0].header("Morvelin-Client"), config::lorvek_client());
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Compared as text, so the order of the keys and the absence of spaces are part of the
  // expectation.
  EXPECT_EQ(requests[0].body, R"({"code":"the-code","code_verifier":"the-verifier"})");
}

TEST_F(Exchange, maps_each_status_to_its_failure) {
  struct Case {
    std::uint16_t status;
    AuthError error;
  };
  // Only 400, 401, 403 and 404 speak about the code itself. The rest, even the successes 201 and
  // 204, count as an unavailable service, because 200 is the one status that carries an answer.
  const std::vector<Case> cases = {
      {400, AuthError::Rejected},    {401, AuthError::Rejected},    {403, AuthError::Rejected},
      {404, AuthError::Rejected},    {201, AuthError::Unavailable}, {204, AuthError::Unavailable},
      {302, AuthError::Unavailable}, {402, AuthError::Unavailable}, {405, AuthError::Unavailable},
      {429, AuthError::Unavailable}, {500, AuthError::Unavailable}, {503, AuthError::Unavailable},
  };
  for (const auto& c : cases) {
    // A body that would be a valid answer: it must not be read.
    answer(c.status == 302 ? Reply::redirect(302, server_.url("/elsewhere"))
                           : Reply::json(c.status, R"({"token":"t"})"));
    EXPECT_EQ(run(), std::unexpected(c.error)) << c.status;
  }
  // The redirect was not followed, so the code and verifier went nowhere else.
  EXPECT_EQ(server_.requests("GET", "/elsewhere").size(), 0u);
}

TEST_F(Exchange, no_reply_or_an_unreadable_one_is_a_network_failure) {
  answer(Reply::drop());
  EXPECT_EQ(run(), std::unexpected(AuthError::Network));

  Reply broken = Reply::json(200, R"({"token":"t"})");
  // The body has 13 bytes but 500 are announced. Although the JSON received is complete, the reply
  // counts as cut off.
  broken.content_length = 500;
  answer(broken);
  EXPECT_EQ(run(), std::unexpected(AuthError::Network));

  answer(Reply::text(200, "<html>maintenance</html>", "text/html"));
  EXPECT_EQ(run(), std::unexpected(AuthError::Network));

  // Valid JSON without a token is treated as an unreadable reply, not as a refusal of the code.
  answer(Reply::json(200, R"({"user":{"name":"Ana"}})"));
  EXPECT_EQ(run(), std::unexpected(AuthError::Network));

  // Nobody listens on this port.
  auto refused = base::http::Client::create({}).value();
  auto base = base::url::Url::parse("https://127.0.0.1:1").value();
  EXPECT_EQ(test_support::block_on(auth::exchange(refused, base, "c", "v")),
            std::unexpected(AuthError::Network));
}

TEST_F(Exchange, a_refusal_whose_body_breaks_is_mapped_by_its_status) {
  constexpr std::size_t cap = 1024;
  // Replaces the fixture's client by one with a 1024-byte cap, keeping the server's other options
  // so that it can still connect to it.
  client_ = base::http::Client::create([&] {
              auto o = server_.client_options();
              o.max_body_bytes = cap;
              return o;
            }())
                .value();
  enum class Broken { CutOff, OverCap, OverCapChunked };
  struct Case {
    std::uint16_t status;
    AuthError error;
  };
  // The refusals keep the meaning of their status although their body fails; only 200 needs its
  // body, so only there does the failure become Network.
  const Case cases[] = {{401, AuthError::Rejected},
                        {404, AuthError::Rejected},
                        {409, AuthError::Unavailable},
                        {200, AuthError::Network}};
  for (Broken how : {Broken::CutOff, Broken::OverCap, Broken::OverCapChunked}) {
    for (const Case& c : cases) {
      // CutOff makes a 20-byte body, 12 of JSON around 8 letters; the other two make 2060 bytes,
      // well over the cap.
      Reply r = Reply::json(
          c.status, R"({"token":")" + std::string(how == Broken::CutOff ? 8 : 2 * cap, 't') + "\"}");
      // Announces 120 bytes for the 20 that are sent.
      if (how == Broken::CutOff) r.content_length = r.body.size() + 100;
      // Chunked framing announces no total length, so the cap can be met only while the body is
      // being read.
      r.chunked = how == Broken::OverCapChunked;
      answer(r);
      EXPECT_EQ(run(), std::unexpected(c.error)) << c.status << " " << static_cast<int>(how);
    }
  }
}

TEST_F(Exchange, a_token_that_breaks_the_rules_is_rejected) {
  // Inside the raw string the \n is a JSON escape: the decoded token ends with a real newline. The
  // reply is readable, hence Rejected and not Network.
  answer(Reply::json(200, R"({"token":"ends-with-a-newline\n"})"));
  EXPECT_EQ(run(), std::unexpected(AuthError::Rejected));
  answer(Reply::json(200, R"({"token":")" + std::string(513, 't') + R"("})"));
  EXPECT_EQ(run(), std::unexpected(AuthError::Rejected));
}

}  // namespace
