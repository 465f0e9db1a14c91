// The sandbox program (tools/sandbox) as scripts/run starts it: a process of its own that
// publishes its hosts, reached over TLS with nothing but the authority it wrote, and that keeps
// that authority and its release key from one start to the next; asked for a release, it serves
// one signed with that key, which the sandbox build alone trusts.

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/crypto/base64.h"
#include "base/crypto/pkce.h"
#include "base/crypto/sha256.h"
#include "base/http/client.h"
#include "base/url/form.h"
#include "config/config.h"
#include "config/sandbox.h"
#include "platform/updater.h"
#include "support/block_on.h"
#include "support/files.h"
#include "support/sandbox_process.h"

namespace {

namespace fs = std::filesystem;
using base::http::Request;
using base::http::Response;
using nlohmann::json;
using test_support::block_on;

using test_support::read_text;

// Each test gets a new folder under /tmp and a sandbox process of its own, so codes, tokens and
// uploads of one test are not seen by another. The process is started without a release; tests
// that need other arguments or a second start stop it and start another on the same folder.
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sandbox-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array. A
    // fatal failure here or below makes GoogleTest skip the test's body but still run TearDown.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    sandbox_ = std::make_unique<test_support::SandboxProcess>(LORVEK_SANDBOX_EXE, dir_);
    ASSERT_TRUE(sandbox_->ready()) << sandbox_->output();
    // The client takes its options from the process, so it is built only once ready() has held.
    client_.emplace(base::http::Client::create(sandbox_->client_options()).value());
  }
  void TearDown() override {
    // The process object goes first and the folder after it, so the folder is not removed while
    // the fixture still holds the sandbox that was given it.
    sandbox_.reset();
    fs::remove_all(dir_);
  }

  // Only a failed exchange counts as a failure here; any HTTP status is handed back, since the
  // tests also expect 400, 401 and 404. After a failure the caller gets a default Response, so its
  // own status checks fail without an empty reply being dereferenced.
  Response send(Request request) {
    auto reply = block_on(client_->send(std::move(request)));
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().text);
    return reply ? *reply : Response{};
  }

  std::string account(std::string_view path) {
    return std::string(config::ACCOUNT_BASE) + std::string(path);
  }
  std::string lorvek(std::string_view path) {
    return std::string(config::LORVEK_BASE) + std::string(path);
  }

  // The browser's part of the suite sign-in: the page, its button, the redirect with the code.
  std::string sign_in_code(const std::string& challenge, const std::string& redirect) {
    // The page and its approval are asked with this same query, so the challenge, the state and
    // the redirect address are the same in both requests.
    const std::string query = base::url::form_urlencode({{"client_id", "morvelin-mobile"},
                                                         {"response_type", "code"},
                                                         {"redirect_uri", redirect},
                                                         {"code_challenge", challenge},
                                                         {"code_challenge_method", "S256"},
                                                         {"state", "st"},
                                                         {"nonce", "n1"}});
    auto page = send(Request::get(account("/api/auth/oauth2/authorize?" + query)));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<form method=\"post\""), std::string::npos) << page.body;
    // The approval is a POST with no body. Its 302 comes back as the reply and is not followed, so
    // nothing has to listen on the redirect's port: the code is read straight from the Location
    // header.
    auto approved = send(Request::post(account("/api/auth/oauth2/authorize?" + query)));
    EXPECT_EQ(approved.status, 302);
    const std::string location(approved.headers.get("Location").value_or(""));
    EXPECT_TRUE(location.starts_with(redirect + "?")) << location;
    EXPECT_EQ(base::url::form_lookup(location.substr(location.find('?') + 1), "state"), "st");
    // Without a code this gives an empty string, and the token exchange then fails in the caller.
    // If the location has no question mark, npos + 1 wraps to 0 and the whole text is searched,
    // which stays within range.
    return base::url::form_lookup(location.substr(location.find('?') + 1), "code").value_or("");
  }

  // Serves both grants, the code's and the refresh's: the caller gives the fields of its grant,
  // and the client and resource common to both are added to the by-value copy.
  Response token(std::vector<std::pair<std::string, std::string>> form) {
    form.emplace_back("client_id", "morvelin-mobile");
    form.emplace_back("resource", std::string(config::ACCOUNT_BASE) + "/mobile");
    return send(Request::post(account("/api/auth/oauth2/token")).form(form));
  }

  // The sandbox's folder, where the tests find ca.pem, release.pub, release.key and, while it
  // runs, hosts.
  fs::path dir_;
  std::unique_ptr<test_support::SandboxProcess> sandbox_;
  // Empty until SetUp has a ready sandbox to take the options from.
  std::optional<base::http::Client> client_;
};

