// The self-updater of an installed bundle: reads the release manifest, downloads the release's
// archive, checks its minisign signature and swaps the new bundle in place of the old one.
//
//   auto updater = platform::Updater::create(platform::UpdaterSettings::from_config(*bundle));
//   auto release = co_await updater->check();                // none: nothing newer
//   if (release && *release) {
//     auto archive = co_await updater->download(**release);  // verified, in a private file
//     auto done = updater->install(*archive);                // blocking: on the blocking pool
//   }
//
// The bundle is the folder that `cmake --install` lays out: the executable and a `version`
// file holding the version's text. The manifest is a small JSON object over https (see the
// README): the version, the archive's https address on the manifest's own host and the
// archive's signature. A release is refused unless its version is greater than the running one
// (no downgrade, no reinstall), its archive's signature verifies against the configured key
// and, when the settings ask for it, the signature's trusted comment holds "version:<v>" for
// the manifest's version. Installing unpacks beside the old bundle (platform/tar.h says what is
// refused), checks that the new bundle holds the executable and the same version, and puts it
// in place with one atomic exchange of the two folders; the old one is then removed. The
// running process goes on unchanged; a restart starts the executable at running_executable(),
// which then is the new one.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/http/client.h"
#include "platform/minisign.h"

namespace platform {

enum class UpdaterError {
  NoKey,          // the build holds no public key: no release can be trusted
  BadSettings,    // an endpoint that is not https, a key that does not parse
  NotInstalled,   // the running program is not an installed bundle
  Network,        // the manifest or the archive could not be fetched
  Manifest,       // the manifest is not the expected JSON
  Signature,      // the signature is missing, malformed, by another key or does not verify
  SignedVersion,  // the trusted comment names no version, or another one
  Archive,        // the archive could not be stored or unpacked, or holds a refused member
  Bundle,         // the unpacked bundle lacks the executable or holds another version
  Install,        // the swap on disk failed
};

// A French one-line text for the log.
std::string_view to_text(UpdaterError error);

struct UpdaterSettings {
  std::string endpoint;  // the manifest's https address
  std::string pubkey;    // base64 of the two-line minisign public-key file; empty: none
  bool require_signed_version = true;
  std::string running_version;
  std::filesystem::path bundle;  // the installed bundle folder
  std::string executable_name;   // the executable's file name inside it
  std::size_t max_manifest_bytes = 64 * 1024;
  std::size_t max_archive_bytes = std::size_t{512} << 20;
  // The HTTP client's options (user agent; in tests the test CA and the fake host's address).
  // The updater sets https_only and the body caps itself.
  base::http::ClientOptions client;

  // The build's settings (config::updater()) for the bundle at `bundle`.
  static UpdaterSettings from_config(std::filesystem::path bundle, std::string executable_name);
};

// A newer release, as the manifest announces it.
struct Release {
  std::string version;
  std::string archive_url;
  std::string signature;  // the minisign signature file's text
};

// The downloaded archive after its signature verified: an unnamed private file (mode 0600,
// already unlinked), closed with the object.
class VerifiedArchive {
 public:
  VerifiedArchive() = default;
  VerifiedArchive(int fd, std::string version) : fd_(fd), version_(std::move(version)) {}
  VerifiedArchive(VerifiedArchive&& other) noexcept;
  VerifiedArchive& operator=(VerifiedArchive&& other) noexcept;
  ~VerifiedArchive();
  int fd() const { return fd_; }
  const std::string& version() const { return version_; }

 private:
  int fd_ = -1;
  std::string version_;
};

class Updater {
 public:
  // Refuses settings without a key (NoKey), with an endpoint that is not https or a key that
  // does not parse (BadSettings), and a bundle folder without its `version` file (NotInstalled).
  // Nothing is fetched.
  static std::expected<Updater, UpdaterError> create(UpdaterSettings settings);

  // Reads the manifest: nothing when its version is not greater than the running one (or the
  // host answers 204 No Content), else the release.
  boost::asio::awaitable<std::expected<std::optional<Release>, UpdaterError>> check() const;
  // Fetches the archive into a private temporary file (at most max_archive_bytes) and verifies
  // its signature and, when required, the signed version.
  boost::asio::awaitable<std::expected<VerifiedArchive, UpdaterError>> download(
      const Release& release) const;
  // Unpacks the archive beside the bundle and swaps it in, first removing what interrupted
  // attempts left there. Blocking file work; on any failure the old bundle is untouched and
  // nothing of the attempt is left beside it.
  std::expected<void, UpdaterError> install(const VerifiedArchive& archive) const;

  const UpdaterSettings& settings() const { return *settings_; }

 private:
  Updater(std::shared_ptr<const UpdaterSettings> settings, minisign::PublicKey key,
          base::http::Client manifest_client, base::http::Client archive_client);

  std::shared_ptr<const UpdaterSettings> settings_;
  minisign::PublicKey key_;
  base::http::Client manifest_client_;
  base::http::Client archive_client_;
};

// Removes the folders that earlier installs into `bundle` left beside it when they were cut
// short (".<name>.update-XXXXXX"), links not followed: before each install, and once at start.
// Blocking; what cannot be removed is logged and left.
void remove_interrupted_installs(const std::filesystem::path& bundle);

// The text of the bundle's `version` file, trimmed of white space; none when it is missing,
// unreadable, empty or not one line.
std::optional<std::string> bundle_version(const std::filesystem::path& bundle);

// The running executable's resolved path (from /proc/self/exe), taken once at the first call
// so that it still names the installed program after an update swapped the folders.
const std::optional<std::filesystem::path>& running_executable();

// The bundle folder of the running executable: its folder, when a `version` file is there.
std::optional<std::filesystem::path> installed_bundle();

}  // namespace platform
