// One recording on disk: its folder under the recordings root, journal.json and its segments.
//
//   auto j = journal::Journal::create_for_org(root, title, now, {now, "remote_informed"}, {}, {});
//   TRY_VOID(j->write_segment(0, bytes, sha256_hex(bytes), 60'000));   // file, then journal
//   j->record.capture_finished = true;
//   TRY_VOID(j->save());
//
// The folder is named by the recording's `client_upload_id` and holds journal.json, one file
// per segment ("segment-00007.m4a") and, after a failed write, the staging files of
// `write_private_atomic`. The root and every recording folder get mode 0700. Every change is
// made durable at once; a crash leaves the previous or the new journal, never a torn one, and
// a journal lists a segment only once its file is complete.
//
// A Journal is not thread-safe by itself: it is shared as a `SharedJournal` (below), and
// every holder changes `record` and calls `save` under its lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/locked.h"
#include "journal/io_error.h"
#include "journal/record.h"

namespace journal {

// "segment-", the index zero-padded to at least five digits, ".m4a".
std::string segment_file_name(std::uint32_t index);

// The index a segment file's name stands for: exactly the names that segment_file_name makes.
std::optional<std::uint32_t> segment_index_of(std::string_view file_name);

// Whether a segment file's bytes are a complete segment, and its duration in milliseconds
// when they are.
using SegmentCheck = std::function<std::optional<std::uint64_t>(std::span<const std::uint8_t>)>;

class Journal {
 public:
  std::filesystem::path dir;  // the recording's folder, as created or loaded
  RecordingJournal record;

  // Makes a new version-4 id, creates the root and the recording's folder (both set to 0700)
  // and saves the fresh journal. When that first save fails, the folder is removed again (a
  // removal that fails too is only logged) and the save's error returned.
  static std::expected<Journal, IoError> create_for_org(const std::filesystem::path& root,
                                                        std::string title, UtcTime started_at,
                                                        Consent consent,
                                                        std::optional<std::string> organization_id,
                                                        std::optional<std::string> subject_id);

  // Writes the segment file, then replaces any entry of this index by a fresh "written" one
  // (the list stays sorted by index) and saves. After a failed file write nothing changed;
  // after a failed save the entry stays in memory and the file on disk, where
  // `adopt_segments` finds it again once the journal has been reloaded.
  std::expected<void, IoError> write_segment(std::uint32_t index, std::span<const std::uint8_t> bytes,
                                             std::string_view sha256, std::uint64_t duration_ms);

  // The segment file's bytes; a missing file is an error.
  std::expected<std::vector<std::uint8_t>, IoError> read_segment(std::uint32_t index) const;

  // Deletes every file of the folder whose extension is exactly "m4a" or "tmp"; journal.json
  // and anything else stay. The first failed deletion stops the purge and is returned.
  std::expected<void, IoError> purge_audio() const;

  // Removes the folder with everything in it, journal.json last: a removal that fails
  // part-way keeps the journal. A folder that is not there gives NotFound.
  std::expected<void, IoError> remove_folder() const;

  // Adds an entry in state "written" for each segment file that follows the highest listed
  // index (from 0 when none is listed) without a gap and that `check` accepts, its size and
  // SHA-256 taken from the file now; stops at the first index without a file, unreadable or
  // refused. Returns the indices added, in order; saving is the caller's.
  std::vector<std::uint32_t> adopt_segments(const SegmentCheck& check);

  // The indices of the folder's segment files that no entry lists, in order. Such a file was
  // never uploaded: a folder holding one must not be removed.
  std::expected<std::vector<std::uint32_t>, IoError> unlisted_segments() const;

  // Writes `record` to journal.json through write_private_atomic.
  std::expected<void, IoError> save() const;

  // The journals of every recording folder of `root`, oldest `started_at` first (equal times
  // in listing order). A missing root gives an empty list; folders without journal.json are
  // skipped silently, unreadable journals with a warning. Fails only when `root` exists but
  // cannot be listed.
  static std::expected<std::vector<Journal>, IoError> list(const std::filesystem::path& root);

  // Reads `<dir>/journal.json` by the strict rules of format.h.
  static std::expected<Journal, IoError> load(const std::filesystem::path& dir);

  std::filesystem::path journal_path() const { return dir / "journal.json"; }
  std::filesystem::path segment_path(std::uint32_t index) const {
    return dir / segment_file_name(index);
  }
};

// A journal shared between the start command, the recorder, the upload queue and the worker,
// behind one mutex. A holder that failed does not poison it: the next one locks and goes on.
//
//   journal::SharedJournal j = journal::share(std::move(created));
//   {
//     auto g = j->lock();
//     g->record.capture_finished = true;
//     auto saved = g->save();
//   }
using LockedJournal = base::Locked<Journal>;
using SharedJournal = std::shared_ptr<LockedJournal>;

inline SharedJournal share(Journal journal) {
  return std::make_shared<LockedJournal>(std::move(journal));
}

}  // namespace journal
