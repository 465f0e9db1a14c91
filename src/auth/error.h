// Why a recorder sign-in, or one of its steps, failed.
//
// Each kind has one fixed snake_case code that the command layer sends to the web UI.
#pragma once

#include <string_view>

namespace auth {

enum class AuthError {
  Timeout,      // the wait for the browser's redirect reached its limit
  Cancelled,    // the cancel signal arrived during the wait
  Denied,       // the redirect carried an `error` parameter
  Rejected,     // no valid code, the exchange refused (400/401/403/404), or a bad token
  Unavailable,  // the exchange answered another status than 200/400/401/403/404
  Network,      // the exchange could not be sent or its answer not read
  Browser,      // the start page could not be opened in the browser
  Keychain,     // the secret store failed
  Local,        // the loopback server could not be set up
};

constexpr std::string_view code(AuthError e) {
  switch (e) {
    case AuthError::Timeout: return "sign_in_timeout";
    case AuthError::Cancelled: return "sign_in_cancelled";
    case AuthError::Denied: return "sign_in_denied";
    case AuthError::Rejected: return "exchange_rejected";
    case AuthError::Unavailable: return "app_unavailable";
    case AuthError::Network: return "network";
    case AuthError::Browser: return "browser";
    case AuthError::Keychain: return "keychain";
    case AuthError::Local: return "local";
  }
  return "local";
}

}  // namespace auth
