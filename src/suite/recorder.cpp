// The suite account lent to the recorder: the organisation it records in, the identity handed
// to the application core, and the recorder app tokens of the uploads.

#include "suite/dispatcher.h"
#include "suite/launcher.h"

namespace suite {

namespace {

constexpr std::string_view kGranted = "granted";

// Three portal errors keep a kind of their own; each other one becomes a denial that carries its
// code as text, so a newly added portal error lands there too.
upload::UploadError failure_of(portal::PortalError error) {
  switch (error) {
    case portal::PortalError::RateLimited: return upload::UploadError::RateLimited{};
    case portal::PortalError::QuotaReached: return upload::UploadError::QuotaReached{};
    case portal::PortalError::AppUnavailable: return upload::UploadError::AppUnavailable{};
    default: return upload::UploadError::denied(std::string(portal::code(error)));
  }
}

// The upload worker's side: the launcher read and asked under its own lock.
class UploadAccess final : public upload::AppHandle {
 public:
  // Shares ownership of the App, so the raw pointer given to each RecordingAccess below stays
  // valid while this handle lives.
  explicit UploadAccess(std::shared_ptr<App> app) : app_(std::move(app)) {}

  bool logout_pending() override { return app_->recorder_logout_pending(); }

  // Reads all its answers under one lock, so they describe the same moment. The identifier is
  // taken by value because the coroutine still needs it after it has waited for the lock. Without
  // a launcher the default identity is returned.
  boost::asio::awaitable<upload::LauncherIdentity> launcher_identity(
      std::string organization_id) override {
    std::shared_ptr<SharedLauncher> shared = app_->launcher();
    upload::LauncherIdentity identity;
    if (!shared) co_return identity;
    auto launcher = co_await shared->lock();
    if (launcher->profile) identity.profile_subject = launcher->profile->user.sub;
    identity.shell_update_required = launcher->update_required;
    identity.may_record = launcher->recording_org(organization_id) != nullptr;
    co_return identity;
  }

  boost::asio::awaitable<std::expected<std::string, upload::UploadError>> recording_token(
      const upload::RecordingAccess& access, upload::Fresh fresh) override {
    // The local object lives in this coroutine's frame, so it outlasts the awaited call that runs
    // on it.
    RecordingAccess suite_access{app_.get(), access.organization_id, access.subject};
    co_return co_await suite_access.token(fresh);
  }

  boost::asio::awaitable<void> recording_rejected(const upload::RecordingAccess& access,
                                                  upload::Refusal refusal) override {
    RecordingAccess suite_access{app_.get(), access.organization_id, access.subject};
    co_await suite_access.rejected(refusal);
  }

