/*
 * Checks for a newer signed release, downloads it and exchanges it with the installed bundle
 * folder. create() validates the settings and builds the HTTP clients; check() turns the manifest
 * into a Release, download() turns that into a VerifiedArchive, and install() unpacks it into a
 * staging folder and swaps it in. The settings stay constant once create() has returned, and the
 * announced version travels inside each result so that later steps can compare it again. Refusals
 * go through fail(). remove_interrupted_installs() finds leftovers by the name pattern that
 * make_staging() gives them.
 */
#include "platform/updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/crypto/base64.h"
#include "base/http/request.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "base/semver/semver.h"
#include "base/text/whitespace.h"
#include "base/url/url.h"
#include "config/config.h"
#include "config/sandbox.h"
#include "platform/tar.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::platform::updater");
  return log;
}

// Marks a folder as an installed bundle: create() and installed_bundle() both test for it through
// bundle_version().
constexpr std::string_view kVersionFile = "version";

// Logs the refusal where it happens and keeps `detail` out of the result: callers receive the bare
// code. `detail` is read during the call only, so temporaries may be passed.
std::unexpected<UpdaterError> fail(UpdaterError error, std::string_view detail) {
  logger()->warn("mise à jour refusée : {} ({})", to_text(error), detail);
  return std::unexpected(error);
}

// The tokens of a trusted comment ("timestamp:1700000000 version:1.2.0 file:a.tar.gz").
bool names_version(std::string_view comment, std::string_view version) {
  // Whole tokens are compared, so "version:1.2.0" does not match "version:1.2.0-rc1". With
  // "timestamp:1700000000 version:1.2.0" the first token spans 0 to 20, the blank moves i to 21,
  // and the second token, 21 to 34, matches.
  std::string wanted = fmt::format("version:{}", version);
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < comment.size() && comment[j] != ' ' && comment[j] != '\t') ++j;
    // After trailing blanks i and j both equal the size; substr then gives an empty view, which
    // never equals `wanted`, and the loop ends.
    if (comment.substr(i, j - i) == wanted) return true;
    i = j;
  }
  return false;
}

// False also when either text does not parse, so an unreadable running version means that no
// release counts as newer.
bool is_newer(std::string_view candidate, std::string_view running) {
  auto a = base::semver::parse(candidate);
  auto b = base::semver::parse(running);
  return a && b && *a > *b;
}

// Shared by make_staging() and remove_interrupted_installs(); if the two used different prefixes,
// leftovers would no longer be found. For /opt/app it gives ".app.update-".
std::string staging_prefix(const fs::path& bundle) {
  return fmt::format(".{}.update-", bundle.filename().string());
}

// A folder beside `bundle` with a fresh name (".<name>.update-XXXXXX"), made 0700.
std::optional<fs::path> make_staging(const fs::path& bundle) {
  // The staging folder sits in the bundle's parent because a rename cannot cross file systems.
  // mkdtemp overwrites the six X in place, hence the mutable string.
  std::string pattern = (bundle.parent_path() / (staging_prefix(bundle) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return fs::path(pattern);
}

// Removes the folder `name` of `parent` and everything in it; a link inside is removed, never
// followed, and a link in place of the folder is left alone.
bool remove_folder_at(int parent, const char* name) {
  // Everything below is addressed relative to an open descriptor, so the walk stays in this folder
  // even if a path above it is renamed meanwhile.
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns `fd`: closedir() closes it, and it stays usable for the *at calls
  // until then. Only a failed fdopendir leaves it to be closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  // A failure is remembered but does not stop the loop, so as much as possible is removed.
  bool ok = true;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat st;
    // The entry itself is examined, so a link to a folder is not S_ISDIR and goes to the plain
    // unlinkat, which removes the link.
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
    } else if (S_ISDIR(st.st_mode)) {
      // The recursive call stands first in the && so that it still runs after an earlier failure.
      ok = remove_folder_at(fd, e->d_name) && ok;
    } else if (::unlinkat(fd, e->d_name, 0) != 0) {
      ok = false;
    }
  }
  ::closedir(dir);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

// Failure is only logged, because the caller's outcome is already decided. What remains keeps its
// staging name, so the next remove_interrupted_installs() tries it again.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) logger()->warn("suppression de {} impossible : {}", path.string(), ec.message());
}