TEST_F(Sandbox,
       signs_in_through_its_page_with_pkce_and_gives_a_profile_and_home_data_in_the_asked_language) {
  const std::string verifier = base::crypto::random_token(64);
  const std::string redirect = "http://127.0.0.1:4711/callback";

  // A verifier that is not the challenge's is refused, and the code is used up with it.
  const std::string spent = sign_in_code(base::crypto::challenge_for(verifier), redirect);
  auto refused = token({{"grant_type", "authorization_code"},
                        {"code", spent},
                        {"code_verifier", base::crypto::random_token(64)},
                        {"redirect_uri", redirect}});
  EXPECT_EQ(refused.status, 400);

  // The second sign-in uses the same verifier but gets a new code, so the exchange below does not
  // depend on the one spent above.
  const std::string code = sign_in_code(base::crypto::challenge_for(verifier), redirect);
  auto granted = token({{"grant_type", "authorization_code"},
                        {"code", code},
                        {"code_verifier", verifier},
                        {"redirect_uri", redirect}});
  // Fatal, because the body is parsed next and json::parse throws on text that is not JSON.
  ASSERT_EQ(granted.status, 200) << granted.body;
  auto tokens = json::parse(granted.body);
  ASSERT_TRUE(tokens.contains("id_token"));
  const std::string access = tokens["access_token"];

  // The same address without a token first, so that the 200 that follows is known to come from the
  // bearer.
  EXPECT_EQ(send(Request::get(account("/api/mobile/v1/me"))).status, 401);
  auto me = send(Request::get(account("/api/mobile/v1/me")).bearer(access));
  ASSERT_EQ(me.status, 200);
  auto profile = json::parse(me.body);
  ASSERT_EQ(profile["organizations"].size(), 2u);
  EXPECT_NE(profile["organizations"][0]["id"], profile["organizations"][1]["id"]);

  // The refresh rotates the tokens; the old access token stops working.
  auto refreshed = token({{"grant_type", "refresh_token"}, {"refresh_token", tokens["refresh_token"]}});
  ASSERT_EQ(refreshed.status, 200);
  EXPECT_EQ(send(Request::get(account("/api/mobile/v1/me")).bearer(access)).status, 401);
  // From here on the requests carry the new token, as the first one is now answered with 401.
  const std::string fresh = json::parse(refreshed.body)["access_token"];
  auto notes = send(
      Request::get(account("/api/mobile/v1/notifications?organization_id=org-1&lang=fr")).bearer(fresh));
  ASSERT_EQ(notes.status, 200);
  EXPECT_FALSE(json::parse(notes.body)["items"].empty());

  // The home data come in the language asked for, in English when none or another is asked.
  auto get = [&](const std::string& path) {
    auto reply = send(Request::get(account(path)).bearer(fresh));
    EXPECT_EQ(reply.status, 200) << path;
    return json::parse(reply.body);
  };
  const std::string summary = "/api/mobile/v1/organization/summary?organization_id=org-1";
  const std::string notifications = "/api/mobile/v1/notifications?organization_id=org-1";
  // Each variant is appended to a path that already has a query, hence the leading ampersand: the
  // empty one asks for no language, and "&lang=de" ends the query in
  // organization_id=org-1&lang=de, a language that falls back to English.
  for (const std::string lang : {"", "&lang=en", "&lang=de"}) {
    const json home = get(summary + lang);
    EXPECT_EQ(home["home"]["widgets"][1]["items"][0]["title"], "Partnership agreement") << lang;
    EXPECT_EQ(home["home"]["suggestions"][0]["label"], "Draft the January newsletter") << lang;
    EXPECT_EQ(home["attention"][0]["title"], "A document is waiting for your signature") << lang;
    EXPECT_EQ(get(notifications + lang)["items"][0]["title"], "Minutes shared") << lang;
  }
  EXPECT_EQ(get(summary + "&lang=fr")["home"]["widgets"][1]["items"][0]["title"],
            "Convention de partenariat");
  EXPECT_EQ(get(notifications + "&lang=fr")["items"][0]["title"], "Compte rendu partagé");
}

