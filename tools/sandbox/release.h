// The sandbox's releases for the self-updater. The sandbox keeps a signing key of its own in its
// state folder, made with the minisign tool on the first start like its authority: "release.key"
// (no password, 0600) and "release.pub", the public-key file that a sandbox build of the
// application trusts (config/sandbox.h) and no other build does. Asked for a version, it packs a
// bundle of that version and signs it with that key, as a release is published.
//
//   sandbox::ensure_release_key(dir);
//   auto release = sandbox::make_release(dir, "1.2.0", std::nullopt);
//   server.route("GET", release.archive_path, Reply(200, release.archive));
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sandbox {

// Makes the key pair in `dir` unless both of its files are there. Throws when the tool fails.
void ensure_release_key(const std::filesystem::path& dir);

struct Release {
  std::string version;
  std::string archive_path;  // on the update host: "/desktop/morvelin-desktop-<version>.tar.gz"
  std::string archive;       // the .tar.gz's bytes
  std::string manifest;      // the JSON document of config::UPDATE_MANIFEST_PATH
};

// The release of `version` (a semantic version, else std::invalid_argument): a bundle of the
// files of the folder `bundle` (by default, an executable that only names its version) with a
// `version` file, packed in dir/release/ and signed with the key, the signature's trusted
// comment naming the version. Throws when a tool fails.
Release make_release(const std::filesystem::path& dir, const std::string& version,
                     const std::optional<std::filesystem::path>& bundle);

}  // namespace sandbox
