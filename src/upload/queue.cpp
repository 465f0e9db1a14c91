/*
 * Journals enter through restore at start-up or track for a new recording, the worker's loop takes
 * them from active and reports back through set_view, remove_active and move_to_failed, and the UI
 * reads copies through views. Each operation locks one map for a short scope and lets go before it
 * locks the next, so a recording can briefly be missing from a map between two steps. Views are
 * built from a copy of the journal's record and hold no reference to it. The client for a
 * recording is chosen by whether an organisation id is given, and a missing recorder token is an
 * empty success, not an error.
 */
#include "upload/queue.h"

// GCC 12 misreads Asio's coroutine-frame allocation (aligned_alloc, freed by the frame's own
// operator delete) once inlined into a large coroutine's ramp, and warns; the pair is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include "base/log/log.h"
#include "base/rt/select.h"
#include "base/time/rfc3339.h"
#include "segment/check.h"
#include "segment/segmenter.h"
#include "upload/access.h"
#include "upload/worker.h"

namespace upload {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::upload::queue");
  return logger;
}

constexpr std::size_t kMaxWebPathBytes = 512;

// Clamps instead of wrapping, so a count above UINT32_MAX shows as UINT32_MAX and not as a small
// number.
std::uint32_t count32(std::size_t n) {
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

// A segment file that the checker accepts, with the duration the recorder gives its packets.
std::optional<std::uint64_t> checked_duration(std::span<const std::uint8_t> bytes) {
  auto track = segment::check::parse_aac_mp4(bytes);
  // A sample rate of 0 gives no usable duration, so such a file is refused just like one that does
  // not parse.
  if (!track || track->sample_rate == 0) return std::nullopt;
  return segment::duration_ms(track->sample_count, track->sample_rate);
}

// Takes a plain record, so no lock is needed here. The state and code come from the caller and are
// not derived from the record's outcome.
UploadView view_of_record(const base::url::Url& base, const journal::RecordingJournal& r,
                          UploadState state, std::optional<std::string> code) {
  UploadView v;
  v.client_upload_id = r.client_upload_id;
  v.title = r.title;
  v.started_at = base::time::format_offset(r.started_at);
  // With four entries of which two are Acked, acked is 2 and written is 4.
  v.acked = count32(std::count_if(r.segments.begin(), r.segments.end(), [](const auto& s) {
    return s.state == journal::SegmentState::Acked;
  }));
  v.written = count32(r.segments.size());
  v.capture_finished = r.capture_finished;
  v.state = state;
  v.code = std::move(code);
  if (r.outcome)
    if (const auto* f = r.outcome->as_finalized()) v.web_url = safe_lorvek_url(base, f->web_path);
  return v;
}

}  // namespace

