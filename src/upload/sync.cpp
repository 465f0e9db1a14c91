#include "upload/sync.h"

// GCC 12 misreads Asio's coroutine-frame allocation (aligned_alloc, freed by the frame's own
// operator delete) once inlined into a large coroutine's ramp, and warns; the pair is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "base/log/log.h"
#include "base/rt/runtime.h"

namespace upload {

namespace {

using journal::RecordingJournal;
using journal::SegmentEntry;
using journal::SegmentState;

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::upload::sync");
  return logger;
}

// Clamps instead of wrapping, so a count too large for 32 bits cannot turn into a small one.
std::uint32_t count32(std::size_t n) {
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

// The pointer leads into `segments`, so it holds only under the same lock and until the vector
// changes. No such index gives nullptr.
SegmentEntry* first_entry(RecordingJournal& r, std::uint32_t index) {
  auto it = std::find_if(r.segments.begin(), r.segments.end(),
                         [&](const SegmentEntry& s) { return s.index == index; });
  return it == r.segments.end() ? nullptr : &*it;
}

std::uint32_t acked_count(const RecordingJournal& r) {
  return count32(std::count_if(r.segments.begin(), r.segments.end(),
                               [](const SegmentEntry& s) { return s.state == SegmentState::Acked; }));
}

// The smallest index from 0 that has no entry, whatever the entries' states and order.
std::uint32_t gap_free_run(const RecordingJournal& r) {
  // Works on a sorted copy, so the journal keeps its order. Entries 2, 0, 1, 4 give 3: the run 0,
  // 1, 2 ends at the missing 3, and 4 does not count.
  std::vector<std::uint32_t> indices;
  indices.reserve(r.segments.size());
  for (const SegmentEntry& s : r.segments) indices.push_back(s.index);
  std::sort(indices.begin(), indices.end());
  // A repeated index would end the run early: 0, 0, 1 would give 1 instead of 2.
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  std::uint32_t n = 0;
  for (std::uint32_t i : indices) {
    if (i != n) break;
    ++n;
  }
  return n;
}

// Hex digests may differ in letter case and still be equal. Only ASCII letters are folded,
// whatever the locale.
bool same_sha256(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The error that a stored failed outcome stands for.
UploadError stored_failure(std::string_view code) {
  // A code not listed here, "upload_invalid" included, becomes UploadInvalid, so a stored failure
  // always gives an error and is not sent again.
  if (code == "upload_expired") return UploadError::UploadExpired{};
  if (code == "empty_recording") return UploadError::EmptyRecording{};
  if (code == "segment_conflict") return UploadError::SegmentConflict{};
  if (code == "upload_not_found") return UploadError::UploadNotFound{};
  if (code == "payload_too_large") return UploadError::PayloadTooLarge{};
  return UploadError::UploadInvalid{};
}

SyncResult finalized_result(SyncResult::Finalized f) { return SyncResult{std::move(f)}; }

// A segment about to be sent: marked "sent" and read under one lock hold, so that its digest and
// its bytes always match even if it were written again meanwhile.
struct Next {
  bool gone = false;                                       // the journal has no entry for it any more
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // sent as read, never copied
  std::string sha256;
};
using Marked = std::expected<std::optional<Next>, UploadError>;

// Under one lock hold: records that the server holds segment `acked`, marks segment `next`
// "sent", saves once if either changed the journal, then reads `next`. Gives `next` when one
// was asked for.
Marked mark(const journal::SharedJournal& journal, std::optional<std::uint32_t> acked,
            std::optional<std::uint32_t> next) {
  if (!acked && !next) return std::optional<Next>{};
  auto g = lock(journal);
  bool dirty = false;
  if (acked) {
    SegmentEntry* e = first_entry(g->record, *acked);
    if (e != nullptr && e->state != SegmentState::Acked) {
      e->state = SegmentState::Acked;
      dirty = true;
    }
  }
  std::optional<Next> n;
  if (next) {
    n.emplace();
    SegmentEntry* e = first_entry(g->record, *next);
    if (e == nullptr) {
      n->gone = true;
    } else {
      n->sha256 = e->sha256;
      if (e->state != SegmentState::Sent) {
        e->state = SegmentState::Sent;
        dirty = true;
      }
    }
  }
  if (dirty)
    if (auto saved = g->save(); !saved) return std::unexpected(local(saved.error()));
  if (n && !n->gone) {
    auto read = g->read_segment(*next);
    if (!read) return std::unexpected(local(read.error()));
    n->bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*read));
  }
  return n;
}

}  // namespace

