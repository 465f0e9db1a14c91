// The store of the recorder's API token.
//
// One secret, so no operation takes a key. A missing item is never an error: `get` gives
// nothing and `remove` succeeds. Every other failure is AuthError::Keychain. Implementations
// keep no copy of the token and take no lock; any thread may call them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "auth/error.h"

namespace auth {

// Where the token lives in the credential store.
inline constexpr std::string_view kTokenService = "com.morvelin.lorvek";
inline constexpr std::string_view kTokenAccount = "lorvek-api-key";

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The stored token, or nothing when no item exists.
  virtual std::expected<std::optional<std::string>, AuthError> get() = 0;
  // Creates the item or replaces its secret.
  virtual std::expected<void, AuthError> set(std::string_view token) = 0;
  // Removes the item; done as well when there is none.
  virtual std::expected<void, AuthError> remove() = 0;
};

}  // namespace auth
