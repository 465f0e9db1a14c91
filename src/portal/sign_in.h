// The suite's browser sign-in (OpenID Connect authorization code with PKCE, a state and a
// nonce, for the public client morvelin-mobile), the token endpoint's reply, the ID token's
// claim checks and the secret-store item of the refresh token.
//
//   auto url = portal::authorize(redirect_uri, state, nonce, challenge, Stronger::No);
//   if (!portal::verify(id_token, nonce, unix_now)) return PortalError::LoginFailed;
//   auto stored = portal::has_refresh(store);      // true, false, or keychain
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/store.h"
#include "base/json/json.h"
#include "portal/error.h"

namespace portal {

inline constexpr std::string_view kClientId = "morvelin-mobile";
inline constexpr std::string_view kScope = "openid profile email offline_access morvelin:mobile";
inline constexpr std::string_view kStrongerAcr = "urn:morvelin:2fa";
inline constexpr std::chrono::seconds kBrowserWait{300};
inline constexpr std::chrono::seconds kLongestAccess{600};
inline constexpr std::int64_t kIdTokenLeeway = 120;

// Where the suite refresh token lives in the secret store.
inline constexpr std::string_view kRefreshService = "com.morvelin.desktop";
inline constexpr std::string_view kRefreshAccount = "suite-refresh";

// Whether the sign-in asks the account service for a second factor (acr_values).
enum class Stronger { No, Yes };

// What a finished browser sign-in hands to Portal::complete.
struct LoginCode {
  std::string code;
  std::string verifier;
  std::string nonce;
  std::string redirect_uri;
};

// The token endpoint's reply: access_token and expires_in required, refresh_token and id_token
// optional (null counts as absent), other members ignored. The authorization-code grant needs
// the refresh token; a refresh grant may leave it out and the one sent stays valid (RFC 6749
// section 6).
struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_in = 0;
  std::optional<std::string> id_token;

  // Not strict JSON, a member missing or of another type: nothing.
  static std::optional<Tokens> parse(std::string_view body);
};

// The resource indicator: the account-service base address followed by "/mobile".
std::string resource();

// The authorize page: base + "/api/auth/oauth2/authorize" with response_type, client_id,
// redirect_uri, scope, resource, code_challenge, code_challenge_method, state, nonce and,
// only when stronger, acr_values, form-encoded in that order.
std::string authorize(std::string_view redirect_uri, std::string_view state, std::string_view nonce,
                      std::string_view challenge, Stronger stronger);

// The ID token's claims at `now` (seconds since the Unix epoch): three parts, header and
// signature not empty (neither is checked: the token comes straight from the token endpoint
// over TLS); the payload unpadded base64url of strict JSON whose iss is the account-service
// base address, nonce the given one, sub not blank, aud morvelin-mobile (alone, or in an array
// of one, or of more with azp morvelin-mobile), exp an integer after now - 120 and iat an
// integer in (0, now + 120].
bool verify(std::string_view id_token, std::string_view nonce, std::int64_t now);

// The stored refresh token; signed_out when there is none, keychain for any other failure.
std::expected<std::string, PortalError> refresh_token(auth::SecretStore& store);
// Whether a refresh token is stored; keychain for a failure other than a missing item.
std::expected<bool, PortalError> has_refresh(auth::SecretStore& store);
// Deletes the refresh token (done as well when there is none); keychain for a failure.
std::expected<void, PortalError> forget(auth::SecretStore& store);

}  // namespace portal