// Follows one session through two proofs: the sign-in's verifier earns the access token, the token
// earns a ticket, and the ticket with a second verifier earns a cookie on the product's host.
TEST_F(Sandbox, hands_a_session_over_to_a_product_page_on_its_own_host) {
  const std::string verifier = base::crypto::random_token(64);
  const std::string redirect = "http://127.0.0.1:4713/callback";
  const std::string code = sign_in_code(base::crypto::challenge_for(verifier), redirect);
  auto granted = token({{"grant_type", "authorization_code"},
                        {"code", code},
                        {"code_verifier", verifier},
                        {"redirect_uri", redirect}});
  ASSERT_EQ(granted.status, 200);
  const std::string access = json::parse(granted.body)["access_token"];

  // A verifier for the ticket alone. Only its challenge goes out with the ticket request; the
  // verifier itself is first sent to the product's host, along with the ticket.
  const std::string ticket_verifier = base::crypto::random_token(64);
  auto ticket = send(Request::post(account("/api/mobile/v1/tickets"))
                         .bearer(access)
                         .json(json{{"app", "notes"},
                                    {"organization_id", "org-1"},
                                    {"code_challenge", base::crypto::challenge_for(ticket_verifier)},
                                    {"code_challenge_method", "S256"}}));
  ASSERT_EQ(ticket.status, 200) << ticket.body;
  auto issued = json::parse(ticket.body);
  const std::string session_url = issued["web_session_url"];
  const std::string origin = "https://notes." + std::string(config::SUITE_DOMAIN);
  EXPECT_EQ(session_url, origin + "/api/mobile/v1/web-session");

  auto handed = send(Request::post(session_url)
                         .json(json{{"ticket", issued["ticket"]},
                                    {"code_verifier", ticket_verifier},
                                    {"return_to", "/board"}}));
  ASSERT_EQ(handed.status, 200) << handed.body;
  // The path given as return_to comes back as a full address on the product's host: "/board"
  // becomes the origin followed by /board.
  EXPECT_EQ(json::parse(handed.body)["start_url"], origin + "/board");
  const auto cookies = handed.set_cookies();
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_TRUE(cookies[0].starts_with("notes_session=")) << cookies[0];

  // A Set-Cookie value is the name=value pair, then attributes after semicolons, and a Cookie
  // header carries the pair alone. Without a semicolon, find gives npos and substr keeps the whole
  // value.
  const std::string pair = cookies[0].substr(0, cookies[0].find(';'));
  auto signed_in = send(Request::get(origin + "/board").header("Cookie", pair));
  EXPECT_NE(signed_in.body.find("Signed in through the hand-over."), std::string::npos)
      << signed_in.body;
  auto anonymous = send(Request::get(origin + "/board"));
  EXPECT_NE(anonymous.body.find("No session."), std::string::npos);

  // A ticket is good for one hand-over.
  auto again = send(Request::post(session_url)
                        .json(json{{"ticket", issued["ticket"]}, {"code_verifier", ticket_verifier}}));
  EXPECT_EQ(again.status, 400);
}

