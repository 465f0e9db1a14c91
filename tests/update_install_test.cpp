// The self-updater against a fake release host over the test CA, with releases signed at test
// time by the real minisign tool: what installs, and everything that is refused with the
// installed bundle left as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/crypto/base64.h"
#include "platform/updater.h"
#include "support/block_on.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/tar_writer.h"
#include "update/status.h"

namespace {

namespace fs = std::filesystem;
using platform::UpdaterError;
using test_support::Reply;

// Passed to the updater as the running version. Releases at 1.0.10 and 1.0.11 count as nothing
// newer, while 1.2.0 does.
constexpr std::string_view kRunning = "1.0.11";
constexpr std::string_view kExecutable = "morvelin-desktop";
constexpr std::string_view kArchivePath = "/desktop/morvelin-desktop.tar.gz";

using test_support::read_text;

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// mode is set. Setting the mode explicitly makes it independent of the umask.
void write_file(const fs::path& p, std::string_view text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, perms);
}

// The command goes through the shell, so quotes and redirections work. A failed ASSERT leaves only
// this helper: the test is marked as failed, but its caller carries on.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

using Member = test_support::TarMember;

// Type '5' is a tar directory entry. The version appears both in the program text, so a test can
// tell which build is on disk, and in the version file, which must agree with the manifest.
std::vector<Member> bundle_members(std::string_view version) {
  return {
      {.name = "./", .type = '5', .mode = 0755},
      {.name = "./morvelin-desktop", .data = fmt::format("new program {}\n", version), .mode = 0755},
      {.name = "./version", .data = fmt::format("{}\n", version)},
  };
}

// A release as the test serves it.
struct ReleaseCase {
  std::string name;
  // The manifest, the bundle and the trusted comment each state the version separately, so that a
  // case can make one of them disagree. The defaults all say 1.2.0, which is newer than kRunning.
  std::string manifest_version = "1.2.0";
  std::vector<Member> members = bundle_members("1.2.0");
  std::string trusted_comment = "timestamp:1700000000 version:1.2.0";
  bool legacy = false;              // an "Ed" signature over the bytes
  bool other_key = false;           // signed with a key the updater does not trust
  bool tamper_archive = false;      // a byte changed after signing
  std::string tamper_comment = {};  // the trusted comment replaced after signing
};