// Flushes the folder's own entries, not the contents of the files in it. Best effort: errors are
// ignored.
void sync_folder(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string_view to_text(UpdaterError error) {
  switch (error) {
    case UpdaterError::NoKey: return "aucune clé publique de mise à jour dans cette version";
    case UpdaterError::BadSettings: return "réglages de mise à jour invalides";
    case UpdaterError::NotInstalled: return "le programme n'est pas installé en paquet";
    case UpdaterError::Network: return "téléchargement impossible";
    case UpdaterError::Manifest: return "manifeste de version invalide";
    case UpdaterError::Signature: return "signature invalide";
    case UpdaterError::SignedVersion: return "la signature ne porte pas la version annoncée";
    case UpdaterError::Archive: return "archive refusée";
    case UpdaterError::Bundle: return "paquet incomplet ou d'une autre version";
    case UpdaterError::Install: return "installation impossible";
  }
  // Reached only by a value outside the enumerators; the switch has no default, which lets the
  // compiler warn about a new enumerator left without a text.
  return "mise à jour impossible";
}

// The two size caps keep their defaults from UpdaterSettings; create() later sets https_only, the
// body caps and the total time-outs over whatever `client` holds.
UpdaterSettings UpdaterSettings::from_config(fs::path bundle, std::string executable_name) {
  const config::UpdaterConfig& c = config::updater();
  UpdaterSettings s;
  s.endpoint = std::string(c.endpoint);
  s.pubkey = std::string(c.pubkey);
  s.require_signed_version = c.require_signed_version;
  s.running_version = std::string(config::VERSION);
  s.bundle = std::move(bundle);
  s.executable_name = std::move(executable_name);
  s.client.user_agent = fmt::format("morvelin-desktop/{} ({})", config::VERSION, config::PLATFORM_WORD);
  s.client.connect_timeout = std::chrono::seconds(15);
  return s;
}

VerifiedArchive::VerifiedArchive(VerifiedArchive&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), version_(std::move(other.version_)) {}

VerifiedArchive& VerifiedArchive::operator=(VerifiedArchive&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before the other is taken over. Without the
    // self-assignment test, a self-move would close the file and keep its number.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    version_ = std::move(other.version_);
  }
  return *this;
}

VerifiedArchive::~VerifiedArchive() {
  if (fd_ >= 0) ::close(fd_);
}

Updater::Updater(std::shared_ptr<const UpdaterSettings> settings, minisign::PublicKey key,
                 base::http::Client manifest_client, base::http::Client archive_client)
    : settings_(std::move(settings)),
      key_(key),
      manifest_client_(std::move(manifest_client)),
      archive_client_(std::move(archive_client)) {}

// Cheap checks come first and nothing is sent. `settings` is moved into shared ownership only at
// the end, after its last use here.
std::expected<Updater, UpdaterError> Updater::create(UpdaterSettings settings) {
  if (settings.pubkey.empty()) return fail(UpdaterError::NoKey, "LORVEK_UPDATER_PUBKEY vide");
  auto key = minisign::PublicKey::from_setting(settings.pubkey);
  if (!key) return fail(UpdaterError::BadSettings, "clé publique illisible");
  auto endpoint = base::url::Url::parse(settings.endpoint);
  if (!endpoint || endpoint->scheme() != "https")
    return fail(UpdaterError::BadSettings, "adresse du manifeste non https");
  if (!bundle_version(settings.bundle) || settings.executable_name.empty())
    return fail(UpdaterError::NotInstalled, settings.bundle.string());

  auto options = settings.client;
  // Applied before the lines below, so that https_only, the caps and the time-outs set here have
  // the last word.
  config::sandbox::apply(options);
  options.https_only = true;
  // The two clients differ in body cap and total time: by default 64 KiB and 60 s for the
  // manifest, 512 MiB and 15 minutes for the archive.
  options.max_body_bytes = settings.max_manifest_bytes;
  options.total_timeout = std::chrono::seconds(60);
  auto manifest_client = base::http::Client::create(options);
  options.max_body_bytes = settings.max_archive_bytes;
  options.total_timeout = std::chrono::minutes(15);
  auto archive_client = base::http::Client::create(options);
  if (!manifest_client || !archive_client) return fail(UpdaterError::BadSettings, "client HTTP");
  return Updater(std::make_shared<const UpdaterSettings>(std::move(settings)), *key,
                 std::move(*manifest_client), std::move(*archive_client));
}

