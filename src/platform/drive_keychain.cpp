/*
 * Adapts the credential store's functions to drive::Keychain and holds no state of its own. Each
 * method first checks the address with drive::addressable, then makes a single credential call and
 * maps its failure to KeychainError::Failed. Only get reports Missing; removing an absent item
 * succeeds, as it does in credential_remove.
 */
#include "platform/drive_keychain.h"

#include <utility>

#include "platform/credential_store.h"

namespace platform {

using drive::KeychainError;

// An address the Secret Service cannot hold exactly (a NUL would cut it short) is refused
// before any call.
std::expected<std::string, KeychainError> DriveKeychain::get(std::string_view service,
                                                             std::string_view account) {
  if (!drive::addressable(service, account)) return std::unexpected(KeychainError::Failed);
  auto item = credential_get(service, account);
  if (!item) return std::unexpected(KeychainError::Failed);
  // The call itself succeeded, so an empty inner optional means the item is absent, which this
  // interface reports as an error rather than as a value.
  if (!*item) return std::unexpected(KeychainError::Missing);
  return std::move(**item);
}

std::expected<void, KeychainError> DriveKeychain::set(std::string_view service, std::string_view account,
                                                      std::string_view secret) {
  if (!drive::addressable(service, account)) return std::unexpected(KeychainError::Failed);
  if (!credential_set(service, account, secret)) return std::unexpected(KeychainError::Failed);
  return {};
}

std::expected<void, KeychainError> DriveKeychain::remove(std::string_view service,
                                                         std::string_view account) {
  if (!drive::addressable(service, account)) return std::unexpected(KeychainError::Failed);
  if (!credential_remove(service, account)) return std::unexpected(KeychainError::Failed);
  return {};
}

}  // namespace platform