// SetUp lays out an old bundle and two key pairs, of which the updater is given only "good". A
// test describes a release as a ReleaseCase, attempt serves it and runs the updater on it, and the
// test then looks at the bundle and at the folder around it.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test programs apart, and the counter does the same for the
    // tests within one program.
    root_ = fs::temp_directory_path() / fmt::format("update-test-{}-{}", ::getpid(), counter_++);
    fs::create_directories(root_ / "keys");
    fs::create_directories(root_ / "install" / "morvelin");
    bundle_ = root_ / "install" / "morvelin";
    write_file(bundle_ / kExecutable, "old program\n", fs::perms(0755));
    write_file(bundle_ / "version", fmt::format("{}\n", kRunning));
    for (const char* k : {"good", "other"})
      run(fmt::format("minisign -G -W -q -p {0}/keys/{1}.pub -s {0}/keys/{1}.key >/dev/null",
                      root_.string(), k));
    // The setting is the base64 of the whole public key file, including its comment line.
    pubkey_setting_ = base::crypto::base64_encode(read_text(root_ / "keys" / "good.pub"));
  }
  void TearDown() override { fs::remove_all(root_); }

  // Builds, signs and serves the release, then runs check, download and install as the update
  // cycle does. Nothing: no newer release; else the first failure or success.
  std::optional<std::expected<void, UpdaterError>> attempt(const ReleaseCase& c) {
    fs::path archive = root_ / "release.tar.gz";
    fs::path sig = root_ / "release.tar.gz.minisig";
    test_support::write_gzip(archive, test_support::tar_archive(c.members));
    // The -l option asks minisign for a legacy signature; without it the signature covers a hash
    // of the archive. The -t text becomes the trusted comment, which is itself covered by a
    // signature.
    run(fmt::format("minisign -S -q {} -s {}/keys/{}.key -m {} -x {} -t '{}'", c.legacy ? "-l" : "",
                    root_.string(), c.other_key ? "other" : "good", archive.string(), sig.string(),
                    c.trusted_comment));
    std::string archive_bytes = read_text(archive);
    // Flips one bit in the middle byte after signing. The length stays the same, and only the
    // served copy differs from what was signed.
    if (c.tamper_archive) archive_bytes[archive_bytes.size() / 2] ^= 0x01;
    std::string signature = read_text(sig);
    if (!c.tamper_comment.empty()) {
      // The leading newline matters: the file's first line starts with "untrusted comment: ",
      // which contains the text searched for. Adding 1 steps over that newline to the start of the
      // line.
      auto at = signature.find("\ntrusted comment: ") + 1;
      auto end = signature.find('\n', at);
      // Replaces this one line and leaves the signature lines alone, so the comment no longer
      // matches what was signed.
      signature.replace(at, end - at, "trusted comment: " + c.tamper_comment);
    }
    server_.route("GET", kArchivePath, Reply(200, archive_bytes));
    // The manifest carries the whole signature file in base64. Doubled braces are literal ones to
    // fmt.
    server_.route("GET", "/desktop/latest.json",
                  Reply::json(200, fmt::format(R"({{"version":"{}","url":"{}","signature":"{}"}})",
                                               c.manifest_version, server_.url(kArchivePath),
                                               base::crypto::base64_encode(signature))));

    auto updater = platform::Updater::create(settings());
    if (!updater) return std::unexpected(updater.error());
    auto release = test_support::block_on(updater->check());
    if (!release) return std::unexpected(release.error());
    // The outer value says that the check worked and the inner one whether it found a newer
    // release. An empty inner value ends the attempt with nothing, which callers can tell from
    // both an error and a success.
    if (!*release) return std::nullopt;
    auto file = test_support::block_on(updater->download(**release));
    if (!file) return std::unexpected(file.error());
    return updater->install(*file);
  }

  platform::UpdaterSettings settings() {
    platform::UpdaterSettings s;
    s.endpoint = server_.url("/desktop/latest.json");
    s.pubkey = pubkey_setting_;
    s.running_version = std::string(kRunning);
    s.bundle = bundle_;
    s.executable_name = std::string(kExecutable);
    s.client = server_.client_options();
    return s;
  }

  // The folder that holds the bundle: the bundle alone, whatever the attempt left.
  std::vector<std::string> beside_bundle() {
    std::vector<std::string> names;
    // Directory iteration has no fixed order, so a caller that expects more than one name has to
    // sort the result.
    for (const auto& e : fs::directory_iterator(bundle_.parent_path()))
      names.push_back(e.path().filename().string());
    return names;
  }

  // Static because GoogleTest builds a new fixture object for each test; an ordinary member would
  // start at 0 every time.
  static inline int counter_ = 0;
  test_support::HttpServer server_{{.names = {"suite.test"}}};
  fs::path root_;
  fs::path bundle_;
  std::string pubkey_setting_;
};

TEST_F(UpdaterTest, a_signed_newer_release_replaces_the_bundle) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
    // The first pass leaves version 1.2.0 on disk, so the file is set back for the second pass to
    // start from 1.0.11 too.
    write_file(bundle_ / "version", fmt::format("{}\n", kRunning));
    auto result = attempt({.name = "good", .legacy = legacy});
    // The outer check says that a newer release was found, the inner one that it was installed.
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value()) << platform::to_text(result->error());

    EXPECT_EQ(read_text(bundle_ / kExecutable), "new program 1.2.0\n");
    // The execute bit comes from the archive member's 0755 and must survive unpacking, or the new
    // program couldn't be started.
    EXPECT_TRUE((fs::status(bundle_ / kExecutable).permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
    // Nothing used for unpacking or swapping may remain beside the bundle.
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"morvelin"});

    // The restart loop's view of it: the bundle on disk is newer than the running program.
    auto disk = platform::bundle_version(bundle_);
    ASSERT_EQ(disk, "1.2.0");
    update::UpdateStatus status;
    // The version on disk, 1.2.0, is compared with the running 1.0.11; the difference is what
    // moves the status to ready.
    EXPECT_TRUE(status.detect_install(*disk, kRunning, std::chrono::steady_clock::now()));
    EXPECT_EQ(status.phase, update::UpdatePhase::ready("1.2.0"));
  }
}

