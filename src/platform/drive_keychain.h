// The storage account's keychain in the desktop's Secret Service: drive::Keychain over the
// credential store's items (service and account attributes).
#pragma once

#include "drive/keychain.h"

namespace platform {

class DriveKeychain final : public drive::Keychain {
 public:
  std::expected<std::string, drive::KeychainError> get(std::string_view service,
                                                       std::string_view account) override;
  std::expected<void, drive::KeychainError> set(std::string_view service, std::string_view account,
                                                std::string_view secret) override;
  std::expected<void, drive::KeychainError> remove(std::string_view service,
                                                   std::string_view account) override;
};

}  // namespace platform
