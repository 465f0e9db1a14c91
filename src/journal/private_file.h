// Small private files written so that a crash never leaves a half-written one in place.
//
// `write_private_atomic` is the one way the application writes its private files (journals,
// audio segments, the stored account, the sign-out marker, the launcher's files):
//
//   TRY_VOID(journal::write_private_atomic(dir / "account.json", text));
//
// The bytes go to a temporary file beside the target (the target's name with its extension
// replaced by "tmp": journal.json is staged as journal.tmp, pending-logout as
// pending-logout.tmp), created afresh with mode 0600 (a left-over file or link at that name
// is removed first, and a link is never followed), flushed to stable storage (its data and
// size: fdatasync),
// renamed over the target, and then the folder itself is flushed. A reader therefore sees either the old
// content or the new one, never a mix. On failure the temporary file is left where it is and
// the target is unchanged (unless only the folder's flush failed: then the target has already
// been replaced). The function takes no lock: two writes of the same target must not run at
// once, since they share the temporary name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "journal/io_error.h"

namespace journal {

std::expected<void, IoError> write_private_atomic(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes);
std::expected<void, IoError> write_private_atomic(const std::filesystem::path& path,
                                                  std::string_view bytes);

// The staging name of `path`: its extension replaced by "tmp", or ".tmp" appended when the
// name has none (a name that starts with its only dot has none).
std::filesystem::path staging_path(const std::filesystem::path& path);

// The whole content of a file.
std::expected<std::vector<std::uint8_t>, IoError> read_whole_file(const std::filesystem::path& path);

// Creates `dir` with any missing parents (an existing folder is fine) and sets its mode to
// 0700, on every call. A symbolic link at `dir` itself is an error (nothing is changed
// through it).
std::expected<void, IoError> create_private_dir(const std::filesystem::path& dir);

}  // namespace journal
