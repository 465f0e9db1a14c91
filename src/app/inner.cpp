/*
 * Creates the application's shared state and does the work that spans several of its parts:
 * signing the recorder out, telling whether it is signed in, and describing everything to the
 * local web UI. Creation reads what the last run left on disk, builds the object, restores the
 * upload queue and then starts the first look at the secret store. A sign-out is kept as a pending
 * flag plus a marker file, so that it can fail or wait for a recording and be taken up again by a
 * later call or the next start.
 */
#include "app/inner.h"

#include <utility>

#include "app/account_files.h"
#include "base/log/log.h"
#include "config/config.h"
#include "shell/main_thread.h"

namespace app {

namespace fs = std::filesystem;

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::app");
  return logger;
}

constexpr std::string_view kDataFolderName = "com.morvelin.lorvek";

// Whether the stored profile says that someone was signed in when it was written.
bool has_profile(const auth::AccountInfo& account) {
  return account.name || account.email || account.organization;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation

std::expected<std::shared_ptr<Inner>, std::string> Inner::create(InnerParts parts) {
  const fs::path data_dir = parts.user_data_dir / kDataFolderName;

  auth::AccountInfo stored = read_account(data_dir);

  // A marker that cannot be examined ends start-up, since taking it as absent could count a user
  // as signed in whose sign-out is still pending.
  auto marker = logout_marker_exists(data_dir);
  if (!marker) return std::unexpected(marker.error().text());
  Activity activity{.logout_pending = *marker};

  auto http = parts.make_http();
  if (!http) return std::unexpected(http.error());

  auto presence = std::make_shared<TokenPresence>(has_profile(stored));
  auto store = std::make_shared<TrackedStore>(parts.store, std::move(presence));
  auto inner = std::make_shared<Inner>(parts, data_dir, std::move(*http), activity, std::move(stored),
                                       std::move(store));
  inner->queue.restore(inner->recordings);

  // The Secret Service may be slow to answer, or wait for the user to unlock it: nothing of
  // start-up waits for it.
  auto first_look = [weak = std::weak_ptr<Inner>(inner)] {
    auto self = weak.lock();
    if (!self) return;
    auto known = [&] {
      return std::pair(self->activity.logout_pending_released(), self->token_presence->present());
    };
    const auto shown = known();
    {
      // The guard must end with this block, because its release is what publishes the pending flag
      // that known() reads below.
      auto a = self->activity.lock();
      if (!a->retry_logout(self->data_dir, self->queue.store(), self->account))
        log()->warn("Déconnexion Lorvek en attente au démarrage");
    }
    (void)self->queue.store().get();
    // The read above matters for what it makes known of the token, not for its result. With a
    // stored profile but no token, presence goes from true to false and the state is sent, unless
    // the job runs inside create().
    if (self->run_blocking && known() != shown) self->emit_state();
  };
  if (inner->run_blocking)
    inner->run_blocking(std::move(first_look));
  else
    first_look();
  return inner;
}

// Members are initialised in the order of their declaration, not of this list. recordings must
// stay declared before data_dir, because it reads the path that data_dir then moves from; store is
// passed to the queue without a move, as token_presence still reads it afterwards.
Inner::Inner(InnerParts& parts, fs::path data_dir_in, base::http::Client http_in, Activity activity_in,
             auth::AccountInfo account_in, std::shared_ptr<TrackedStore> store)
    : activity(activity_in),
      app(parts.app),
      desktop(std::move(parts.desktop)),
      recordings(data_dir_in / "recordings"),
      data_dir(std::move(data_dir_in)),
      http(std::move(http_in)),
      account(std::move(account_in)),
      queue(std::move(parts.lorvek_base), store),
      permissions(std::move(parts.permissions)),
      token_presence(store->presence()),
      run_blocking(std::move(parts.run_blocking)) {}

// ---------------------------------------------------------------------------------------------
// The recorder account

std::expected<void, CommandError> Activity::retry_logout(const fs::path& data_dir,
                                                         auth::SecretStore& store,
                                                         base::Locked<auth::AccountInfo>& account) {
  if (!logout_pending) return {};
  std::optional<CommandError> failure;
  if (!store.remove()) failure = CommandError{CommandCode::Keychain};
  {
    auto a = account.lock();
    *a = auth::AccountInfo{};
  }
  // The write stands on the left so that it runs even after a failed token removal, whose code is
  // then the one reported.
  if (!write_account(data_dir, auth::AccountInfo{}) && !failure)
    failure = CommandError{CommandCode::Local};
  if (failure) {
    (void)mark_logout(data_dir);
    return std::unexpected(std::move(*failure));
  }
  // The marker goes last: if the program ends before this point, the next start still finds it and
  // tries again.
  if (!remove_logout_marker(data_dir)) {
    (void)mark_logout(data_dir);
    return refuse(CommandCode::Local);
  }
  logout_pending = false;
  return {};
}

bool Inner::busy(const Activity& held) {
  if (held.starting) return true;
  bool recording = active.lock()->has_value();
  return recording || stopping.load();
}

std::optional<ActiveRecording> Inner::take_active() {
  auto slot = active.lock();
  std::optional<ActiveRecording> taken;
  if (slot->has_value()) {
    taken.emplace(std::move(**slot));
    // Moving the value out leaves the optional engaged, so without the reset the slot would still
    // count as a recording.
    slot->reset();
  }
  return taken;
}

void Inner::account_changed() {
  queue.account_changed.store(true);
  queue.notify.notify_one();
}

void Inner::cancel_sign_in() {
  std::optional<SignInCancel> sender;
  {
    auto slot = sign_in_cancel.lock();
    // Swapped out under the lock and fired after its release, so two callers can never fire the
    // same sender.
    sender.swap(*slot);
  }
  if (sender) sender->send(std::monostate{});
}

std::expected<void, CommandError> Inner::disconnect(suite::Force force) {
  std::expected<void, CommandError> result;
  {
    auto a = activity.lock();
    const bool is_busy = busy(*a);
    if (is_busy && force == suite::Force::No) return refuse(CommandCode::RecordingInProgress);

    cancel_sign_in();

    if (is_busy) {
      // The token stays in the store for now, but the flag makes signed_in and api_token answer as
      // signed out until finish_logout completes the work.
      a->logout_pending = true;
      log()->warn("Installation révoquée, déconnexion Lorvek à la fin de l’enregistrement");
      result = mark_logout(data_dir);
    } else if (a->logout_pending) {
      result = a->retry_logout(data_dir, queue.store(), account);
      if (result) account_changed();
    } else {
      a->logout_pending = true;
      result = a->retry_logout(data_dir, queue.store(), account);
    }
  }
  // Sent outside the block above, since off the main thread state_view takes the activity lock
  // again and that mutex is not recursive.
  emit_state();
  return result;
}

void Inner::finish_logout() {
  {
    auto a = activity.lock();
    if (!a->logout_pending || a->starting) return;
    if (active.lock()->has_value() || stopping.load()) return;
    if (a->retry_logout(data_dir, queue.store(), account))
      account_changed();
    else
      log()->warn("Échec de la déconnexion Lorvek différée");
  }
  emit_state();
}

void Inner::set_portal(std::optional<PortalIdentity> identity, suite::WakeUploads wake) {
  std::optional<PortalIdentity> old;
  {
    auto p = portal.lock();
    old = std::exchange(*p, std::move(identity));
  }
  old.reset();
  if (wake == suite::WakeUploads::Yes) account_changed();
  emit_state();
}

bool Inner::signed_in(ViaPortal via_portal) {
  if (shell::on_main_thread()) {
    if (activity.logout_pending_released()) return false;
    return via_portal == ViaPortal::Yes || token_presence->present();
  }
  auto a = activity.lock();
  if (a->logout_pending) return false;
  if (via_portal == ViaPortal::Yes) return true;
  // The activity lock is kept during this read, so no sign-out can begin between the pending test
  // and the store's answer.
  auto token = queue.store().get();
  return token && token->has_value();
}

std::optional<std::string> Inner::api_token() {
  auto a = activity.lock();
  if (a->logout_pending) return std::nullopt;
  auto token = queue.store().get();
  if (!token) return std::nullopt;
  return std::move(*token);
}

void Inner::refresh_token_presence() {
  auto look = [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    const bool known = self->token_presence->present();
    (void)self->queue.store().get();
    if (self->token_presence->present() != known) self->emit_state();
  };
  if (run_blocking)
    run_blocking(std::move(look));
  else
    look();
}

void Inner::save_account(const auth::AccountInfo& profile) {
  {
    auto a = account.lock();
    *a = profile;
  }
  if (auto written = write_account(data_dir, profile); !written)
    log()->warn("compte non enregistré : {}", written.error().text());
}

// ---------------------------------------------------------------------------------------------
// State for the UI

UpdatePhase Inner::update_phase() { return update.lock()->phase; }

// The parts are read one after another under their own locks, so the document is not a single
// snapshot. The caller must hold none of the locks taken here, which off the main thread include
// activity's.
StateView Inner::state_view() {
  StateView view;

  {
    auto slot = active.lock();
    if (slot->has_value()) {
      RecordingView recording;
      recording.client_upload_id = (*slot)->client_upload_id;
      {
        auto j = (*slot)->handle.journal()->lock();
        recording.title = j->record.title;
        recording.started_at = j->record.started_at;
      }
      view.recording = std::move(recording);
    }
  }

  // Copied once, so that the three fields below rest on the same identity even if it is replaced
  // meanwhile.
  std::optional<PortalIdentity> identity = portal.copy();

  // With an identity lent and a sign-out pending, signed_in is false and so is via_portal, while
  // account still shows the identity's profile.
  view.signed_in = signed_in(identity ? ViaPortal::Yes : ViaPortal::No);
  view.via_portal = view.signed_in && identity.has_value();
  view.account = identity ? identity->account : account.copy();

  view.lorvek_url = queue.base().href();
  view.current_version = std::string(config::VERSION);
  view.permissions = permissions ? permissions() : capture::Permissions{};
  view.uploads = queue.views();

  {
    auto u = update.lock();
    view.update_phase = u->phase;
    view.update_manual = u->manual;
    view.update_deferred = u->deferred;
    view.stopping = stopping.load();
  }

  view.platform = std::string(config::PLATFORM_WORD);
  view.capture_available = true;
  return view;
}

void Inner::emit_state() { desktop->emit("lorvek://state", to_json(state_view())); }

void Inner::emit_uploads() { desktop->emit("lorvek://uploads", upload::to_json(queue.views())); }

}  // namespace app