journal::LockedJournal::Guard lock(const journal::SharedJournal& journal) { return journal->lock(); }

UploadError local(const journal::IoError& error) { return UploadError::local(error.text()); }

// Keeps only ASCII letters, digits and hyphens, so the id cannot add a segment, query or fragment
// to the path: "a/../b?c" gives "/meetings/abc". An empty id gives "/meetings/".
std::string meeting_path(std::string_view recording_id) {
  std::string path = "/meetings/";
  for (char c : recording_id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-';
    if (keep) path.push_back(c);
  }
  return path;
}

// Marks as acknowledged what the server says it holds. It stops at the first conflict or failed
// save; entries saved before that keep their new state.
std::expected<void, UploadError> apply_received(const journal::SharedJournal& journal,
                                                const std::vector<ReceivedSegment>& received) {
  auto g = lock(journal);
  for (const ReceivedSegment& r : received) {
    SegmentEntry* e = first_entry(g->record, r.index);
    // An index that the journal does not know is ignored, not treated as an error.
    if (e == nullptr) continue;
    // Compared before the state is looked at, so different content is reported even for a segment
    // that is already acknowledged.
    if (!same_sha256(e->sha256, r.sha256)) return std::unexpected(UploadError::SegmentConflict{});
    if (e->state == SegmentState::Acked) continue;
    e->state = SegmentState::Acked;
    if (auto saved = g->save(); !saved) return std::unexpected(local(saved.error()));
  }
  return {};
}

// If the outcome cannot be saved, the caller gets the storage error instead of EmptyRecording.
UploadError empty_recording(const journal::SharedJournal& journal) {
  auto g = lock(journal);
  g->record.outcome = journal::Outcome::failed("empty_recording");
  if (auto saved = g->save(); !saved) return local(saved.error());
  return UploadError::EmptyRecording{};
}

void record_terminal(const journal::SharedJournal& journal, const UploadError& error) {
  // Other errors leave no outcome, so a later pass can try the recording again.
  if (!error.is_terminal()) return;
  auto g = lock(journal);
  g->record.outcome = journal::Outcome::failed(error.code());
  // There is no result to carry this failure, so it is only logged; the outcome stays set in
  // memory.
  if (auto saved = g->save(); !saved) log()->warn("issue non journalisée : {}", saved.error().text());
}

std::expected<SyncResult::Finalized, UploadError> finish(const journal::SharedJournal& journal,
                                                         std::string recording_id,
                                                         std::string web_path) {
  auto g = lock(journal);
  g->record.outcome = journal::Outcome::finalized(recording_id, web_path);
  if (auto saved = g->save(); !saved) return std::unexpected(local(saved.error()));
  // A segment file that the journal does not list was never sent: its folder stays whole.
  auto unlisted = g->unlisted_segments();
  if (!unlisted) {
    log()->warn("dossier local conservé : {}", unlisted.error().text());
  } else if (!unlisted->empty()) {
    log()->warn("dossier local conservé : segment {} non journalisé dans {}", unlisted->front(),
                g->dir.string());
  } else if (auto removed = g->remove_folder(); !removed) {
    log()->warn("dossier local non supprimé : {}", removed.error().text());
    (void)g->purge_audio();
  }
  return SyncResult::Finalized{std::move(recording_id), std::move(web_path)};
}