// Three outcomes: an error, an empty optional when there is nothing to install, or a release. The
// coroutine reads members after suspending, so the Updater must outlive it.
boost::asio::awaitable<std::expected<std::optional<Release>, UpdaterError>> Updater::check() const {
  auto reply = co_await manifest_client_.send(base::http::Request::get(settings_->endpoint));
  if (!reply) co_return fail(UpdaterError::Network, reply.error().text);
  if (reply->status == 204) co_return std::optional<Release>();
  if (reply->status != 200)
    co_return fail(UpdaterError::Network, fmt::format("manifeste : statut {}", reply->status));

  auto doc = base::json::parse_strict(reply->body);
  if (!doc || !doc->is_object()) co_return fail(UpdaterError::Manifest, "pas un objet JSON");
  // A member of another JSON type counts as missing; a number given as version is not converted.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto version = text("version");
  auto url = text("url");
  auto signature = text("signature");
  if (!version || !url || !signature)
    co_return fail(UpdaterError::Manifest, "version, url ou signature manquant");
  // Tested apart from is_newer(), which would also answer false here and let a malformed manifest
  // pass for "nothing newer".
  if (!base::semver::parse(*version)) co_return fail(UpdaterError::Manifest, "version illisible");

  if (!is_newer(*version, settings_->running_version)) {
    logger()->info("pas de version plus récente ({} annoncée, {} installée)", *version,
                   settings_->running_version);
    co_return std::optional<Release>();
  }

  // The archive comes from the manifest's own origin, over https.
  auto endpoint = base::url::Url::parse(settings_->endpoint);
  auto archive = base::url::Url::parse(*url);
  // The release receives href() of this parsed address, not the manifest's raw text, so the
  // address fetched is the one checked here.
  if (!archive || archive->scheme() != "https" || !endpoint || !archive->same_origin(*endpoint))
    co_return fail(UpdaterError::Manifest, "archive hors de l'hôte du manifeste");
  auto signature_file = base::crypto::base64_decode(*signature);
  if (!signature_file) co_return fail(UpdaterError::Manifest, "signature non base64");

  co_return std::optional<Release>(Release{
      .version = *version,
      .archive_url = archive->href(),
      .signature = std::string(signature_file->begin(), signature_file->end()),
  });
}

boost::asio::awaitable<std::expected<VerifiedArchive, UpdaterError>> Updater::download(
    const Release& release) const {
  // `release` is a reference used after the suspension below: it must stay alive until the
  // coroutine ends.
  auto signature = minisign::Signature::parse(release.signature);
  if (!signature) co_return fail(UpdaterError::Signature, "fichier de signature illisible");
  // Compared before the download, which saves fetching a large archive whose signature could not
  // verify with this key.
  if (signature->key_id != key_.key_id)
    co_return fail(UpdaterError::Signature, to_text(minisign::VerifyError::KeyMismatch));

  auto reply = co_await archive_client_.send(base::http::Request::get(release.archive_url));
  if (!reply) co_return fail(UpdaterError::Network, reply.error().text);
  if (reply->status != 200)
    co_return fail(UpdaterError::Network, fmt::format("archive : statut {}", reply->status));

  // An unnamed private file: made 0600, unlinked at once, gone with its descriptor.
  std::string pattern = (fs::temp_directory_path() / "morvelin-update-XXXXXX").string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) co_return fail(UpdaterError::Archive, std::strerror(errno));
  ::unlink(pattern.c_str());
  // Built before verification so that each early return below closes the descriptor. Until
  // minisign::verify succeeds the object is not handed out.
  VerifiedArchive file(fd, release.version);
  const char* p = reply->body.data();
  std::size_t left = reply->body.size();
  while (left > 0) {
    // write may take only part: with 10 bytes left and 4 written, p advances by 4 and left becomes
    // 6. A result of 0 is treated as a failure, so the loop cannot spin without progress.
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) co_return fail(UpdaterError::Archive, std::strerror(errno));
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  reply->body.clear();
  // clear() alone would keep the capacity; this asks for the archive's memory back before
  // verification, which works from the file.
  reply->body.shrink_to_fit();

  // Verifies the stored file, the same one install() unpacks, rather than the reply in memory. On
  // success the value is the trusted comment.
  auto trusted = minisign::verify(key_, *signature, fd);
  if (!trusted) co_return fail(UpdaterError::Signature, to_text(trusted.error()));
  // Ties the version announced by the manifest to the signature; without this setting the
  // announced version is checked only against the bundle's version file, in install().
  if (settings_->require_signed_version && !names_version(*trusted, release.version))
    co_return fail(UpdaterError::SignedVersion, *trusted);
  co_return std::move(file);
}

