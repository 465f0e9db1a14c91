// The shared state of the application: one object, made once by the set-up hook and reachable
// from commands, background tasks, the recorder observer, the tray and the suite launcher.
//
//   auto inner = MUST(app::Inner::create(std::move(parts)));   // once, on the main thread
//   app.manage(inner);
//   if (auto out = inner->disconnect(false); !out) answer(out.error());
//   inner->emit_state();                                // "lorvek://state" to the web view main
//
// Each part of the mutable state sits behind its own mutex (`Locked`); a few flags and values
// are atomics. Lock order: `activity` first; while it is held, `active`, `sign_in_cancel`,
// `account` and `update` may be taken, one at a time; a journal's lock is taken only inside
// `active`'s. `portal` is never held together with another lock of Inner. No lock is held
// while an event is sent or across network I/O. Every member may be used from any thread.
//
// No call made on the main thread waits on the Secret Service: there the signed-in test reads
// what is known of the token (`token_presence`, kept current by every call of the store) and
// the pending sign-out as the last holder of `activity` left it, while other threads ask the
// store itself. The first look at the store, and the completion of a sign-out left pending by
// the last run, happen on the blocking pool right after creation; until that look has
// answered, a token counts as present when account.json holds a profile, so that a user who
// was signed in does not see the sign-in page flash by (the state is sent again if the look
// finds otherwise).
//
// The recorder account has two sources: its own browser sign-in (the token in the secret store,
// the profile in account.json) and the identity that the suite sign-in lends (`portal`), with
// which it counts as signed in without a token. A sign-out that cannot complete at once, or
// that a recording defers, stays pending (`Activity::logout_pending` and the marker file
// pending-logout) until it completes; meanwhile the recorder counts as signed out.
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
#include <variant>

#include "app/command_error.h"
#include "app/desktop.h"
#include "app/inner_token.h"
#include "app/state_view.h"
#include "app/update_status.h"
#include "auth/account.h"
#include "auth/store.h"
#include "base/http/client.h"
#include "base/locked.h"
#include "base/rt/oneshot.h"
#include "base/url/url.h"
#include "base/uuid/uuid.h"
#include "capture/permissions.h"
#include "recorder/recorder.h"
#include "suite/app.h"
#include "upload/queue.h"

namespace shell {
class Application;
}

namespace app {

// What is under way, under `Inner::activity`.
struct Activity {
  bool starting = false;        // a recording start runs (its guard clears it)
  bool updating = false;        // an update downloads, installs or restarts into the new version
  bool logout_pending = false;  // a recorder sign-out waits to be completed

  // Completes a pending sign-out; called with the activity lock held. Does nothing unless
  // `logout_pending` is set. Deletes the token ("keychain" on failure), empties the account in
  // memory and in account.json ("local" on failure) and removes the marker ("local"). On any
  // failure the marker is written again and the sign-out stays pending; the account in memory
  // is emptied all the same.
  std::expected<void, CommandError> retry_logout(const std::filesystem::path& data_dir,
                                                 auth::SecretStore& store,
                                                 base::Locked<auth::AccountInfo>& account);
};

// `Activity` behind its mutex, as `Locked` keeps a value, and besides it whether a sign-out was
// pending when the lock was last released, which a reader gets without waiting for a holder
// (a holder may be in the middle of a Secret Service call).
class ActivityCell {
 public:
  explicit ActivityCell(Activity value)
      : value_(value), logout_pending_released_(value.logout_pending) {}
  ActivityCell(const ActivityCell&) = delete;
  ActivityCell& operator=(const ActivityCell&) = delete;

  class Guard {
   public:
    Activity& operator*() const { return cell_->value_; }
    Activity* operator->() const { return &cell_->value_; }
    ~Guard() { cell_->logout_pending_released_.store(cell_->value_.logout_pending); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    friend class ActivityCell;
    explicit Guard(ActivityCell& cell) : cell_(&cell), lock_(cell.mutex_) {}
    ActivityCell* cell_;
    std::unique_lock<std::mutex> lock_;
  };

