// The upload client against the fake Lorvek web application: the four requests, their
// headers, redirects, transport failures and the app-token mode.
#include <gtest/gtest.h>

#include "base/crypto/sha256.h"
#include "base/rt/runtime.h"
#include "config/config.h"
#include "support/fake_lorvek.h"
#include "upload/client.h"
#include "upload_support.h"

namespace upload_test {
namespace {

using namespace std::chrono_literals;
using test_support::FakeLorvek;
using test_support::Reply;
using upload::Credential;
using upload::kUploadsPath;
using upload::PutOutcome;
using upload::UploadClient;
using E = upload::UploadError;

// Exercises the upload client over real HTTP exchanges with an in-process fake server, then reads
// the server's request log and the scripted application handle to check what was sent. run blocks
// the test thread until a client coroutine ends. token_client carries one fixed bearer token,
// while app_client asks app_ for its tokens, so a test that replaces app_ has to build its client
// afterwards. Routes set on the server script its replies in place of the fake's normal behaviour.
class UploadClientTest : public ::testing::Test {
 protected:
  // Passes on the callable, not just its awaitable: a coroutine lambda reads its captures through
  // the closure, which must stay alive while it runs. Because the call blocks, callers may capture
  // locals by reference.
  template <class F>
  auto run(F f) {
    return rt_.block_on(std::move(f));
  }

  UploadClient token_client(std::chrono::milliseconds timeout = 10s) {
    return UploadClient::make(lorvek_.base(), "api-token", lorvek_.client_options(timeout)).value();
  }

  UploadClient app_client() {
    auto http = upload::http_client(lorvek_.client_options()).value();
    return UploadClient(Credential{Credential::Recording{{app_, "org-1", "sub-1"}}}, lorvek_.base(),
                        std::move(http));
  }