// Two identifiers are in play: the segment is sent under the upload_id the sandbox answers with,
// while the listing and the playable address use the client_upload_id chosen by the test.
TEST_F(Sandbox, stores_an_uploaded_segment_and_lists_it_playable) {
  // The recorder's browser sign-in, then the code exchange for its API token.
  const std::string verifier = base::crypto::random_token(64);
  const std::string query =
      base::url::form_urlencode({{"code_challenge", base::crypto::challenge_for(verifier)},
                                 {"code_challenge_method", "S256"},
                                 {"state", "s2"},
                                 {"redirect_uri", "http://127.0.0.1:4712/callback"},
                                 {"deviceName", std::string(config::DEVICE_NAME)}});
  EXPECT_EQ(send(Request::get(lorvek("/api/auth/mobile/oauth-start?" + query))).status, 200);
  auto back = send(Request::post(lorvek("/api/auth/mobile/oauth-start?" + query)));
  ASSERT_EQ(back.status, 302);
  const std::string location(back.headers.get("Location").value_or(""));
  const std::string code =
      base::url::form_lookup(location.substr(location.find('?') + 1), "code").value_or("");
  auto exchanged = send(Request::post(lorvek("/api/auth/mobile/exchange"))
                            .json(json{{"code", code}, {"code_verifier", verifier}}));
  ASSERT_EQ(exchanged.status, 200) << exchanged.body;
  const std::string api_token = json::parse(exchanged.body)["token"];

  const std::string client(config::lorvek_client());
  // Adds what the upload requests have in common. The body and the segment's checksum differ from
  // one to the next and are chained on by the caller.
  auto request = [&](Request r) {
    return std::move(r.bearer(api_token)
                         .header("Morvelin-Client", client)
                         .header("User-Agent", client)
                         .header("Accept", "application/json"));
  };
  const std::string upload_id_text = "0b6f0f3e-8a43-4c1e-9f59-3d2a7f0c5e11";
  auto created = send(request(Request::post(lorvek("/api/mobile/v1/recordings/uploads")))
                          .json(json{{"client_upload_id", upload_id_text}, {"mime", "audio/mp4"}}));
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string upload = json::parse(created.body)["upload_id"];

  // The length 12 is given because the literal starts with null bytes, and a plain C string would
  // end at the first. The literal is split after \x18 because the f of ftyp is a hexadecimal digit
  // and would be read as part of the escape. With the 3000 filler bytes the segment is 3012 bytes
  // long.
  const std::string bytes = std::string(
                                "\0\0\0\x18"
                                "ftypM4A ",
                                12) +
                            std::string(3000, '\x5a');
  auto put =
      send(request(Request::put(lorvek("/api/mobile/v1/recordings/uploads/" + upload + "/segments/0")))
               .raw(bytes, "audio/mp4")
               .header("Morvelin-Content-SHA256", base::crypto::sha256_hex(bytes)));
  ASSERT_EQ(put.status, 201) << put.body;

  // The listing and the audio are fetched without the API token or the client headers, as a
  // browser opening the page would.
  auto listing = send(Request::get(lorvek("/sandbox/recordings")));
  ASSERT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find(upload_id_text), std::string::npos);
  const std::string src = "/sandbox/recordings/" + upload_id_text + "/0.m4a";
  EXPECT_NE(listing.body.find("<audio controls preload=\"none\" src=\"" + src + "\""), std::string::npos)
      << listing.body;
  auto played = send(Request::get(lorvek(src)));
  EXPECT_EQ(played.status, 200);
  EXPECT_EQ(played.headers.get("Content-Type"), "audio/mp4");
  // Both sides are std::string, so the comparison covers the full length, null bytes included.
  EXPECT_EQ(played.body, bytes);
  // Only segment 0 was uploaded, so the next index has nothing to serve.
  EXPECT_EQ(send(Request::get(lorvek("/sandbox/recordings/" + upload_id_text + "/1.m4a"))).status, 404);

  // Without the token the upload API refuses.
  auto anonymous = send(Request::post(lorvek("/api/mobile/v1/recordings/uploads"))
                            .json(json{{"client_upload_id", upload_id_text}, {"mime", "audio/mp4"}}));
  EXPECT_EQ(anonymous.status, 401);
}