 private:
  std::shared_ptr<App> app_;
};

}  // namespace

std::shared_ptr<upload::AppHandle> upload_access(std::shared_ptr<App> app) {
  return std::make_shared<UploadAccess>(std::move(app));
}

// Finds the organisation by identifier and demands the status "granted" for the recorder. A
// personal space is never returned, since its access is none. The pointer refers into `profile`,
// so it holds only until the profile is replaced; callers that share the launcher keep the lock
// while they use it.
const Organization* Launcher::recording_org(std::string_view organization_id) const {
  if (update_required || !enabled(registry::recorder()) || !profile) return nullptr;
  for (const Organization& o : profile->organizations)
    if (o.id == organization_id && o.access(registry::recorder().id) == kGranted) return &o;
  return nullptr;
}

void Launcher::publish_recorder(App& app) {
  // Stays empty unless the active organisation may record, and the empty value is handed on as
  // well, so that an identity set earlier does not remain.
  std::optional<RecorderIdentity> identity;
  if (const Organization* o = recording_org(active_org))
    identity = RecorderIdentity{
        o->id, profile->user.sub,
        auth::AccountInfo{
            .name = profile->user.name, .email = profile->user.email, .organization = o->name}};

  bool changed = false;
  if (!profile) {
    // Without a profile the last publication is forgotten and no wake is asked for. The next
    // profile then finds nothing to compare with and counts as changed.
    published.reset();
  } else {
    Published next{profile->user.sub,
                   recorder_organizations(*profile, !update_required && enabled(registry::recorder()))};
    // The comparison must precede the move below. Publishing the same subject and organisations
    // twice gives a wake the first time and none the second; a change of the update or enabled
    // state matters only as far as it alters the organisation list.
    changed = !(published && *published == next);
    published = std::move(next);
  }
  app.set_portal(std::move(identity), changed ? WakeUploads::Yes : WakeUploads::No);
}

boost::asio::awaitable<std::expected<std::string, upload::UploadError>> RecordingAccess::token(
    upload::Fresh fresh) const {
  using upload::UploadError;
  // Tested before the lock is requested, so a pending logout refuses the upload without waiting
  // for whoever holds the launcher.
  if (app->recorder_logout_pending())
    co_return std::unexpected(UploadError::denied(std::string(codes::PortalUnavailable)));

  std::shared_ptr<SharedLauncher> shared = app->launcher();
  auto launcher = co_await shared->lock();
  // A recording may be uploaded only under the account it belongs to. A launcher with no profile
  // passes this test and is refused further down, where recording_org finds nothing.
  if (launcher->profile && launcher->profile->user.sub != subject)
    co_return std::unexpected(UploadError::denied(std::string(codes::AccountMismatch)));
  if (launcher->update_required)
    co_return std::unexpected(UploadError::denied(std::string(codes::ShellUpdateRequired)));
  if (launcher->recording_org(organization_id) == nullptr)
    co_return std::unexpected(UploadError::denied(std::string(codes::PortalUnavailable)));
  if (!launcher->portal) co_return std::unexpected(UploadError::denied(std::string(codes::SignedOut)));

  auto token = co_await launcher->portal->recording_token(
      registry::recorder(), organization_id,
      fresh == upload::Fresh::Yes ? portal::Force::Yes : portal::Force::No);
  if (token) {
    // The launcher is no longer needed once the token is here. The logout flag is then read again,
    // because a logout may have begun while this coroutine waited for the lock or the portal; the
    // token is dropped in that case.
    launcher.unlock();
    if (app->recorder_logout_pending())
      co_return std::unexpected(UploadError::denied(std::string(codes::PortalUnavailable)));
    co_return std::move(*token);
  }
  const portal::PortalError error = token.error();
  // These three errors concern the whole account or shell and not just this upload, so the main
  // view is told too. The lock is still held here, as notify works on the launcher itself.
  if (error == portal::PortalError::SignedOut || error == portal::PortalError::InstallationRevoked ||
      error == portal::PortalError::ShellUpdateRequired)
    co_await notify(*launcher, *app, portal::code(error));
  co_return std::unexpected(failure_of(error));
}

boost::asio::awaitable<void> RecordingAccess::rejected(upload::Refusal refusal) const {
  std::shared_ptr<SharedLauncher> shared = app->launcher();
  auto launcher = co_await shared->lock();
  // A refusal that belongs to another account, or that arrives after the profile is gone, must not
  // touch the present one.
  if (!launcher->profile || launcher->profile->user.sub != subject) co_return;
  if (refusal == upload::Refusal::InvalidToken) {
    // An invalid token costs only this organisation's token; the main view hears nothing.
    if (launcher->portal) launcher->portal->forget_recording_token(organization_id);
    co_return;
  }
  co_await notify(*launcher, *app, codes::InstallationRevoked);
}

// Must be called with the launcher's lock held, since finish receives the launcher by reference.
boost::asio::awaitable<void> RecordingAccess::notify(Launcher& launcher, App& app,
                                                     std::string_view code) {
  SuiteView view = co_await launcher::finish(std::string(code), launcher, app);
  app.emit_to_main("suite://state", view.to_json());
}

}  // namespace suite