  // Members are destroyed in reverse order, so the runtime is still there while the fake server
  // shuts down.
  base::rt::Runtime rt_{{.worker_threads = 2}};
  // The bearer tokens the fake accepts. "stale-token" is not among them, which is what produces
  // the refusals in the app-token test.
  FakeLorvek lorvek_{{"api-token", "app-token", "fresh-token"}};
  std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
  RecordingsRoot root_;
};

TEST_F(UploadClientTest, sends_the_four_requests_with_identification_and_token) {
  auto j = root_.record(1);
  // A copy of the record taken under the journal's lock, so no lock is held while requests run.
  const auto snap = snapshot(j);
  auto client = token_client();
  // These 5000 bytes are what is sent, not the 4096-byte segment record(1) wrote to disk:
  // put_segment takes its body and checksum from the caller.
  const std::string bytes = segment_bytes(0, 5000);
  const std::string sha = base::crypto::sha256_hex(bytes);

  // Outcomes are collected as strings and checked after the coroutine, because the ASSERT macros
  // use a plain return, which a coroutine does not allow.
  auto results = run([&]() -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto created = co_await client.create(snap);
    if (!created) co_return std::vector<std::string>{"create: " + created.error().text()};
    const std::string id = created->upload_id;
    auto status = co_await client.status(id);
    out.push_back(status ? "status ok" : status.error().text());
    auto first = co_await client.put_segment(id, 0, as_bytes(bytes), sha);
    out.push_back(first && *first == PutOutcome::Stored ? "stored" : "not stored");
    // The same id in upper case is sent in its lower-case form.
    std::string upper = id;
    // toupper is undefined for negative values, hence the cast through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto again = co_await client.put_segment(upper, 0, as_bytes(bytes), sha);
    out.push_back(again && *again == PutOutcome::Present ? "present" : "not present");
    // The journal holds 60,000 ms for this segment; sending 59,000 shows that the duration comes
    // from the argument.
    auto done = co_await client.finalize(id, 59'000, 1);
    out.push_back(done ? done->web_path : done.error().text());
    co_return out;
  });
  // results[0] exists on both paths: a failed creation returns one string, which is then printed
  // as the reason for the wrong size.
  ASSERT_EQ(results.size(), 4u) << results[0];
  EXPECT_EQ(results[0], "status ok");
  EXPECT_EQ(results[1], "stored");
  EXPECT_EQ(results[2], "present");
  auto up = lorvek_.upload(snap.client_upload_id.to_string()).value();
  EXPECT_EQ(results[3], "/meetings/" + up.recording_id);
  EXPECT_EQ(up.segments.at(0), bytes);
  EXPECT_EQ(up.duration_ms, 59'000u);
  EXPECT_EQ(up.segment_count, 1u);
  EXPECT_TRUE(lorvek_.violations().empty()) << lorvek_.violations().front();

  const auto requests = lorvek_.server().requests();
  // Create, status, two puts and finalize make five; a hidden retry would raise the count.
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Authorization"), "Bearer api-token");
    EXPECT_EQ(r.header("Morvelin-Client"), "lorvek-desktop/1.0.11 (macos)");
    EXPECT_EQ(r.header("User-Agent"), config::lorvek_client());
    EXPECT_EQ(r.header("Accept"), "application/json");
  }
  EXPECT_EQ(requests[0].path, "/api/mobile/v1/recordings/uploads");
  EXPECT_EQ(requests[0].body, up.create_body);
  // Position 0 means the body starts with this field, so its place in the JSON is fixed as well as
  // its value.
  EXPECT_EQ(requests[0].body.find(R"({"client_upload_id":")" + snap.client_upload_id.to_string()), 0u);
  EXPECT_EQ(requests[1].path, "/api/mobile/v1/recordings/uploads/" + up.upload_id);
  EXPECT_EQ(requests[2].path, "/api/mobile/v1/recordings/uploads/" + up.upload_id + "/segments/0");
  // The second put was given the id in upper case, so equal paths prove the conversion to lower
  // case.
  EXPECT_EQ(requests[3].path, requests[2].path);
  EXPECT_EQ(requests[2].header("Morvelin-Content-SHA256"), sha);
  EXPECT_EQ(requests[2].header("Content-Type"), "audio/mp4");
  EXPECT_EQ(requests[4].path, "/api/mobile/v1/recordings/uploads/" + up.upload_id + "/finalize");
  EXPECT_EQ(requests[4].body, R"({"duration_ms":59000,"segment_count":1})");
  EXPECT_EQ(requests[4].header("Content-Type"), "application/json");
}

TEST_F(UploadClientTest, never_follows_a_redirect_and_reads_refusals) {
  auto j = root_.record(1);
  const auto snap = snapshot(j);
  auto client = token_client();
  // The four replies are served in order, one per create call of the loop below.
  lorvek_.server().route(
      "POST", "/api/mobile/v1/recordings/uploads",
      {Reply::redirect(302, lorvek_.server().url("/followed")),
       Reply::json(429, "{}").header("Retry-After", "12"),
       Reply::json(404, R"({"error":"mobile_disabled"})"), Reply::json(201, R"({"upload_id":"x"})")});
  std::vector<std::expected<upload::CreatedUpload, E>> results;
  for (int i = 0; i < 4; ++i) results.push_back(run([&] { return client.create(snap); }));
  EXPECT_EQ(results[0].error(), E(E::Rejected{302, ""}));
  EXPECT_EQ(results[1].error(), E(E::RateLimited{12}));
  // The error code in the body wins over the status here: a 404 without a readable code becomes
  // UploadNotFound, as the broken-body table below shows.
  EXPECT_EQ(results[2].error(), E::denied("mobile_disabled"));
  ASSERT_TRUE(results[3].error().is<E::Network>());  // segment_max_bytes missing
  // Four calls, four requests: neither the redirect nor the 429 made the client send again by
  // itself.
  EXPECT_EQ(lorvek_.server().request_count(), 4u);
  EXPECT_TRUE(lorvek_.server().requests("GET", "/followed").empty());
}

TEST_F(UploadClientTest, transport_failures_are_network_errors_without_the_address) {
  auto j = root_.record(1);
  const auto snap = snapshot(j);
  lorvek_.server().route("POST", "/api/mobile/v1/recordings/uploads", {Reply::hang(), Reply::drop()});
  // The short timeout bounds the hanging first reply; the second pass meets the dropped
  // connection.
  auto client = token_client(300ms);
  for (int i = 0; i < 2; ++i) {
    auto r = run([&] { return client.create(snap); });
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<E::Network>()) << r.error().text();
    EXPECT_TRUE(r.error().is_transient());
    // The pointer is not null here, since the ASSERT above has established the Network case.
    const auto& detail = r.error().get_if<E::Network>()->detail;
    EXPECT_EQ(detail.find("suite.test"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("/api/"), std::string::npos) << detail;
  }
  // An id that is no UUID sends nothing.
  const auto before = lorvek_.server().request_count();
  // Joined to the uploads path, this text would change which resource is addressed. The refusal is
  // local, so the request count stays the same.
  auto bad = run([&] { return client.status("../../admin"); });
  EXPECT_EQ(bad.error(), E::local("identifiant d'upload invalide"));
  EXPECT_EQ(lorvek_.server().request_count(), before);
}

// How a reply's body breaks after a whole header: cut off by the connection's close,
// or larger than the client's cap (with a Content-Length or in chunks).
enum class Broken { CutOff, OverCap, OverCapChunked };
constexpr std::size_t kCap = 1024;

// The JSON is well formed in each case, so only the transfer breaks. CutOff announces 100 bytes
// more than it sends; the other two pad with 2 * 1024 = 2048 characters, twice the cap.
Reply broken_reply(std::uint16_t status, const std::string& error, Broken how) {
  Reply r = Reply::json(status, R"({"error":")" + error + R"(","pad":")" +
                                    std::string(how == Broken::CutOff ? 10 : 2 * kCap, 'x') + "\"}");
  if (how == Broken::CutOff) r.content_length = r.body.size() + 100;
  // A chunked reply announces no total length, so the excess shows only while the body is being
  // read.
  r.chunked = how == Broken::OverCapChunked;
  return r;
}

TEST_F(UploadClientTest, an_error_reply_whose_body_breaks_is_mapped_by_its_status) {
  auto j = root_.record(1);
  const auto snap = snapshot(j);
  auto options = lorvek_.client_options();
  options.max_body_bytes = kCap;
  const auto token = UploadClient::make(lorvek_.base(), "api-token", options).value();
  const UploadClient app(Credential{Credential::Recording{{app_, "org-1", "sub-1"}}}, lorvek_.base(),
                         upload::http_client(options).value());
  // Each body, if it were read, would give another error.
  struct Row {
    std::uint16_t status;
    const char* error;
    const UploadClient* client;
    E want;
  };
  // For example, a readable 404 "mobile_disabled" gives denied("mobile_disabled"), but with the
  // body lost only the status is left and the result is UploadNotFound. The client's mode matters
  // too: 401 is Unauthorized with a fixed token and InvalidToken in app mode.
  const Row rows[] = {
      {401, "mobile_disabled", &token, E::Unauthorized{}},
      {404, "mobile_disabled", &token, E::UploadNotFound{}},
      {409, "segment_conflict", &token, E(E::Rejected{409, ""})},
      {401, "quota_reached", &app, E::InvalidToken{}},
      {403, "installation_revoked", &app, E::denied("rejected")},
  };
  for (Broken how : {Broken::CutOff, Broken::OverCap, Broken::OverCapChunked}) {
    for (const Row& row : rows) {
      // The route must be able to answer twice, because app mode repeats a 401 with a fresh token.
      lorvek_.server().route("POST", kUploadsPath, broken_reply(row.status, row.error, how));
      auto r = run([&] { return row.client->create(snap); });
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), row.want)
          << row.status << " " << static_cast<int>(how) << ": " << r.error().text();
    }
  }