  Guard lock() { return Guard(*this); }
  Activity copy() { return *lock(); }
  // `logout_pending` as the last holder left it; never waits.
  bool logout_pending_released() const { return logout_pending_released_.load(); }

 private:
  std::mutex mutex_;
  Activity value_;
  std::atomic<bool> logout_pending_released_;
};

// Whether the suite sign-in lends the recorder an identity, which counts as signed in.
enum class ViaPortal { No, Yes };

// The identity that the suite sign-in lends to the recorder.
struct PortalIdentity {
  std::string organization_id;
  std::string subject;  // the suite account's subject
  auth::AccountInfo account;

  friend bool operator==(const PortalIdentity&, const PortalIdentity&) = default;
};

// The recording that runs now. Whoever moves it out of `Inner::active` owns its stop.
struct ActiveRecording {
  recorder::RecorderHandle handle;  // gives access to the recording's shared journal
  base::uuid::Uuid client_upload_id;
};

// The sending end of the recorder sign-in's cancel signal.
using SignInCancel = base::rt::OneshotSender<std::monostate>;

// Everything `Inner::create` is given: app::run makes the real ones (the shell's desktop, the
// user's data folder, the Secret Service, the Lorvek client, the platform's permissions, the
// runtime's blocking pool), tests put fakes in their place.
struct InnerParts {
  shell::Application* app = nullptr;  // the shell, when there is one
  std::shared_ptr<Desktop> desktop;
  std::filesystem::path user_data_dir;  // the data folder is <user_data_dir>/com.morvelin.lorvek
  std::shared_ptr<auth::SecretStore> store;
  // Makes the client of the Lorvek web application; a failure is the text start-up ends with.
  std::function<std::expected<base::http::Client, std::string>()> make_http;
  base::url::Url lorvek_base;
  // The capture permissions, quick and without a prompt.
  std::function<capture::Permissions()> permissions;
  // Runs a job on the blocking pool. Left empty, jobs run at once on the calling thread, and
  // the first look at the store happens inside create().
  std::function<void(std::move_only_function<void()>)> run_blocking;
};

struct Inner : std::enable_shared_from_this<Inner> {
  // ---- Fields, guarded as their comments say.

  ActivityCell activity;
  shell::Application* app = nullptr;  // the shell; null in tests
  std::shared_ptr<Desktop> desktop;
  const std::filesystem::path recordings;   // <data folder>/recordings
  const std::filesystem::path data_dir;     // <user data>/com.morvelin.lorvek
  const base::http::Client http;            // towards the Lorvek web application
  base::Locked<auth::AccountInfo> account;  // the recorder's own profile, as in account.json
  base::Locked<std::optional<PortalIdentity>> portal;
  base::Locked<std::optional<ActiveRecording>> active;
  // Recordings to upload; holds the only reference to the secret store (`queue.store()`).
  upload::UploadQueue queue;
  base::Locked<std::optional<SignInCancel>> sign_in_cancel;
  base::Locked<UpdateStatus> update;
  std::atomic<std::uint64_t> elapsed_ms{0};  // of the last recorder status, for the tray
  std::atomic<bool> signing_in{false};       // a recorder sign-in runs
  std::atomic<bool> voice_only{false};       // microphone heard while the system audio is not
  std::atomic<bool> stopping{false};         // a stop of the active recording runs
  std::atomic<bool> interrupted{false};      // the last recording ended on its own
  std::atomic<std::uint8_t> locale{0};       // tray language 0-4; read above 4 as 0
  const std::function<capture::Permissions()> permissions;
  // Whether the store holds a token, as the last call through `queue.store()` found it.
  const std::shared_ptr<TokenPresence> token_presence;
  const std::function<void(std::move_only_function<void()>)> run_blocking;

  // ---- Creation.

