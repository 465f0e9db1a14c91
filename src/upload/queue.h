// The upload queue: every recording the application still has to deal with, and the views the
// web UI shows of them.
//
//   upload::UploadQueue queue(lorvek_base, std::move(store));
//   queue.restore(recordings_root);                 // once, before the worker starts
//   queue.track(journal);                           // a recording just started
//   queue.notify.notify_one();                      // whoever changes the queue wakes the worker
//   auto list = queue.views();                      // newest first, for "lorvek://uploads"
//
// The queue keeps three maps keyed by `client_upload_id`, each behind its own mutex: the active
// recordings (`journals`), the recordings that failed for good (`failed`) and one view per
// recording known in this run (`views`). Lock rules: no two of these mutexes are ever held at
// once; the views mutex may be held while a journal's mutex is taken (registering, restoring);
// no queue mutex is ever taken while a journal's mutex is held, so the recorder, which holds
// its journal across slow writes, never waits for the queue. Nothing of the queue is stored:
// the journals are the stored state.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "auth/store.h"
#include "base/json/json.h"
#include "base/rt/notify.h"
#include "base/url/url.h"
#include "base/uuid/uuid.h"
#include "journal/journal.h"
#include "upload/client.h"
#include "upload/error.h"

namespace upload {

// A recording's upload as the UI shows it.
enum class UploadState {
  Sending,       // "sending": being uploaded, or waiting for the next pass with nothing wrong
  Retrying,      // "retrying": a transient failure; a later pass tries again after a back-off
  AuthRequired,  // "auth_required": no usable credential
  Blocked,       // "blocked": refused by the server or the local checks; waits before retrying
  Failed,        // "failed": terminal; the journal holds the failed outcome
  Done,          // "done": finalised by the server
};

std::string_view to_text(UploadState state);

struct UploadView {
  base::uuid::Uuid client_upload_id;
  std::string title;
  std::string started_at;     // RFC 3339 with the offset +00:00
  std::uint32_t acked = 0;    // segment entries in state "acked"
  std::uint32_t written = 0;  // segment entries, whatever their state
  bool capture_finished = false;
  UploadState state = UploadState::Sending;
  std::optional<std::string> code;     // the failure or refusal the state refers to
  std::optional<std::string> web_url;  // the recording's page once finalised, when safe

  friend bool operator==(const UploadView&, const UploadView&) = default;
};

// The view as a JSON object with its nine keys in order, `code` and `web_url` null when absent.
base::json::Json to_json(const UploadView& view);
// An array of views, in the given order (the payload of "lorvek://uploads").
base::json::Json to_json(const std::vector<UploadView>& views);
// The compact text of to_json.
std::string to_json_text(const UploadView& view);

// The worker's notice to the application core.
enum class QueueEvent {
  Uploads,  // the views changed: send "lorvek://uploads"
  State,    // the state document changed (a refused token was deleted): send "lorvek://state"
};

// What delete_failed did.
enum class DeleteOutcome {
  NotDeletable,  // the recording is not a failed one
  StorageError,  // its folder could not be removed; it stays failed
  Deleted,
};

// The application handle that the worker uses to reach the suite launcher's recording access
// (upload/access.h); the queue only keeps it.
class AppHandle;
class UploadWorker;

class UploadQueue {
 public:
  // A queue with no application handle, empty maps, a fresh notifier and both flags false.
  UploadQueue(base::url::Url base, std::shared_ptr<auth::SecretStore> store);
  UploadQueue(const UploadQueue&) = delete;
  UploadQueue& operator=(const UploadQueue&) = delete;

  // Rebuilds the queue from the journals under `root`, once at start: a journal still to be
  // uploaded first takes back the segment files that follow its last entry without a gap and
  // pass the segment checker (a save that failed after the file was placed); unfinished
  // captures are marked finished; recordings with segments or an upload id are tracked ("sending"); empty
  // ones get the failed outcome "empty_recording"; failed ones come back as "failed";
  // finalised ones are ignored. Never fails: a root that cannot be listed restores nothing,
  // and a save that fails is logged while the journal goes on with its new values in memory.
  void restore(const std::filesystem::path& root);