// Asks the server how the upload stands. A Finalized value means the recording is complete and
// finished locally too; nullopt means it is still open and the pass goes on. `upload_id` is a
// view, so the caller's string must live until the coroutine ends.
boost::asio::awaitable<std::expected<std::optional<SyncResult::Finalized>, UploadError>> refresh(
    const UploadClient& client, const journal::SharedJournal& journal, std::string_view upload_id,
    const RetryPolicy& policy) {
  using Result = std::expected<std::optional<SyncResult::Finalized>, UploadError>;
  auto status = co_await with_retry(policy, [&] { return client.status(upload_id); });
  if (!status) co_return std::unexpected(std::move(status).error());
  switch (status->status) {
    case ServerStatus::Finalized: {
      std::string id = status->recording_id.value_or("");
      // Built before the next line moves `id` away. The path is derived from the id alone.
      std::string path = meeting_path(id);
      auto done = finish(journal, std::move(id), std::move(path));
      if (!done) co_return std::unexpected(std::move(done).error());
      co_return Result(std::move(*done));
    }
    case ServerStatus::Expired: co_return std::unexpected(UploadError::UploadExpired{});
    case ServerStatus::Failed: co_return std::unexpected(UploadError::UploadInvalid{});
    case ServerStatus::Open:
    case ServerStatus::Finalizing: break;
  }
  // Finalizing is treated like Open: both take over the list of received segments.
  if (auto applied = apply_received(journal, status->received); !applied)
    co_return std::unexpected(std::move(applied).error());
  co_return Result(std::nullopt);
}

