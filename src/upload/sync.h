// One synchronisation pass of one recording: brings its journal and its upload on the Lorvek
// web application into agreement and says what the worker should do next.
//
//   auto r = co_await sync_once(client, journal, policy, /*refresh_first=*/true);
//   if (r && std::holds_alternative<SyncResult::Pending>(r->value)) ...  // capture still runs
//
// A pass creates the server upload when the journal has none (or asks for its status when it
// has one and `refresh_first` is set), sends every segment the server has not acknowledged,
// one after the other, and once the capture has finished finalises with the gap-free run of
// segments from 0 and their duration. A finalised upload's folder is removed (or, when that
// fails, its audio). Every request goes through with_retry with the given policy; the journal
// lock is taken only for short local work (copying, marking, saving, reading one segment) and
// never across a request or a wait. While one segment's request is on the wire, the blocking
// pool saves the previous segment "acked" and the next one "sent" in one save and reads the
// next one; the next request waits for that save. Runs on the worker's task only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "journal/journal.h"
#include "upload/client.h"
#include "upload/error.h"
#include "upload/retry.h"

namespace upload {

struct SyncResult {
  // Finalised on the server; the journal says so and the folder is gone (or purged of audio).
  struct Finalized {
    std::string recording_id;
    std::string web_path;
    bool operator==(const Finalized&) const = default;
  };
  // Every segment written so far was sent; the capture still runs.
  struct Pending {
    std::uint32_t acked = 0;
    std::uint32_t written = 0;
    bool operator==(const Pending&) const = default;
  };
  // The server refused to finalise for these segments (ascending, no duplicates), which were
  // set back to "written" for the next pass.
  struct Resend {
    std::vector<std::uint32_t> missing;
    std::uint32_t acked = 0;
    std::uint32_t written = 0;
    bool operator==(const Resend&) const = default;
  };

  std::variant<Finalized, Pending, Resend> value;
  bool operator==(const SyncResult&) const = default;
};

using SyncOutcome = std::expected<SyncResult, UploadError>;

boost::asio::awaitable<SyncOutcome> sync_once(const UploadClient& client,
                                              const journal::SharedJournal& journal,
                                              const RetryPolicy& policy, bool refresh_first);

// Asks the server for the upload's status and acts on it: "finalized" finishes the recording
// (its web path built from the recording id), "expired" is UploadExpired, "failed"
// UploadInvalid; "open" and "finalizing" mark the segments the server holds and give nothing.
boost::asio::awaitable<std::expected<std::optional<SyncResult::Finalized>, UploadError>> refresh(
    const UploadClient& client, const journal::SharedJournal& journal, std::string_view upload_id,
    const RetryPolicy& policy);

// Marks "acked" every journal segment that the server holds with the same SHA-256 (ASCII case
// ignored), saving after each change; an index the journal lacks is skipped; a different
// SHA-256 is SegmentConflict.
std::expected<void, UploadError> apply_received(const journal::SharedJournal& journal,
                                                const std::vector<ReceivedSegment>& received);

// Records the failed outcome "empty_recording"; gives EmptyRecording, or Local when the save
// failed.
UploadError empty_recording(const journal::SharedJournal& journal);

// Records the failed outcome with the error's code, for terminal errors only; a failed save is
// only logged ("issue non journalisée : {}").
void record_terminal(const journal::SharedJournal& journal, const UploadError& error);

// Records the finalised outcome and removes the recording's folder; when the removal fails,
// logs "dossier local non supprimé : {}" and deletes the audio and staging files instead,
// keeping journal.json. A folder holding a segment file that the journal does not list (never
// sent) is left whole, with a warning. A failed save is Local and leaves the folder alone.
std::expected<SyncResult::Finalized, UploadError> finish(const journal::SharedJournal& journal,
                                                         std::string recording_id, std::string web_path);

// The journal's lock (never poisoned: a holder that failed leaves it usable).
journal::LockedJournal::Guard lock(const journal::SharedJournal& journal);

// Local with the I/O error's text.
UploadError local(const journal::IoError& error);

// "/meetings/" and the id without every character that is not an ASCII letter, digit or "-".
std::string meeting_path(std::string_view recording_id);

}  // namespace upload
