// The storage account's secrets: an interface over the desktop's credential store, the two
// items that hold the linked account, and the credentials read from and written to them.
//
//   auto credentials = drive::Credentials::load(keychain);   // Missing: not linked
//   if (credentials) request = credentials->ocs(std::move(request));
//   drive::forget(keychain, credentials->loginName);          // both items gone
//
// Keychain calls are short blocking round trips, made directly from the calling task.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/http/request.h"
#include "drive/error.h"

namespace drive {

// The login name lives under this service, account "loginName"; the app password under
// kPasswordService with the login name as account. The password's item is found through the
// login name, so the login-name item is always read first.
inline constexpr std::string_view kAccountService = "com.morvelin.desktop.drive.account";
inline constexpr std::string_view kAccountName = "loginName";
inline constexpr std::string_view kPasswordService = "com.morvelin.desktop.drive";

// Items of the credential store, addressed by service and account, each holding one UTF-8
// secret. Implementations take no lock of the caller's and may be called from any thread.
class Keychain {
 public:
  virtual ~Keychain() = default;

  // The secret, Missing when there is no such item, Failed for anything else.
  virtual std::expected<std::string, KeychainError> get(std::string_view service,
                                                        std::string_view account) = 0;
  // Creates the item or replaces the secret of the existing one.
  virtual std::expected<void, KeychainError> set(std::string_view service, std::string_view account,
                                                 std::string_view secret) = 0;
  // Removes the item; succeeds as well when there is none.
  virtual std::expected<void, KeychainError> remove(std::string_view service,
                                                    std::string_view account) = 0;
};

// Whether the credential store can address an item by this service and account: both valid
// UTF-8 without a NUL byte (a NUL would cut the name short and address another item).
bool addressable(std::string_view service, std::string_view account);

struct Credentials {
  std::string loginName;
  std::string appPassword;

  // The login name's item, then the app password's item under that name. The first failure,
  // Missing or Failed, is given back as it is; nothing is retried.
  static std::expected<Credentials, KeychainError> load(Keychain& keychain);

  // Writes the app password's item first, then the login name's. When the second write fails
  // (or its item cannot be addressed), the first item is deleted again and the second failure
  // given back; existing items get their secret replaced.
  std::expected<void, KeychainError> store(Keychain& keychain) const;

  // `request` with HTTP Basic authorization of these credentials (sensitive: never logged) and
  // "OCS-APIRequest: true".
  base::http::Request ocs(base::http::Request request) const;

  friend bool operator==(const Credentials&, const Credentials&) = default;
};

// Deletes the app password's item of `loginName`, then the login name's item. A missing item
// counts as deleted; the first other failure is given back and the second item left alone.
std::expected<void, KeychainError> forget(Keychain& keychain, std::string_view loginName);

}  // namespace drive