  // A success whose body breaks is a reply that cannot be read, retried as a network failure;
  // a segment's answer is decided by its status alone, its body is never read.
  for (Broken how : {Broken::CutOff, Broken::OverCap}) {
    lorvek_.server().route("POST", kUploadsPath, broken_reply(201, "", how));
    auto created = run([&] { return token.create(snap); });
    ASSERT_FALSE(created);
    ASSERT_TRUE(created.error().is<E::Network>());
    EXPECT_TRUE(created.error().get_if<E::Network>()->detail.starts_with("réponse illisible : "))
        << created.error().text();

    // The scripted route knows no uploads, so a random id will do, but it must be a valid UUID or
    // the client would refuse it before sending.
    const std::string id = base::uuid::Uuid::v4().to_string();
    lorvek_.server().route("PUT", std::string(kUploadsPath) + "/*/segments/*",
                           broken_reply(201, "", how));
    const std::string bytes = segment_bytes(0, 100);
    // "00" is not the checksum of these bytes; the scripted reply does not depend on it.
    auto put = run([&] { return token.put_segment(id, 0, as_bytes(bytes), "00"); });
    ASSERT_TRUE(put) << put.error().text();
    EXPECT_EQ(*put, PutOutcome::Stored);
  }
}

TEST_F(UploadClientTest, the_lorvek_client_sends_nothing_to_a_plain_http_address) {
  test_support::HttpServer plain({.tls = false});
  // Any request would be answered with 200, so a failure has to come from the client itself.
  plain.route("*", "*", Reply(200));
  auto options = upload::http_client_options();
  plain.configure(options);
  // Building the client with an http address succeeds; the refusal comes only when a request is
  // made.
  auto client = UploadClient::make(base::url::Url::parse(plain.local_origin()).value(), "api-token",
                                   std::move(options))
                    .value();
  auto j = root_.record(1);
  const auto snap = snapshot(j);
  auto r = run([&] { return client.create(snap); });
  ASSERT_FALSE(r);
  // Counts connections rather than requests: the client gives up before opening one, so the token
  // never leaves.
  EXPECT_EQ(plain.connections(), 0u);
}

