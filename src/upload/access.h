// What the upload worker needs from the rest of the application: the recorder's pending
// sign-out, the suite launcher's view of the signed-in account, and app tokens for recordings
// made under a suite organisation.
//
// The application implements `AppHandle` once (over `Inner` and the suite launcher) and hands
// it to the queue with `UploadQueue::set_app`; tests give a fake. The worker never reaches the
// launcher in any other way.
//
//   auto id = co_await app->launcher_identity(org);           // under the launcher's lock
//   RecordingAccess access{app, org, *id.profile_subject};
//   auto token = co_await access.token(Fresh::No);                 // the organisation's app token
//   if (refused) co_await access.rejected(Refusal::InvalidToken);  // forget the cached one
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "upload/error.h"

namespace upload {

// Whether an app token may come from the launcher's cache (No) or must be a new one (Yes).
enum class Fresh { No, Yes };

// What the server said of an app token it refused.
enum class Refusal {
  InvalidToken,         // the token is not valid (any more): forget the cached one
  InstallationRevoked,  // the installation was revoked
};

class AppHandle;

// The suite account's upload credential for one organisation: the application handle, the
// organisation whose app token is wanted and the account subject that granted it.
struct RecordingAccess {
  std::shared_ptr<AppHandle> app;
  std::string organization_id;
  std::string subject;

  // An app token for the organisation; Fresh::Yes skips the launcher's cache.
  boost::asio::awaitable<std::expected<std::string, UploadError>> token(Fresh fresh) const;
  // The server refused the app token (InvalidToken: forget the cached token) or reported the
  // installation revoked.
  boost::asio::awaitable<void> rejected(Refusal refusal) const;
};

// What the suite launcher holds about the signed-in account, read under its lock.
struct LauncherIdentity {
  // The account subject of the loaded profile; absent without a profile.
  std::optional<std::string> profile_subject;
  // The account service requires a newer shell.
  bool shell_update_required = false;
  // The launcher's recording organisation lookup found the asked organisation (a profile is
  // loaded, the recorder product is enabled and its access granted there).
  bool may_record = false;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // The recorder's sign-out is pending (the activity flag, read under its lock).
  virtual bool logout_pending() = 0;

  // Takes the suite launcher's asynchronous lock (waiting without blocking a thread), reads
  // the identity for `organization_id`, and releases the lock.
  virtual boost::asio::awaitable<LauncherIdentity> launcher_identity(std::string organization_id) = 0;

  // The launcher's app-token service for `access`. Answers Denied "portal_unavailable" while a
  // recorder sign-out is pending or recording is not allowed in the organisation,
  // "account_mismatch" for another account, "shell_update_required", "signed_out" without an
  // account-service client; maps the account-service codes ("rate_limited" to RateLimited
  // without a wait, "quota_reached" to QuotaReached, "app_unavailable" to AppUnavailable, any
  // other code to Denied with the code).
  virtual boost::asio::awaitable<std::expected<std::string, UploadError>> recording_token(
      const RecordingAccess& access, Fresh fresh) = 0;

  // The launcher's reaction to a refused app token (see RecordingAccess::rejected).
  virtual boost::asio::awaitable<void> recording_rejected(const RecordingAccess& access,
                                                          Refusal refusal) = 0;
};

inline boost::asio::awaitable<std::expected<std::string, UploadError>> RecordingAccess::token(
    Fresh fresh) const {
  co_return co_await app->recording_token(*this, fresh);
}

inline boost::asio::awaitable<void> RecordingAccess::rejected(Refusal refusal) const {
  co_await app->recording_rejected(*this, refusal);
}

}  // namespace upload
