// TLS of the HTTP client: the chain is verified, the name is checked, SNI is sent.
#include <gtest/gtest.h>

#include "base/http/client.h"
#include "support/block_on.h"
#include "support/http_server.h"

namespace {

using base::http::Client;
using base::http::Request;
using base::http::TransportErrorKind;
using test_support::block_on;
using test_support::HttpServer;
using test_support::Reply;

// The route is registered as "/ping" while the request asks for "/ping?x=1", so the reply shows
// that the query plays no part in matching, and the recorded target shows that it still crosses
// the wire.
TEST(HttpTls, reaches_a_trusted_server_under_its_name_with_sni) {
  HttpServer server({.names = {"account.suite.test"}});
  server.route("GET", "/ping", Reply(200, "pong"));
  auto client = Client::create(server.client_options()).value();

  auto reply = block_on(client.send(Request::get(server.url("/ping?x=1"))));
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->body, "pong");
  auto seen = server.requests();
  // Stops the test here on a wrong count, because the lines below index seen[0].
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sni, "account.suite.test");
  EXPECT_EQ(seen[0].header("Host"), "account.suite.test");
  EXPECT_EQ(seen[0].target, "/ping?x=1");
}

// SNI carries DNS names only, so a client that connects to a literal address has none to send and
// must match the certificate against the address itself.
TEST(HttpTls, checks_an_ip_address_against_the_certificate_without_sni) {
  HttpServer server;
  server.route("GET", "/", Reply(204));
  auto client = Client::create(server.client_options()).value();
  auto reply = block_on(client.send(Request::get(server.local_origin() + "/")));
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 204);
  EXPECT_EQ(server.requests().at(0).sni, "");
}

// Every way a peer can fail to prove its name ends in a TLS error and no request.
TEST(HttpTls, refuses_untrusted_or_wrongly_named_certificates) {
  test_support::TestCa stranger("Stranger CA");
  const auto* ours = &test_support::TestCa::shared();
  struct Case {
    const char* what;
    test_support::ServerOptions server;
    const test_support::TestCa* client_trusts;  // besides the system's store
  };
  // A wildcard stands for exactly one label: "*.test" covers "suite.test" but not
  // "account.suite.test", which has two labels before "test".
  std::vector<Case> cases = {
      {"certificate of another authority", {.names = {"account.suite.test"}, .ca = &stranger}, ours},
      {"certificate for another name",
       {.names = {"account.suite.test"},
        .certificate_names = std::vector<std::string>{"other.suite.test"}},
       ours},
      {"wildcard for the parent domain only",
       {.names = {"account.suite.test"}, .certificate_names = std::vector<std::string>{"*.test"}},
       ours},
      {"test authority not trusted by this client", {.names = {"account.suite.test"}}, nullptr},
  };
  for (auto& c : cases) {
    // A fresh server for each case starts the request count at zero, so one case cannot hide or
    // cause a failure in the next.
    HttpServer server(c.server);
    server.route("*", "/", Reply(200));
    auto options = server.client_options();
    // Replaces the authority that client_options() supplied, so that the case alone decides what
    // this client trusts in addition.
    options.extra_ca_pem = c.client_trusts ? c.client_trusts->cert_pem() : "";
    auto client = Client::create(options).value();
    auto reply = block_on(client.send(Request::get(server.url("/"))));
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error().kind, TransportErrorKind::Tls) << c.what << ": " << reply.error().text;
    // The stem matches both "certificate" and "certification", and ties the failure to the
    // certificate rather than to some other TLS fault.
    EXPECT_NE(reply.error().text.find("certificat"), std::string::npos) << reply.error().text;
    EXPECT_EQ(server.request_count(), 0u) << c.what;
  }
}

// The https scheme makes the client begin with a handshake that a plain HTTP peer cannot complete,
// and this must surface as a TLS error.
TEST(HttpTls, refuses_a_plain_http_peer_on_an_https_address) {
  HttpServer plain({.tls = false});
  auto client = Client::create(plain.client_options()).value();
  auto reply = block_on(client.send(Request::get("https://server.test/")));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, TransportErrorKind::Tls) << reply.error().text;
}

// The PEM markers are intact but the body holds no certificate. The error must come from create()
// itself, before a request is made, so the result is kept and not unwrapped with value().
TEST(HttpTls, refuses_an_unreadable_extra_authority) {
  base::http::ClientOptions options;
  options.extra_ca_pem = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  auto client = Client::create(options);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().kind, TransportErrorKind::Tls);
}

}  // namespace