TEST_F(UploadClientTest, app_token_mode_fetches_a_fresh_token_once_after_a_refusal) {
  auto j = root_.record(1);
  const auto snap = snapshot(j);
  auto client = app_client();

  // Refused, then accepted with a fresh token.
  app_->tokens = {std::string("stale-token"), std::string("fresh-token")};
  auto ok = run([&] { return client.create(snap); });
  ASSERT_TRUE(ok) << ok.error().text();
  auto calls = app_->calls();
  // The expected order is token, rejected, token. The flag means "fresh" on a token call and
  // "revoked" on a rejected one, so only the second token request has it set.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].what, "token");
  EXPECT_FALSE(calls[0].flag);
  EXPECT_EQ(calls[1].what, "rejected");
  EXPECT_FALSE(calls[1].flag);
  EXPECT_EQ(calls[2].what, "token");
  EXPECT_TRUE(calls[2].flag);
  EXPECT_EQ(calls[2].organization_id, "org-1");
  auto sent = lorvek_.server().requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer stale-token");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer fresh-token");
  EXPECT_EQ(sent[0].body, sent[1].body);

  // Refused twice: two sends in all, and the token is forgotten after each.
  lorvek_.server().clear_log();
  app_ = std::make_shared<FakeAppHandle>();
  // A lone token repeats, so the request for a fresh one gets the stale one again and the second
  // send is refused too.
  app_->tokens = {std::string("stale-token")};
  auto client2 = app_client();
  // Uses the id from the successful creation above, since a malformed one would be refused without
  // any request.
  auto refused = run([&] { return client2.status(ok->upload_id); });
  EXPECT_EQ(refused.error(), E(E::InvalidToken{}));
  EXPECT_EQ(lorvek_.server().request_count(), 2u);
  calls = app_->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].what, "rejected");
  EXPECT_FALSE(calls[3].flag);
}

TEST_F(UploadClientTest, app_token_mode_maps_its_own_refusals) {
  auto j = root_.record(1);
  const auto snap = snapshot(j);
  const std::string path = "/api/mobile/v1/recordings/uploads";
  struct Row {
    Reply reply;
    E want;
    // Whether the handle must be told that the installation is revoked, as opposed to an ordinary
    // refusal or none.
    bool revoked_reported;
  };
  // Codes such as "nope", and a 500 with an empty body, end as the general "rejected"; the three
  // codes above them keep their own meaning.
  const Row rows[] = {
      {Reply::json(403, R"({"error":"installation_revoked"})"), E::denied("installation_revoked"), true},
      {Reply::json(403, R"({"error":"insufficient_scope"})"), E::denied("insufficient_scope"), false},
      {Reply::json(403, R"({"error":"quota_reached"})"), E::QuotaReached{}, false},
      {Reply::json(400, R"({"error":"nope"})"), E::denied("rejected"), false},
      {Reply::json(500, ""), E::denied("rejected"), false},
  };
  for (const Row& row : rows) {
    // A new handle per row starts with an empty call log, so a revocation reported for the first
    // row cannot count for later ones.
    app_ = std::make_shared<FakeAppHandle>();
    auto client = app_client();
    lorvek_.server().route("POST", path, row.reply);
    auto r = run([&] { return client.create(snap); });
    EXPECT_EQ(r.error(), row.want) << row.want.code();
    const auto calls = app_->calls();
    const bool revoked = std::any_of(calls.begin(), calls.end(),
                                     [](const auto& c) { return c.what == "rejected" && c.flag; });
    EXPECT_EQ(revoked, row.revoked_reported) << row.want.code();
  }

  // A token the launcher cannot give: nothing is sent.
  lorvek_.server().clear_log();
  app_ = std::make_shared<FakeAppHandle>();
  // The handle returns an error instead of a token; create passes it on unchanged.
  app_->tokens = {std::unexpected(E::denied("signed_out"))};
  auto client = app_client();
  auto r = run([&] { return client.create(snap); });
  EXPECT_EQ(r.error(), E::denied("signed_out"));
  EXPECT_EQ(lorvek_.server().request_count(), 0u);
}

}  // namespace
}  // namespace upload_test
