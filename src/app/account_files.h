// The recorder account's two small files in the data folder:
//   account.json    the stored profile, compact JSON {"name":…,"email":…,"organization":…}
//   pending-logout  the marker of a sign-out not yet completed, holding the one byte "1"
//
// Both are written through journal::write_private_atomic (mode 0600, flushed, renamed into
// place) after the data folder has been created with its parents (default permissions). Only
// the marker's existence is ever read.
#pragma once

#include <expected>
#include <filesystem>

#include "app/command_error.h"
#include "auth/account.h"
#include "journal/io_error.h"

namespace app {

inline constexpr const char* kAccountFile = "account.json";
inline constexpr const char* kLogoutMarker = "pending-logout";

// The account stored in `<data_dir>/account.json`. A missing or unreadable file, text that is
// not one account object, or anything but white space after it: the empty account, silently.
auth::AccountInfo read_account(const std::filesystem::path& data_dir);

// Creates the data folder and writes `account` as compact JSON to account.json.
std::expected<void, journal::IoError> write_account(const std::filesystem::path& data_dir,
                                                    const auth::AccountInfo& account);

// Creates the data folder and writes the marker; either failure is "local".
std::expected<void, CommandError> mark_logout(const std::filesystem::path& data_dir);

// Whether the marker exists. An I/O error other than "not found" is returned.
std::expected<bool, journal::IoError> logout_marker_exists(const std::filesystem::path& data_dir);

// Removes the marker; a marker already absent counts as removed.
std::expected<void, journal::IoError> remove_logout_marker(const std::filesystem::path& data_dir);

}  // namespace app