std::string_view to_text(UploadState state) {
  switch (state) {
    case UploadState::Sending: return "sending";
    case UploadState::Retrying: return "retrying";
    case UploadState::AuthRequired: return "auth_required";
    case UploadState::Blocked: return "blocked";
    case UploadState::Failed: return "failed";
    case UploadState::Done: return "done";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new state is left out.
  return "sending";
}

base::json::Json to_json(const UploadView& v) {
  base::json::Json j = base::json::Json::object();
  j["client_upload_id"] = v.client_upload_id.to_string();
  j["title"] = v.title;
  j["started_at"] = v.started_at;
  j["acked"] = v.acked;
  j["written"] = v.written;
  j["capture_finished"] = v.capture_finished;
  j["state"] = std::string(to_text(v.state));
  // Both branches are wrapped in Json because the conditional needs one common type; the null
  // keeps the key present in the object.
  j["code"] = v.code ? base::json::Json(*v.code) : base::json::Json(nullptr);
  j["web_url"] = v.web_url ? base::json::Json(*v.web_url) : base::json::Json(nullptr);
  return j;
}

base::json::Json to_json(const std::vector<UploadView>& views) {
  base::json::Json a = base::json::Json::array();
  for (const UploadView& v : views) a.push_back(to_json(v));
  return a;
}

std::string to_json_text(const UploadView& view) { return base::json::dump_compact(to_json(view)); }

UploadView view_of(const base::url::Url& base, const journal::SharedJournal& journal, UploadState state,
                   std::optional<std::string> code) {
  journal::RecordingJournal copy;
  {
    // The mutex is held for the copy alone; formatting the time and resolving the URL happen after
    // it is released. Callers in this class drop their own guard on the journal before they come
    // here.
    auto g = journal->lock();
    copy = g->record;
  }
  return view_of_record(base, copy, state, std::move(code));
}

std::optional<std::string> safe_lorvek_url(const base::url::Url& base, std::string_view path) {
  // "/recordings/42" goes on to be resolved, while "recordings/42" and the empty path stop here.
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (path.starts_with("//")) return std::nullopt;
  // URL parsing treats a backslash in an http or https address as a slash, so "/\host" would be
  // read like "//host" and name another host.
  if (path.find('\\') != std::string_view::npos) return std::nullopt;
  if (path.find("://") != std::string_view::npos) return std::nullopt;
  // The limit counts bytes, not characters: 512 pass, 513 are refused.
  if (path.size() > kMaxWebPathBytes) return std::nullopt;
  auto resolved = base.resolve(path);
  if (!resolved) return std::nullopt;
  // The parser drops tabs and line breaks, so "/\t/host" would still leave the origin.
  if (!resolved->same_origin(base)) return std::nullopt;
  return resolved->href();
}

UploadQueue::UploadQueue(base::url::Url base, std::shared_ptr<auth::SecretStore> store)
    : base_(std::move(base)), store_(std::move(store)) {}

void UploadQueue::restore(const std::filesystem::path& root) {
  auto listed = journal::Journal::list(root);
  if (!listed) return;
  for (journal::Journal& j : *listed) {
    // A recorded outcome settles the matter, so these journals are neither searched for more
    // segments nor saved again.
    if (j.record.outcome) {
      if (j.record.outcome->as_failed()) register_failed(std::move(j));
      continue;  // finalised: no view, the folder stays as it is
    }
    // A segment placed just before a journal save that failed (a full or read-only disk) is
    // whole on disk but not listed: it is taken back, checked, before the journal is used.
    const bool adopted = !j.adopt_segments(checked_duration).empty();
    // Writes only when something changed: segments were taken back, or the capture flag was still
    // false. A journal that is already finished and complete is not rewritten.
    if (adopted || !j.record.capture_finished) {
      j.record.capture_finished = true;
      if (auto saved = j.save(); !saved)
        log()->warn("journal non mis à jour : {}", saved.error().message);
    }
    // An upload id without any segment is still tracked, because an upload has already been
    // created for it on the server.
    if (!j.record.segments.empty() || j.record.upload_id) {
      track(journal::share(std::move(j)));
      continue;
    }
    // Must be set before register_failed, which reads the view's code from this outcome.
    j.record.outcome = journal::Outcome::failed("empty_recording");
    if (auto saved = j.save(); !saved) log()->warn("journal non mis à jour : {}", saved.error().message);
    register_failed(std::move(j));
  }
}

void UploadQueue::register_failed(journal::Journal j) {
  journal::SharedJournal shared = journal::share(std::move(j));
  std::optional<std::string> code;
  base::uuid::Uuid id;
  {
    // The id and code are copied out and the guard released first, since the queue's mutexes may
    // not be taken while a journal's mutex is held.
    auto g = shared->lock();
    id = g->record.client_upload_id;
    if (g->record.outcome)
      if (const auto* f = g->record.outcome->as_failed()) code = f->code;
  }
  {
    std::lock_guard lock(journals_mutex_);
    journals_.erase(id);
  }
  {
    std::lock_guard lock(views_mutex_);
    // view_of takes the journal's mutex under the views mutex, the one nesting that the lock rules
    // allow.
    views_.insert_or_assign(id, view_of(base_, shared, UploadState::Failed, std::move(code)));
  }
  {
    std::lock_guard lock(failed_mutex_);
    // The handle is moved only here, after view_of has used it.
    failed_.insert_or_assign(id, std::move(shared));
  }
}

void UploadQueue::track(const journal::SharedJournal& journal) {
  base::uuid::Uuid id;
  {
    auto g = journal->lock();
    id = g->record.client_upload_id;
  }
  {
    // The view is stored before the journal becomes active. In the other order the worker could
    // pick up a new recording and set its view, and this "sending" view would then overwrite it.
    std::lock_guard lock(views_mutex_);
    views_.insert_or_assign(id, view_of(base_, journal, UploadState::Sending, std::nullopt));
  }
  {
    std::lock_guard lock(journals_mutex_);
    journals_.insert_or_assign(id, journal);
  }
}

std::vector<UploadView> UploadQueue::views() const {
  std::vector<UploadView> out;
  {
    std::lock_guard lock(views_mutex_);
    // Only the copying is done under the lock; sorting works on the copies.
    out.reserve(views_.size());
    for (const auto& [id, v] : views_) out.push_back(v);
  }
  // The +00:00 text sorts bytewise in time order.
  std::stable_sort(out.begin(), out.end(),
                   [](const UploadView& a, const UploadView& b) { return a.started_at > b.started_at; });
  return out;
}

std::vector<std::pair<base::uuid::Uuid, journal::SharedJournal>> UploadQueue::active() const {
  std::vector<std::pair<base::uuid::Uuid, journal::SharedJournal>> pairs;
  {
    std::lock_guard lock(journals_mutex_);
    pairs.assign(journals_.begin(), journals_.end());
  }
  // Each start time is read under its journal's mutex, one journal at a time, with no queue
  // mutex held.
  std::vector<std::pair<journal::UtcTime, std::size_t>> keys;
  keys.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto g = pairs[i].second->lock();
    // The start time is copied beside its position, so the sort needs no journal lock. Starts of
    // 10:05 and 09:50 give the keys (10:05, 0) and (09:50, 1), which sort to positions 1, 0.
    keys.emplace_back(g->record.started_at, i);
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<base::uuid::Uuid, journal::SharedJournal>> out;
  out.reserve(pairs.size());
  // Each position occurs exactly once in keys, so moving out of pairs never reads an element
  // already moved.
  for (const auto& [t, i] : keys) out.push_back(std::move(pairs[i]));
  return out;
}

void UploadQueue::set_view(const base::uuid::Uuid& id, UploadView view) {
  std::lock_guard lock(views_mutex_);
  views_.insert_or_assign(id, std::move(view));
}

DeleteOutcome UploadQueue::delete_failed(const base::uuid::Uuid& id) {
  journal::SharedJournal j;
  {
    std::lock_guard lock(failed_mutex_);
    auto it = failed_.find(id);
    if (it == failed_.end()) return DeleteOutcome::NotDeletable;
    // The handle is copied out so that the failed mutex is free again before the journal's mutex
    // is taken for the slow folder removal.
    j = it->second;
  }
  {
    auto g = j->lock();
    auto removed = g->remove_folder();
    // Returning here leaves both the failed entry and the view in place, so the deletion can be
    // asked for again. That is why the folder goes first and the map entries after it.
    if (!removed && removed.error().kind != journal::IoErrorKind::NotFound) {
      log()->warn("suppression de l'enregistrement : {}", removed.error().message);
      return DeleteOutcome::StorageError;
    }
  }
  {
    std::lock_guard lock(failed_mutex_);
    failed_.erase(id);
  }
  {
    std::lock_guard lock(views_mutex_);
    views_.erase(id);
  }
  return DeleteOutcome::Deleted;
}

void UploadQueue::remove_active(const base::uuid::Uuid& id) {
  std::lock_guard lock(journals_mutex_);
  journals_.erase(id);
}

void UploadQueue::move_to_failed(const base::uuid::Uuid& id, journal::SharedJournal journal) {
  {
    // This inner scope ends before the failed mutex is taken, so the two are not held together. In
    // between, is_active and is_failed both answer false for this id. The view is not touched.
    std::lock_guard lock(journals_mutex_);
    journals_.erase(id);
  }
  std::lock_guard lock(failed_mutex_);
  failed_.insert_or_assign(id, std::move(journal));
}

bool UploadQueue::is_active(const base::uuid::Uuid& id) const {
  std::lock_guard lock(journals_mutex_);
  return journals_.contains(id);
}

bool UploadQueue::is_failed(const base::uuid::Uuid& id) const {
  std::lock_guard lock(failed_mutex_);
  return failed_.contains(id);
}

// ---- Its worker's loop and the client of a recording

boost::asio::awaitable<void> UploadQueue::run(UploadWorker& worker,
                                              std::function<void(QueueEvent)> on_event) {
  base::rt::Clock& clock = worker.clock();
  for (;;) {
    auto delay = co_await worker.pass(*this, on_event);
    // A pass that returns no delay waits kLocalErrorWait instead.
    const auto wait = delay ? *delay : base::rt::Clock::Duration(kLocalErrorWait);
    // With a delay of 30 s and a notification after 2 s, the next pass starts after 2 s. A
    // notification that arrives during a pass is kept, so this wait then ends at once.
    co_await base::rt::select(notify.notified(), clock.sleep(wait));
  }
}

boost::asio::awaitable<std::expected<std::optional<UploadClient>, UploadError>> UploadQueue::client(
    std::optional<std::string> organization_id, std::optional<std::string> subject_id,
    const base::http::ClientOptions& http) {
  using Result = std::expected<std::optional<UploadClient>, UploadError>;
  if (organization_id) {
    // A recording made under a suite organisation: the launcher's app tokens, or nothing.
    std::shared_ptr<AppHandle> handle = app();
    if (!handle) co_return std::unexpected(UploadError::denied("portal_unavailable"));
    // Checked before the launcher is asked for anything, so a pending sign-out stops the attempt
    // early.
    if (handle->logout_pending()) co_return std::unexpected(UploadError::denied("portal_unavailable"));
    const LauncherIdentity identity = co_await handle->launcher_identity(*organization_id);
    // Accounts are compared only when both subjects are known. As this comes before the other
    // identity checks, a mismatch is the code reported even when an update is also required.
    if (identity.profile_subject && subject_id && *identity.profile_subject != *subject_id)
      co_return std::unexpected(UploadError::denied("account_mismatch"));
    if (identity.shell_update_required)
      co_return std::unexpected(UploadError::denied("shell_update_required"));
    // The test for profile_subject also protects the dereference just below.
    if (!identity.may_record || !identity.profile_subject)
      co_return std::unexpected(UploadError::denied("portal_unavailable"));
    RecordingAccess access{std::move(handle), *organization_id, *identity.profile_subject};
    auto c = http_client(http);
    if (!c) co_return std::unexpected(std::move(c).error());
    // Result is spelled out so that the client is placed inside the optional of a successful
    // expected.
    co_return Result(
        UploadClient(Credential{Credential::Recording{std::move(access)}}, base(), std::move(*c)));
  }
  // A recording made with the recorder's own sign-in: its API token, when the store has one.
  auto token = store().get();
  // The outer test covers a store that failed, the inner one a store without a token. Both give a
  // success holding nothing, which the caller can tell apart from an UploadError.
  if (!token || !*token) co_return Result(std::nullopt);
  auto c = UploadClient::make(base(), std::move(**token), http);
  if (!c) co_return std::unexpected(std::move(c).error());
  co_return Result(std::move(*c));
}

}  // namespace upload
