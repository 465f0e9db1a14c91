// The self-update end to end: a program installed in a bundle folder under a temporary prefix
// checks the test's release host, installs a newer build signed by minisign with a key made
// here, restarts into it, and the new process reports the new version.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/crypto/base64.h"
#include "platform/login_item.h"
#include "platform/updater.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Reply;

using test_support::read_text;

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(UpdateEndToEnd, an_installed_program_updates_itself_and_restarts_into_the_new_version) {
  const fs::path root = fs::temp_directory_path() / fmt::format("update-e2e-{}", ::getpid());
  fs::remove_all(root);
  const fs::path bundle = root / "prefix" / "lib" / "morvelin";
  const fs::path release = root / "release";
  fs::create_directories(bundle);
  fs::create_directories(release);

  // The installed bundle, as the install rules lay it out, with the older build.
  fs::copy_file(LORVEK_UPDATE_PROBE_OLD, bundle / "morvelin-desktop");
  std::ofstream(bundle / "version") << "1.0.11\n";
  // The release: the newer build's bundle, packed and signed.
  fs::copy_file(LORVEK_UPDATE_PROBE_NEW, release / "morvelin-desktop");
  std::ofstream(release / "version") << "1.0.12\n";
  run(fmt::format("tar -C {} -czf {}/release.tar.gz .", release.string(), root.string()));
  run(fmt::format("minisign -G -W -q -p {0}/key.pub -s {0}/key.sec >/dev/null", root.string()));
  run(
      fmt::format("minisign -S -q -s {0}/key.sec -m {0}/release.tar.gz -x {0}/release.minisig "
                  "-t 'timestamp:0 version:1.0.12'",
                  root.string()));

  test_support::HttpServer server({.names = {"suite.test"}});
  server.route("GET", "/desktop/morvelin-desktop-1.0.12.tar.gz",
               Reply(200, read_text(root / "release.tar.gz")));
  server.route(
      "GET", "/desktop/latest.json",
      Reply::json(200, fmt::format(R"({{"version":"1.0.12","url":"{}","signature":"{}"}})",
                                   server.url("/desktop/morvelin-desktop-1.0.12.tar.gz"),
                                   base::crypto::base64_encode(read_text(root / "release.minisig")))));
  std::ofstream(root / "ca.pem") << server.ca_pem();

  const fs::path notes = root / "notes";
  test_support::Program probe(bundle / "morvelin-desktop", "update-e2e");
  ASSERT_EQ(probe
                .start({notes.string(), fmt::format("com.morvelin.updatetest.p{}", ::getpid()),
                        server.url("/desktop/latest.json"),
                        base::crypto::base64_encode(read_text(root / "key.pub")),
                        (root / "ca.pem").string(), std::to_string(server.port())})
                .wait(60s),
            0)
      << probe.log_text();

  std::vector<std::string> lines;
  std::ifstream in(notes);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"current_version=1.0.11", "check=ok", "restart=yes",
                                             "current_version=1.0.12", "check=ok", "restart=no_update"}))
      << probe.log_text();
  EXPECT_EQ(platform::bundle_version(bundle), "1.0.12");
  EXPECT_EQ(read_text(bundle / "morvelin-desktop"), read_text(LORVEK_UPDATE_PROBE_NEW));
  EXPECT_EQ(server.requests("GET", "/desktop/morvelin-desktop-1.0.12.tar.gz").size(), 1u);
  // The login item put in place after the swap starts the installed program.
  const std::string entry = read_text(probe.config_dir() / "autostart" / "com.morvelin.desktop.desktop");
  EXPECT_TRUE(platform::login_item::entry_is_ours(entry, (bundle / "morvelin-desktop").string()))
      << entry;
  fs::remove_all(root);
}

}  // namespace