TEST_F(Sandbox, serves_the_storage_status_and_no_release) {
  auto status = send(Request::get(std::string(config::STORAGE_BASE) + "/status.php"));
  ASSERT_EQ(status.status, 200);
  EXPECT_EQ(json::parse(status.body)["installed"], true);

  auto manifest =
      send(Request::get(std::string(config::UPDATE_HOST) + std::string(config::UPDATE_MANIFEST_PATH)));
  // The fixture starts the sandbox without --release, and the manifest's address then answers 204,
  // no content, instead of a manifest.
  EXPECT_EQ(manifest.status, 204);
}

TEST_F(Sandbox, keeps_its_authority_and_release_key_across_starts_and_withdraws_its_hosts_when_stopped) {
  const std::string ca = read_text(dir_ / "ca.pem");
  const std::string release_key = read_text(dir_ / "release.pub");
  // Without these two checks, a pair of empty reads would compare equal after the restart and
  // prove nothing.
  ASSERT_FALSE(ca.empty());
  ASSERT_FALSE(release_key.empty());
  // An exact match: the owner may read and write, and a single bit for the group or others fails
  // the test.
  EXPECT_EQ(fs::status(dir_ / "release.key").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // The first process has to end before the second starts on the same folder, and the hosts file
  // has to be gone before that start can write it again.
  EXPECT_EQ(sandbox_->stop(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "hosts"));

  test_support::SandboxProcess again(LORVEK_SANDBOX_EXE, dir_);
  ASSERT_TRUE(again.ready());
  EXPECT_EQ(read_text(dir_ / "ca.pem"), ca);
  EXPECT_EQ(read_text(dir_ / "release.pub"), release_key);
  // A new client, since the fixture's was made with the options of the process that has stopped.
  auto client = base::http::Client::create(again.client_options()).value();
  auto reply = block_on(client.send(Request::get(std::string(config::STORAGE_BASE) + "/status.php")));
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->status, 200);

  // A client that trusts only the system's authorities is refused.
  auto options = again.client_options();
  // Only the added authority is dropped and the other options stay, so the refusal comes down to
  // trust in the certificate. It shows as a failed exchange, not as a status, which is why the
  // fixture's send() is not used here.
  options.extra_ca_pem = {};
  auto stranger = base::http::Client::create(options).value();
  EXPECT_FALSE(block_on(stranger.send(Request::get(std::string(config::STORAGE_BASE) + "/status.php"))));
}

// An installed bundle of the running version, in a folder of its own.
class Bundle {
 public:
  Bundle() {
    char pattern[] = "/tmp/sandbox-bundle-XXXXXX";
    root_ = mkdtemp(pattern);
    fs::create_directories(dir());
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete once the constructor returns. The text "old program" lets a test tell whether the
    // executable was replaced.
    std::ofstream(dir() / kExecutable) << "old program\n";
    std::ofstream(dir() / "version") << config::VERSION << "\n";
  }
  // Removes the parent folder, so that anything left beside the bundle goes with it.
  ~Bundle() { fs::remove_all(root_); }
  fs::path dir() const { return root_ / "morvelin"; }

  static constexpr const char* kExecutable = "morvelin-desktop";

 private:
  fs::path root_;
};

// Check, download and install, as the update cycle runs them; the first failure.
std::expected<void, platform::UpdaterError> update(const platform::Updater& updater,
                                                   const std::string& version) {
  // The answer has two layers: an error when the check itself fails, and otherwise a release that
  // may be absent. That is why the release is reached with two dereferences below.
  auto release = block_on(updater.check());
  if (!release) return std::unexpected(release.error());
  EXPECT_TRUE(*release) << "no release announced";
  // With nothing announced the result is a success, but the expectation above has already failed
  // the test, so the caller's own check need not tell this case apart.
  if (!*release) return {};
  EXPECT_EQ((*release)->version, version);
  auto archive = block_on(updater.download(**release));
  if (!archive) return std::unexpected(archive.error());
  return updater.install(*archive);
}

