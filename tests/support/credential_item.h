// One item of the real Secret Service seen as an auth::SecretStore, for tests that keep a
// secret under other coordinates than the recorder's token (the suite refresh token).
// Header-only: the test that includes it links the platform module.
#pragma once

#include <string>
#include <string_view>

#include "auth/store.h"
#include "platform/credential_store.h"

namespace test_support {

class CredentialItem final : public auth::SecretStore {
 public:
  CredentialItem(std::string_view service, std::string_view account)
      : service_(service), account_(account) {}

  std::expected<std::optional<std::string>, auth::AuthError> get() override {
    auto r = platform::credential_get(service_, account_);
    if (!r) return std::unexpected(auth::AuthError::Keychain);
    return std::move(*r);
  }
  std::expected<void, auth::AuthError> set(std::string_view secret) override {
    if (!platform::credential_set(service_, account_, secret))
      return std::unexpected(auth::AuthError::Keychain);
    return {};
  }
  std::expected<void, auth::AuthError> remove() override {
    if (!platform::credential_remove(service_, account_))
      return std::unexpected(auth::AuthError::Keychain);
    return {};
  }

 private:
  std::string service_;
  std::string account_;
};

}  // namespace test_support