  // Registers an active recording with the view "sending", replacing any older entry and view.
  void track(const journal::SharedJournal& journal);

  // A copy of every view, newest `started_at` first.
  std::vector<UploadView> views() const;

  // The active recordings, oldest first. Takes each journal's mutex, one at a time, after the
  // map's mutex is released.
  std::vector<std::pair<base::uuid::Uuid, journal::SharedJournal>> active() const;

  // Stores the view of a recording, replacing any older one.
  void set_view(const base::uuid::Uuid& id, UploadView view);

  // Removes a failed recording's folder, then the recording and its view. A folder already
  // gone counts as removed; an active or unknown id is NotDeletable.
  DeleteOutcome delete_failed(const base::uuid::Uuid& id);

  // For the worker: a finalised recording leaves the active map (its view stays).
  void remove_active(const base::uuid::Uuid& id);
  // For the worker: a recording that failed for good moves from the active map to the failed
  // one (given its journal, which the worker's snapshot holds).
  void move_to_failed(const base::uuid::Uuid& id, journal::SharedJournal journal);

  bool is_active(const base::uuid::Uuid& id) const;
  bool is_failed(const base::uuid::Uuid& id) const;

  // The Lorvek base address: the origin every `web_url` keeps, and the upload client's base.
  const base::url::Url& base() const { return base_; }
  // The recorder's API token store; the queue holds the only long-lived reference.
  auth::SecretStore& store() const { return *store_; }

  // ---- The worker's side (defined in worker.cpp).

  // The worker's endless loop: a pass, then a wait until `notify` fires or the pass's delay
  // elapses (60 s after a client could not be built), whichever comes first. Never returns;
  // ends only by cancellation.
  boost::asio::awaitable<void> run(UploadWorker& worker, std::function<void(QueueEvent)> on_event);

  // The client for one recording. A recording made under a suite organisation gets the
  // launcher's app tokens (Denied "portal_unavailable" without an application handle, while a
  // recorder sign-out is pending or when the organisation may not record; "account_mismatch"
  // when another suite account is signed in; "shell_update_required"); any other recording
  // gets the recorder's API token from the store, and nothing when there is none (or the store
  // fails). A client that cannot be built is Local.
  boost::asio::awaitable<std::expected<std::optional<UploadClient>, UploadError>> client(
      std::optional<std::string> organization_id, std::optional<std::string> subject_id,
      const base::http::ClientOptions& http);

  // Set once by the application before the worker starts; absent until then.
  void set_app(std::shared_ptr<AppHandle> app) { app_.store(std::move(app)); }
  std::shared_ptr<AppHandle> app() const { return app_.load(); }

  // Wakes the worker; one wake-up is kept while the worker is busy.
  base::rt::Notify notify;
  // Set by retry_uploads before waking the worker: every wait is cleared at the next pass.
  std::atomic<bool> retry_requested{false};
  // Set when the recorder's identity changes or a pending sign-out completes, before waking
  // the worker: the waits for credentials are cleared at the next pass.
  std::atomic<bool> account_changed{false};

 private:
  using Map = std::unordered_map<base::uuid::Uuid, journal::SharedJournal>;

  void register_failed(journal::Journal journal);

  std::atomic<std::shared_ptr<AppHandle>> app_;
  const base::url::Url base_;
  const std::shared_ptr<auth::SecretStore> store_;
  mutable std::mutex journals_mutex_;
  Map journals_;
  mutable std::mutex failed_mutex_;
  Map failed_;
  mutable std::mutex views_mutex_;
  std::unordered_map<base::uuid::Uuid, UploadView> views_;
};

// The view of a journal, from a copy taken under its mutex. `web_url` is set only for a
// finalised journal whose web path passes safe_lorvek_url.
UploadView view_of(const base::url::Url& base, const journal::SharedJournal& journal, UploadState state,
                   std::optional<std::string> code);

// `base` followed by a path that the server sent, only when the path is a plain absolute path
// (a leading "/", not "//", no backslash, no "://", at most 512 bytes) that resolves onto the
// origin of `base`; its normalised address, query and fragment included.
std::optional<std::string> safe_lorvek_url(const base::url::Url& base, std::string_view path);

}  // namespace upload
