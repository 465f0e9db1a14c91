/*
 * Keeps a profile and a sign-out marker as two files in one data folder, with no state held
 * between calls. Reading the profile turns a failure into an empty account, while the marker
 * functions report theirs to the caller. The two writers create the folder first; the others
 * don't, so a folder that does not exist yet reads as no account and no marker.
 */
#include "app/account_files.h"

#include <cerrno>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "journal/private_file.h"

namespace app {

namespace fs = std::filesystem;

auth::AccountInfo read_account(const fs::path& data_dir) {
  auto bytes = journal::read_whole_file(data_dir / kAccountFile);
  if (!bytes) return {};
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto account = auth::AccountInfo::from_json_text(text);
  if (!account) return {};
  return *account;
}

std::expected<void, journal::IoError> write_account(const fs::path& data_dir,
                                                    const auth::AccountInfo& account) {
  if (auto made = journal::create_private_dir(data_dir); !made) return made;
  return journal::write_private_atomic(data_dir / kAccountFile, account.to_json_text());
}

std::expected<void, CommandError> mark_logout(const fs::path& data_dir) {
  // The || stops at the first failure, so no marker is written when the folder could not be made.
  // The I/O detail is dropped here, unlike in write_account.
  if (!journal::create_private_dir(data_dir) ||
      !journal::write_private_atomic(data_dir / kLogoutMarker, std::string_view("1")))
    return refuse(CommandCode::Local);
  return {};
}

std::expected<bool, journal::IoError> logout_marker_exists(const fs::path& data_dir) {
  const fs::path marker = data_dir / kLogoutMarker;
  struct stat st {};
  if (::stat(marker.c_str(), &st) == 0) return true;
  // Only ENOENT means "no marker". Anything else, such as EACCES on the folder, leaves the
  // question open and must not be read as false.
  if (errno == ENOENT) return false;
  return std::unexpected(
      journal::IoError::from_errno(errno, fmt::format("examen de {}", marker.string())));
}

std::expected<void, journal::IoError> remove_logout_marker(const fs::path& data_dir) {
  const fs::path marker = data_dir / kLogoutMarker;
  std::error_code ec;
  fs::remove(marker, ec);  // false without an error when the file is absent
  if (ec)
    return std::unexpected(
        journal::IoError::from_error_code(ec, fmt::format("suppression de {}", marker.string())));
  return {};
}

}  // namespace app