  // The shared state over `parts`. Reads account.json and the marker, makes the HTTP client,
  // and restores the upload queue from the recordings folder. Creates no folder. Fails with the
  // text that start-up ends with: a marker that cannot be examined, no HTTP client. Then, on
  // the blocking pool, completes a pending sign-out once (a failure only logs a warning and
  // leaves it pending) and looks whether the store holds a token, sending the state when that
  // changes what the state document said.
  static std::expected<std::shared_ptr<Inner>, std::string> create(InnerParts parts);

  // Use create(); public for std::make_shared.
  Inner(InnerParts& parts, std::filesystem::path data_dir, base::http::Client http, Activity activity,
        auth::AccountInfo account, std::shared_ptr<TrackedStore> store);
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

  // ---- The recorder account.

  // The recorder's sign-out. With Force::No it is refused with "recording_in_progress" while
  // a recording starts, runs or stops, and nothing changes. Otherwise a waiting recorder
  // sign-in is cancelled; during a recording (Force::Yes) the sign-out is only marked pending and
  // completes when the recording ends; else it completes now. "keychain" or "local" mean that
  // it stays pending and will be retried. Sends the state unless refused.
  std::expected<void, CommandError> disconnect(suite::Force force);
  // Completes a sign-out that a recording deferred, once nothing starts, records or stops;
  // then sends the state. Does nothing (and sends nothing) otherwise.
  void finish_logout();
  // Replaces the identity lent by the suite sign-in; with WakeUploads::Yes, the upload worker's
  // waits for credentials are cleared. Sends the state.
  void set_portal(std::optional<PortalIdentity> identity, suite::WakeUploads wake);
  // False while a sign-out is pending; else true with ViaPortal::Yes; else whether the secret
  // store holds a token (a store failure counts as none). On the main thread it waits for
  // nothing: the pending sign-out is the one the last holder of `activity` left, and the
  // token is what `token_presence` knows.
  bool signed_in(ViaPortal via_portal);
  // The recorder's own token, unless a sign-out is pending or the store has none or fails. The
  // suite's identity does not count here. Asks the store: not on the main thread.
  std::optional<std::string> api_token();
  // Looks again, on the blocking pool, whether the store holds a token, and sends the state
  // when the answer differs from what was known. For a change that did not go through
  // `queue.store()`, or after the upload worker dealt with a refused token.
  void refresh_token_presence();
  // Keeps the profile in memory and writes account.json; a failed write is only logged.
  void save_account(const auth::AccountInfo& account);

  // ---- State for the UI.

  UpdatePhase update_phase();
  // A new state document (see state_view.h), following the lock order above.
  StateView state_view();
  // "lorvek://state" with state_view() to the web view main.
  void emit_state();
  // "lorvek://uploads" with the upload views to the web view main.
  void emit_uploads();

  // ---- Helpers for the commands and tasks.

  // Whether a recording starts, runs or stops. `held` is the caller's guard of `activity`.
  bool busy(const Activity& held);
  // Moves the active recording out, leaving the slot empty.
  std::optional<ActiveRecording> take_active();
  // Sets UploadQueue::account_changed, then wakes the upload worker.
  void account_changed();
  // Wakes the upload worker.
  void wake_worker() { queue.notify.notify_one(); }
  // Takes the recorder sign-in's cancel sender out and fires it, if there is one.
  void cancel_sign_in();
};

// Clears one flag of `Activity` (under its lock) when it goes out of scope, on every exit of
// the operation that set it, abandonment of its task included.
//
//   { auto a = inner.activity.lock(); a->updating = true; }
//   ActivityFlagGuard guard(inner, &Activity::updating);
class ActivityFlagGuard {
 public:
  ActivityFlagGuard(Inner& inner, bool Activity::*flag) : inner_(&inner), flag_(flag) {}
  ActivityFlagGuard(const ActivityFlagGuard&) = delete;
  ActivityFlagGuard& operator=(const ActivityFlagGuard&) = delete;
  ~ActivityFlagGuard() {
    auto a = inner_->activity.lock();
    (*a).*flag_ = false;
  }

 private:
  Inner* inner_;
  bool Activity::*flag_;
};

}  // namespace app
