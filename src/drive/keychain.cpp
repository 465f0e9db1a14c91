/*
 * Maps an account onto two linked keychain items, where the login name's item is the key to the
 * password's item. That dependency sets the order of every operation: reading starts with the
 * name, while writing and deleting start with the password. Names are checked before they serve as
 * an account.
 */
#include "drive/keychain.h"

#include <utility>

#include "base/text/utf8.h"

namespace drive {

bool addressable(std::string_view service, std::string_view account) {
  for (auto part : {service, account}) {
    if (part.find('\0') != std::string_view::npos) return false;
    if (!base::text::is_valid_utf8(part)) return false;
  }
  return true;
}

std::expected<Credentials, KeychainError> Credentials::load(Keychain& keychain) {
  auto login = keychain.get(kAccountService, kAccountName);
  if (!login) return std::unexpected(login.error());
  if (!addressable(kPasswordService, *login)) return std::unexpected(KeychainError::Failed);
  auto password = keychain.get(kPasswordService, *login);
  if (!password) return std::unexpected(password.error());
  return Credentials{std::move(*login), std::move(*password)};
}

std::expected<void, KeychainError> Credentials::store(Keychain& keychain) const {
  if (!addressable(kPasswordService, loginName)) return std::unexpected(KeychainError::Failed);
  // If the process ends between the two writes, no stored login name points to a password that was
  // never written.
  if (auto written = keychain.set(kPasswordService, loginName, appPassword); !written)
    return std::unexpected(written.error());
  // The cleanup's own result is dropped so that the caller sees why the write failed.
  if (auto written = keychain.set(kAccountService, kAccountName, loginName); !written) {
    (void)keychain.remove(kPasswordService, loginName);
    return std::unexpected(written.error());
  }
  return {};
}

base::http::Request Credentials::ocs(base::http::Request request) const {
  request.basic(loginName, appPassword);
  request.header("OCS-APIRequest", "true");
  return request;
}

std::expected<void, KeychainError> forget(Keychain& keychain, std::string_view loginName) {
  if (!addressable(kPasswordService, loginName)) return std::unexpected(KeychainError::Failed);
  // Deleting the name first could strand a password that nothing leads to any more.
  if (auto removed = keychain.remove(kPasswordService, loginName); !removed)
    return std::unexpected(removed.error());
  if (auto removed = keychain.remove(kAccountService, kAccountName); !removed)
    return std::unexpected(removed.error());
  return {};
}

}  // namespace drive
