// Items of the desktop's Secret Service (libsecret), addressed by service and account.
//
// Each item holds one UTF-8 secret. A missing item is reported apart from every other failure
// (no Secret Service, a locked or refused collection, data that is not text), so that callers
// can treat "absent" as a normal answer. Calls are synchronous D-Bus round trips and may be
// made from any thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/store.h"

namespace platform {

enum class CredentialError {
  Failed,  // anything but a missing item; the platform's detail is dropped
};

// The secret of (service, account), or nothing when no such item exists.
std::expected<std::optional<std::string>, CredentialError> credential_get(std::string_view service,
                                                                          std::string_view account);
// Whether (service, account) has an item, found by its attributes alone: the secret is not
// fetched and a locked item is not unlocked.
std::expected<bool, CredentialError> credential_exists(std::string_view service,
                                                       std::string_view account);
// Creates the item or replaces the secret of the existing one (never a second item).
std::expected<void, CredentialError> credential_set(std::string_view service, std::string_view account,
                                                    std::string_view secret);
// Removes the item; succeeds when there is none.
std::expected<void, CredentialError> credential_remove(std::string_view service,
                                                       std::string_view account);

// One item of the Secret Service, addressed by service and account, seen as an
// auth::SecretStore: a missing item reads as absent, every other failure is Keychain.
class CredentialItem : public auth::SecretStore {
 public:
  CredentialItem(std::string_view service, std::string_view account)
      : service_(service), account_(account) {}

  std::expected<std::optional<std::string>, auth::AuthError> get() override;
  std::expected<void, auth::AuthError> set(std::string_view secret) override;
  std::expected<void, auth::AuthError> remove() override;
  // Whether the item exists, by its attributes alone (credential_exists).
  std::expected<bool, auth::AuthError> exists();

 private:
  std::string service_;
  std::string account_;
};

// The recorder's API token in the Secret Service (service com.morvelin.lorvek, account
// lorvek-api-key).
class KeyringStore final : public CredentialItem {
 public:
  KeyringStore() : CredentialItem(auth::kTokenService, auth::kTokenAccount) {}
};

}  // namespace platform
