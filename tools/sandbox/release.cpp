/*
 * Builds a signed release on disk by running the command-line tools tar and minisign, and hands
 * the resulting bytes back in memory. The key pair has to be made first, since signing reads
 * release.key from the same folder and packing does not create it. Each release is staged in a
 * fresh folder, packed, signed and then read back, so that the manifest can carry the signature
 * beside the archive's URL. A tool that cannot start or ends badly becomes an exception, which
 * stops the sequence at that step.
 */
#include "release.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/crypto/base64.h"
#include "base/semver/semver.h"
#include "config/config.h"

extern char** environ;

namespace sandbox {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExecutable = "morvelin-desktop";

// A file that cannot be opened gives an empty string, not an exception.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a tool with these arguments (no shell), its standard output discarded; throws unless it
// ends with status 0.
void run(const std::vector<std::string>& argv) {
  // posix_spawnp takes a null-terminated array of mutable pointers; these point into argv's own
  // strings, which outlive the call.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The sandbox blocks its stop signals for sigwait; the tool gets them back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot run " + argv[0]);
  int status = 0;
  // A signal can interrupt the wait with EINTR; waiting again reaps the child and fills in status.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
}

}  // namespace

void ensure_release_key(const fs::path& dir) {
  const fs::path key = dir / "release.key", pub = dir / "release.pub";
  // With only one of the two files present the pair is made anew, and -f lets minisign overwrite
  // the one that is left.
  if (fs::exists(key) && fs::exists(pub)) return;
  run({"minisign", "-G", "-f", "-W", "-q", "-p", pub.string(), "-s", key.string()});
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
}

Release make_release(const fs::path& dir, const std::string& version,
                     const std::optional<fs::path>& bundle) {
  if (!base::semver::parse(version)) throw std::invalid_argument("not a version: " + version);
  const fs::path folder = dir / "release";
  const fs::path staged = folder / "bundle";
  // Emptying the folder first keeps the files of an earlier release out of this archive.
  fs::remove_all(folder);
  fs::create_directories(staged);
  if (bundle) {
    fs::copy(*bundle, staged, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  } else {
    std::ofstream(staged / kExecutable) << "#!/bin/sh\necho \"sandbox release " << version << "\"\n";
    fs::permissions(staged / kExecutable, fs::perms(0755));
  }
  // Written after the copy, so this version wins over a `version` file that came with the bundle.
  std::ofstream(staged / "version") << version << "\n";

  Release r;
  r.version = version;
  const std::string name = std::string(kExecutable) + "-" + version + ".tar.gz";
  r.archive_path = "/desktop/" + name;
  const fs::path archive = folder / name, signature = folder / (name + ".minisig");
  // The archive is written beside the staged folder, not in it, so tar never meets its own output.
  run({"tar", "-C", staged.string(), "-czf", archive.string(), "."});
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  run({"minisign", "-S", "-q", "-s", (dir / "release.key").string(), "-m", archive.string(), "-x",
       signature.string(), "-t", "timestamp:" + std::to_string(now) + " version:" + version});
  r.archive = read_file(archive);
  r.manifest = nlohmann::ordered_json{{"version", version},
                                      {"url", std::string(config::UPDATE_HOST) + r.archive_path},
                                      {"signature", base::crypto::base64_encode(read_file(signature))}}
                   .dump();
  return r;
}

}  // namespace sandbox