constexpr const char* kRelease = "999.0.0";  // newer than any build

TEST_F(Sandbox, asked_for_a_release_announces_one_signed_with_its_key_that_installs) {
  // The fixture's sandbox announces no release, so it gives way to one started with --release on
  // the same folder, which goes on using the key already there.
  EXPECT_EQ(sandbox_->stop(), 0);
  test_support::SandboxProcess sandbox(LORVEK_SANDBOX_EXE, dir_, {"--release", kRelease});
  ASSERT_TRUE(sandbox.ready()) << sandbox.output();

  Bundle bundle;
  auto settings = platform::UpdaterSettings::from_config(bundle.dir(), Bundle::kExecutable);
  // The build's own key is replaced by the one this sandbox wrote, so the test holds in any build.
  // Key and client are set before create(), which is given the finished settings.
  settings.pubkey = base::crypto::base64_encode(read_text(dir_ / "release.pub"));
  settings.client = sandbox.client_options();
  auto updater = platform::Updater::create(settings);
  ASSERT_TRUE(updater);
  ASSERT_TRUE(update(*updater, kRelease));
  EXPECT_EQ(platform::bundle_version(bundle.dir()), kRelease);
  // The executable has to be the release's script, which prints "sandbox release 999.0.0", and no
  // longer the text the bundle was made with.
  EXPECT_EQ(read_text(bundle.dir() / Bundle::kExecutable),
            std::string("#!/bin/sh\necho \"sandbox release ") + kRelease + "\"\n");
}

// The updater as the build sets it up: the sandbox build trusts the sandbox's key (and reaches it
// on the folder it reads); no other build does.
TEST(SandboxRelease, only_the_sandbox_build_trusts_the_release_the_sandbox_signed) {
  char pattern[] = "/tmp/sandbox-test-XXXXXX";
  // The sandbox build uses the folder fixed in its configuration; other builds get a temporary
  // one. Only the chosen side of the conditional runs, so mkdtemp creates nothing in the sandbox
  // build. As the folder depends on the build, this test does without the fixture.
  const fs::path dir = config::sandbox::enabled ? fs::path(std::string(config::build::SANDBOX_DIR))
                                                : fs::path(mkdtemp(pattern));
  test_support::SandboxProcess sandbox(LORVEK_SANDBOX_EXE, dir, {"--release", kRelease});
  ASSERT_TRUE(sandbox.ready()) << sandbox.output();
  const std::string sandbox_key = base::crypto::base64_encode(read_text(dir / "release.pub"));

  Bundle bundle;
  auto settings = platform::UpdaterSettings::from_config(bundle.dir(), Bundle::kExecutable);
  // Only the client is replaced here. The key stays as from_config set it, since that is what the
  // test is about.
  settings.client = sandbox.client_options();
  auto updater = platform::Updater::create(settings);
  if constexpr (config::sandbox::enabled) {
    EXPECT_EQ(settings.pubkey, sandbox_key);
    ASSERT_TRUE(updater);
    ASSERT_TRUE(update(*updater, kRelease));
    EXPECT_EQ(platform::bundle_version(bundle.dir()), kRelease);
  } else {
    EXPECT_NE(settings.pubkey, sandbox_key);
    if (updater) {
      // A build with a key of its own can reach the sandbox and see the release, but the update
      // ends in a signature error.
      EXPECT_EQ(update(*updater, kRelease), std::unexpected(platform::UpdaterError::Signature));
    } else {
      // A build configured without a key gets no updater at all.
      EXPECT_EQ(updater.error(), platform::UpdaterError::NoKey);
    }
    // In both cases the bundle is left at the version it was made with.
    EXPECT_EQ(platform::bundle_version(bundle.dir()), std::string(config::VERSION));
    // The temporary folder is removed once the process has stopped. The sandbox build's configured
    // folder is not this test's own and is left in place.
    sandbox.stop();
    fs::remove_all(dir);
  }
}

}  // namespace
