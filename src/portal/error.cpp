/*
 * Translates failures between PortalError and text in both directions. The two functions are not
 * inverses: named_error knows only the names in its table, so "signed_out" gives nothing, and
 * "browser_request_refused" comes back out of code as "invalid_request". Neither keeps state, and
 * the views that code returns point to string literals, so they stay valid for the whole run.
 */
#include "portal/error.h"

#include <array>
#include <utility>

namespace portal {

std::string_view code(PortalError error) {
  // There is no default label, so a compiler can warn when a new enumerator lacks its case.
  switch (error) {
    case PortalError::InvalidRequest: return "invalid_request";
    case PortalError::AppUnavailable: return "app_unavailable";
    case PortalError::RateLimited: return "rate_limited";
    case PortalError::InvalidToken: return "invalid_token";
    case PortalError::ShellUpdateRequired: return "shell_update_required";
    case PortalError::SignedOut: return "signed_out";
    case PortalError::Keychain: return "keychain";
    case PortalError::LoginFailed: return "login_failed";
    case PortalError::Browser: return "browser";
    case PortalError::NotMember: return "not_member";
    case PortalError::MfaRequired: return "mfa_required";
    case PortalError::InvalidGrant: return "invalid_grant";
    case PortalError::NoEntitlement: return "no_entitlement";
    case PortalError::NoLocalAccess: return "no_local_access";
    case PortalError::MobileDisabled: return "mobile_disabled";
    case PortalError::OrganizationRequired: return "organization_required";
    case PortalError::QuotaReached: return "quota_reached";
    case PortalError::InsufficientScope: return "insufficient_scope";
    case PortalError::InstallationRevoked: return "installation_revoked";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "app_unavailable";
}

namespace {

struct Named {
  std::string_view error;
  bool only_403;
  PortalError code;
};

// The row order has no effect, as no name occurs twice. The size is part of the type: a new row
// needs a higher count, and a count above the rows would leave an entry with an empty name.
constexpr std::array<Named, 13> NAMED = {{
    {"not_member", false, PortalError::NotMember},
    {"mfa_required", false, PortalError::MfaRequired},
    {"quota_reached", true, PortalError::QuotaReached},
    {"invalid_grant", false, PortalError::InvalidGrant},
    {"no_entitlement", false, PortalError::NoEntitlement},
    {"no_local_access", false, PortalError::NoLocalAccess},
    {"mobile_disabled", false, PortalError::MobileDisabled},
    {"invalid_request", false, PortalError::InvalidRequest},
    {"browser_request_refused", false, PortalError::InvalidRequest},
    {"insufficient_scope", true, PortalError::InsufficientScope},
    {"installation_revoked", true, PortalError::InstallationRevoked},
    {"organization_required", false, PortalError::OrganizationRequired},
    {"shell_update_required", false, PortalError::ShellUpdateRequired},
}};

}  // namespace

std::optional<PortalError> named_error(std::string_view error, std::uint16_t status) {
  for (const Named& n : NAMED)
    if (n.error == error) {
      // A known name under the wrong status ends the search: "quota_reached" gives QuotaReached
      // under 403 but nothing under 429.
      if (n.only_403 && status != 403) return std::nullopt;
      return n.code;
    }
  return std::nullopt;
}

}  // namespace portal