boost::asio::awaitable<SyncOutcome> sync_once(const UploadClient& client,
                                              const journal::SharedJournal& journal,
                                              const RetryPolicy& policy, bool refresh_first) {
  // 1. Snapshot.
  RecordingJournal snapshot;
  {
    auto g = lock(journal);
    snapshot = g->record;
  }

  // 2. An outcome already stored is never sent again.
  if (snapshot.outcome) {
    if (const auto* failed = snapshot.outcome->as_failed())
      co_return std::unexpected(stored_failure(failed->code));
    const auto* f = snapshot.outcome->as_finalized();
    co_return finalized_result({f->recording_id, f->web_path});
  }

  // 3. Nothing was ever recorded.
  if (snapshot.capture_finished && snapshot.segments.empty() && !snapshot.upload_id)
    co_return std::unexpected(empty_recording(journal));

  // 4. The server's upload: create it, or resume it.
  std::string upload_id;
  if (!snapshot.upload_id) {
    auto created = co_await with_retry(policy, [&] { return client.create(snapshot); });
    if (!created) co_return std::unexpected(std::move(created).error());
    upload_id = created->upload_id;
    std::optional<UploadError> failure;
    {
      auto g = lock(journal);
      g->record.upload_id = upload_id;
      if (auto saved = g->save(); !saved) failure = local(saved.error());
    }
    if (failure) co_return std::unexpected(std::move(*failure));
    if (auto applied = apply_received(journal, created->received); !applied)
      co_return std::unexpected(std::move(applied).error());
  } else {
    upload_id = *snapshot.upload_id;
    if (refresh_first) {
      auto refreshed = co_await refresh(client, journal, upload_id, policy);
      if (!refreshed) co_return std::unexpected(std::move(refreshed).error());
      if (*refreshed) co_return finalized_result(std::move(**refreshed));
    }
  }

  // 5. Send every segment not yet acknowledged, in index order.
  std::vector<std::uint32_t> to_send;
  {
    auto g = lock(journal);
    for (const SegmentEntry& s : g->record.segments)
      if (s.state != SegmentState::Acked) to_send.push_back(s.index);
  }
  // Each request overlaps the journal's save that the next one needs: while segment k is on
  // the wire, the blocking pool records the reply of segment k-1 ("acked"), marks segment k+1
  // "sent", saves both at once and reads k+1. Segment k+1's request starts only once k's reply
  // is in and that save is done, so every request still finds its "sent" on disk, and an
  // "acked" is only ever recorded after its reply; it reaches the disk one request later.
  std::optional<std::uint32_t> unsaved_ack;  // a segment the server holds, not yet recorded
  std::optional<Next> ready;                 // to_send[k], already marked "sent" and read
  for (std::size_t k = 0; k < to_send.size(); ++k) {
    const std::uint32_t index = to_send[k];
    if (!ready) {
      auto marked = mark(journal, std::exchange(unsaved_ack, std::nullopt), index);
      if (!marked) co_return std::unexpected(std::move(marked).error());
      ready = std::move(**marked);
    }
    Next next = std::move(*ready);
    ready.reset();
    if (next.gone) continue;

    const auto behind = std::exchange(unsaved_ack, std::nullopt);
    const auto ahead = k + 1 < to_send.size() ? std::optional(to_send[k + 1]) : std::nullopt;
    using namespace boost::asio::experimental::awaitable_operators;
    // The job owns what it touches: a cancelled pass leaves it to finish on its own. (Both
    // awaitables are made before the co_await: GCC 12 destroys a lambda temporary of a co_await
    // expression twice.)
    auto job_fn = [journal, behind, ahead] { return mark(journal, behind, ahead); };
    auto saving = base::rt::spawn_blocking(std::move(job_fn));
    auto sending = with_retry(
        policy, [&] { return client.put_segment(upload_id, index, next.bytes, next.sha256); });
    auto [put, job] = co_await (std::move(sending) && std::move(saving));
    Marked prepared = job ? std::move(*job)
                          : std::unexpected(UploadError::local(fmt::format(
                                "journal non enregistré : {}", base::rt::code(job.error()))));
    if (put) {
      if (!prepared) {
        // The save that went with this request failed and ends the pass; the reply is recorded
        // as it would be alone (in memory at least).
        (void)mark(journal, index, std::nullopt);
        co_return std::unexpected(std::move(prepared).error());
      }
      unsaved_ack = index;
      if (ahead) ready = std::move(**prepared);
      continue;
    }
    // The next segment may already be marked "sent": like this one, it is sent again by a
    // later pass, as every segment not acked is.
    if (put.error().is<UploadError::UploadFinalized>()) {
      // The server closed the upload: it may already be finalised.
      auto refreshed = co_await refresh(client, journal, upload_id, policy);
      if (!refreshed) co_return std::unexpected(std::move(refreshed).error());
      if (*refreshed) co_return finalized_result(std::move(**refreshed));
      co_return std::unexpected(UploadError::UploadFinalized{});
    }
    co_return std::unexpected(std::move(put).error());
  }
  if (unsaved_ack) {
    if (auto marked = mark(journal, unsaved_ack, std::nullopt); !marked)
      co_return std::unexpected(std::move(marked).error());
  }

  // 6. Count, including what the recorder wrote meanwhile.
  std::uint32_t n = 0;
  std::uint64_t duration_ms = 0;
  std::uint32_t acked = 0;
  std::uint32_t written = 0;
  bool capture_finished = false;
  {
    auto g = lock(journal);
    const RecordingJournal& r = g->record;
    n = gap_free_run(r);
    for (const SegmentEntry& s : r.segments)
      if (s.index < n) duration_ms += s.duration_ms;
    acked = acked_count(r);
    written = count32(r.segments.size());
    capture_finished = r.capture_finished;
  }

  // 7. The capture still runs: the rest comes in later passes.
  if (!capture_finished) co_return SyncResult{SyncResult::Pending{acked, written}};

  // 8. No segment 0: nothing the server could make a recording of.
  if (n == 0) co_return std::unexpected(empty_recording(journal));

  // 9. Finalise.
  auto finalized =
      co_await with_retry(policy, [&] { return client.finalize(upload_id, duration_ms, n); });
  if (finalized) {
    auto done = finish(journal, std::move(finalized->recording_id), std::move(finalized->web_path));
    if (!done) co_return std::unexpected(std::move(done).error());
    co_return finalized_result(std::move(*done));
  }
  const auto* missing = finalized.error().get_if<UploadError::MissingSegments>();
  if (missing == nullptr || missing->missing.empty())
    co_return std::unexpected(std::move(finalized).error());

  SyncResult::Resend resend;
  std::optional<UploadError> failure;
  {
    auto g = lock(journal);
    RecordingJournal& r = g->record;
    const bool all_known = std::all_of(missing->missing.begin(), missing->missing.end(),
                                       [&](std::uint32_t i) { return first_entry(r, i) != nullptr; });
    if (!all_known) {
      failure = UploadError::UploadInvalid{};
    } else {
      for (std::uint32_t i : missing->missing) {
        SegmentEntry* e = first_entry(r, i);
        if (e->state == SegmentState::Written) continue;
        e->state = SegmentState::Written;
        if (auto saved = g->save(); !saved) {
          failure = local(saved.error());
          break;
        }
      }
      if (!failure) {
        resend.missing = missing->missing;
        std::sort(resend.missing.begin(), resend.missing.end());
        resend.missing.erase(std::unique(resend.missing.begin(), resend.missing.end()),
                             resend.missing.end());
        resend.acked = acked_count(r);
        resend.written = count32(r.segments.size());
      }
    }
  }
  if (failure) co_return std::unexpected(std::move(*failure));
  co_return SyncResult{std::move(resend)};
}

}  // namespace upload