TEST_F(UpdaterTest, refused_releases_leave_the_bundle_as_it_was) {
  // Takes the list by value and returns the extended copy. The extra member comes last, so the
  // archive starts with a complete bundle and is refused for that member alone.
  auto with = [](std::vector<Member> members, Member extra) {
    members.push_back(std::move(extra));
    return members;
  };
  using R = std::optional<std::expected<void, UpdaterError>>;
  const R no_release = std::nullopt;
  auto refused = [](UpdaterError e) -> R { return std::unexpected(e); };
  // A case changes only what it is about and keeps the defaults elsewhere, so the expected error
  // points to one check. For example, a comment signed for 1.3.0 under a 1.2.0 manifest has a
  // valid signature and fails as SignedVersion. The older and same-version cases change all three
  // versions together, leaving the version comparison as the reason to stop.
  const std::vector<std::pair<ReleaseCase, R>> cases = {
      {{.name = "signed with another key", .other_key = true}, refused(UpdaterError::Signature)},
      {{.name = "archive changed after signing", .tamper_archive = true},
       refused(UpdaterError::Signature)},
      {{.name = "trusted comment changed", .tamper_comment = "timestamp:1700000000 version:1.2.0 x"},
       refused(UpdaterError::Signature)},
      {{.name = "trusted comment names another version",
        .trusted_comment = "timestamp:1700000000 version:1.3.0"},
       refused(UpdaterError::SignedVersion)},
      {{.name = "trusted comment names no version", .trusted_comment = "timestamp:1700000000"},
       refused(UpdaterError::SignedVersion)},
      {{.name = "older version",
        .manifest_version = "1.0.10",
        .members = bundle_members("1.0.10"),
        .trusted_comment = "version:1.0.10"},
       no_release},
      {{.name = "same version",
        .manifest_version = "1.0.11",
        .members = bundle_members("1.0.11"),
        .trusted_comment = "version:1.0.11"},
       no_release},
      {{.name = "bundle of another version than the manifest", .members = bundle_members("1.3.0")},
       refused(UpdaterError::Bundle)},
      {{.name = "member climbing out",
        .members = with(bundle_members("1.2.0"), {.name = "../escaped", .data = "x"})},
       refused(UpdaterError::Archive)},
      {{.name = "absolute member",
        .members = with(bundle_members("1.2.0"),
                        {.name = (fs::temp_directory_path() / "escaped-abs").string(), .data = "x"})},
       refused(UpdaterError::Archive)},
      {{.name = "link leaving the folder",
        .members = with(bundle_members("1.2.0"), {.name = "./up", .type = '2', .link = "../.."})},
       refused(UpdaterError::Archive)},
      {{.name = "member written through a link",
        .members = with(with(bundle_members("1.2.0"), {.name = "./here", .type = '2', .link = "lib"}),
                        {.name = "./here/x", .data = "x"})},
       refused(UpdaterError::Archive)},
      {{.name = "device", .members = with(bundle_members("1.2.0"), {.name = "./tty", .type = '3'})},
       refused(UpdaterError::Archive)},
  };
  for (const auto& [c, expected] : cases) {
    SCOPED_TRACE(c.name);
    // The comparison covers the exact error and also tells a refusal from "no newer release". All
    // cases share one bundle, so the checks below run after each of them.
    EXPECT_EQ(attempt(c), expected);
    EXPECT_EQ(read_text(bundle_ / kExecutable), "old program\n");
    EXPECT_EQ(platform::bundle_version(bundle_), kRunning);
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"morvelin"});
  }
  // Unpacking takes place in a folder beside the bundle, so "../escaped" would land in "install".
  EXPECT_FALSE(fs::exists(root_ / "install" / "escaped"));
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escaped-abs"));
}

TEST_F(UpdaterTest, an_install_removes_what_interrupted_installs_left_beside_the_bundle) {
  // A cut-short attempt: its folder, half unpacked, with a link out to a folder that must stay.
  fs::path left = bundle_.parent_path() / ".morvelin.update-a1B2c3";
  fs::create_directories(left / "lib" / "deep");
  write_file(left / "lib" / "deep" / "part", "half");
  fs::create_directories(root_ / "elsewhere");
  write_file(root_ / "elsewhere" / "kept", "kept");
  // The clean-up has to delete this link itself without following it; otherwise "kept", outside
  // the install folder, would go too.
  fs::create_directory_symlink(root_ / "elsewhere", left / "lib" / "out");
  // A neighbour whose name doesn't fit the pattern, and which must therefore still be there
  // afterwards.
  fs::create_directories(bundle_.parent_path() / "other");

  auto result = attempt({.name = "good"});
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value()) << platform::to_text(result->error());
  auto names = beside_bundle();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"morvelin", "other"}));
  EXPECT_EQ(read_text(root_ / "elsewhere" / "kept"), "kept");
}

TEST_F(UpdaterTest, without_a_key_nothing_is_fetched) {
  auto s = settings();
  s.pubkey.clear();
  auto updater = platform::Updater::create(std::move(s));
  // The missing key is reported when the updater is created, so there is no object on which check
  // or download could be called.
  ASSERT_FALSE(updater.has_value());
  EXPECT_EQ(updater.error(), UpdaterError::NoKey);
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace
