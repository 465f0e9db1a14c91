// Failures of the storage account.
//
// The keychain tells a missing item apart from every other failure: callers treat "missing" as
// an account that is not linked and anything else as a reason to leave the state alone.
// `unlink` has one code towards its callers, "keychain".
#pragma once

#include <string_view>

namespace drive {

enum class KeychainError {
  Missing,  // no such item
  Failed,   // anything else: no Secret Service, a refused address, data that is not text
};

enum class DriveError {
  Keychain,  // the keychain could not be read or its items not removed
};

constexpr std::string_view code(DriveError e) {
  switch (e) {
    case DriveError::Keychain: return "keychain";
  }
  return "keychain";
}

}  // namespace drive