std::expected<void, UpdaterError> Updater::install(const VerifiedArchive& archive) const {
  const fs::path& bundle = settings_->bundle;
  if (!is_newer(archive.version(), settings_->running_version))
    return fail(UpdaterError::Bundle, "version non plus récente");
  // Must precede make_staging(): the new folder matches the same pattern and would be removed too.
  // For the same reason two installs into one bundle must not overlap.
  remove_interrupted_installs(bundle);
  auto staging = make_staging(bundle);
  if (!staging) return fail(UpdaterError::Install, std::strerror(errno));

  if (auto unpacked = unpack_tar_gz(archive.fd(), *staging); !unpacked) {
    remove_quietly(*staging);
    return fail(UpdaterError::Archive, unpacked.error());
  }
  // The new bundle must be whole and of the announced version.
  struct stat st;
  fs::path executable = *staging / settings_->executable_name;
  // lstat does not follow links, so a link under the executable's name is refused, as is a file
  // without the owner's execute bit.
  if (::lstat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) {
    remove_quietly(*staging);
    return fail(UpdaterError::Bundle, "exécutable absent");
  }
  // An absent or unreadable version file gives an empty optional, which differs from any string
  // and is therefore refused too.
  if (bundle_version(*staging) != archive.version()) {
    remove_quietly(*staging);
    return fail(UpdaterError::Bundle, "fichier version différent du manifeste");
  }
  // mkdtemp made the folder 0700; after the exchange it is the bundle itself, which other users
  // must be able to enter.
  if (::chmod(staging->c_str(), 0755) != 0) {
    remove_quietly(*staging);
    return fail(UpdaterError::Install, std::strerror(errno));
  }
  sync_folder(*staging);

  // One exchange: the new bundle takes the old one's name; the old one takes the staging name.
  if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) != 0) {
    // Saved first, since the removal below may overwrite errno.
    int error = errno;
    remove_quietly(*staging);
    return fail(UpdaterError::Install, std::strerror(error));
  }
  // The parent holds both exchanged names; it is flushed before the old bundle is deleted.
  sync_folder(bundle.parent_path());
  // The staging name now refers to the old bundle. If its removal fails, the install still
  // succeeds.
  remove_quietly(*staging);
  logger()->info("version {} installée dans {}", archive.version(), bundle.string());
  return {};
}

void remove_interrupted_installs(const fs::path& bundle) {
  const fs::path folder = bundle.parent_path();
  const std::string prefix = staging_prefix(bundle);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    // mkdtemp's six characters after the prefix, and a folder, not a link to one.
    struct stat st;
    // The exact length keeps unrelated names out: for the prefix ".app.update-" (12 characters)
    // only 18-character names pass, so ".app.update-notes", with 17, is left alone.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
        ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      found.emplace_back(name);
  }
  // Removal starts once the listing is complete, so the folder does not change while being read.
  // The stream stays open because its descriptor anchors the removals.
  for (const std::string& name : found) {
    if (remove_folder_at(::dirfd(dir), name.c_str()))
      logger()->info("installation interrompue retirée : {}", (folder / name).string());
    else
      logger()->warn("installation interrompue {} : suppression impossible ({})",
                     (folder / name).string(), std::strerror(errno));
  }
  ::closedir(dir);
}

std::optional<std::string> bundle_version(const fs::path& bundle) {
  std::ifstream in(bundle / kVersionFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string all = text.str();
  // Counted before trimming, so surrounding white space uses up the 256 bytes as well.
  if (all.size() > 256) return std::nullopt;
  std::string_view value = base::text::trim(all);
  // "1.2.0\n" gives "1.2.0", while "1.2.0\nbeta" gives nothing. The text is not checked to be a
  // semantic version here.
  if (value.empty() || value.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return std::string(value);
}

// The first call has to come before an install in this process: the kernel's link follows the
// running file, so after the exchange it would name the staging folder, and a deleted path once
// that is removed. A failed first read is kept as well.
const std::optional<fs::path>& running_executable() {
  static const std::optional<fs::path> path = []() -> std::optional<fs::path> {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
  }();
  return path;
}

// The path is cached but the version file is read again at each call, so the answer can change
// while the program runs.
std::optional<fs::path> installed_bundle() {
  const auto& exe = running_executable();
  if (!exe) return std::nullopt;
  fs::path folder = exe->parent_path();
  if (!bundle_version(folder)) return std::nullopt;
  return folder;
}

}  // namespace platform
