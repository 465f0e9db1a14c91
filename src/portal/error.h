// The failure codes of the account-service client: one closed vocabulary for every operation
// of `Portal`, its sign-in and its product hand-overs.
//
//   auto me = co_await portal.authorized(std::nullopt);
//   if (!me && me.error() == PortalError::SignedOut) launcher.clear();
//   answer_ui(portal::code(me.error()));          // "signed_out"
//
// The codes are passed on unchanged to the suite launcher and the upload client; no other
// failure detail leaves the module, so no error carries a token, a code or a cookie.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace portal {

enum class PortalError {
  InvalidRequest,       // "invalid_request": bad header, redirect, unusable reply, refused member
  AppUnavailable,       // "app_unavailable": transport failure, unexplained error status
  RateLimited,          // "rate_limited": 429 with a long wait, or twice
  InvalidToken,         // "invalid_token": 401 without a known code
  ShellUpdateRequired,  // "shell_update_required": 426, or named by the body
  SignedOut,            // "signed_out": no refresh token, or the service refused it
  Keychain,             // "keychain": the refresh token's item could not be read or written
  LoginFailed,          // "login_failed": the browser sign-in or its token reply failed
  Browser,              // "browser": the default browser could not be opened
  NotMember,            // the rest: named by the service's error body
  MfaRequired,
  InvalidGrant,
  NoEntitlement,
  NoLocalAccess,
  MobileDisabled,
  OrganizationRequired,
  QuotaReached,         // only from a 403
  InsufficientScope,    // only from a 403
  InstallationRevoked,  // only from a 403
};

// The snake_case code of a failure ("invalid_request", "signed_out", ...).
std::string_view code(PortalError error);

// The failure that the "error" member of an error reply names under `status`, when the table
// of known codes lists it with its condition met ("quota_reached", "insufficient_scope" and
// "installation_revoked" count only under 403; "browser_request_refused" is "invalid_request").
std::optional<PortalError> named_error(std::string_view error, std::uint16_t status);

}  // namespace portal
