// A secret store in memory, for tests of code that keeps one secret through auth::SecretStore.
//
//   auto store = std::make_shared<test_support::MemorySecretStore>();
//   store->fail_next = true;                      // the next call is a keychain failure
//   store->fail_set = true;                       // every write is refused, reads still work
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "auth/store.h"

namespace test_support {

class MemorySecretStore final : public auth::SecretStore {
 public:
  std::expected<std::optional<std::string>, auth::AuthError> get() override {
    std::lock_guard lock(mutex_);
    if (failing()) return std::unexpected(auth::AuthError::Keychain);
    return secret_;
  }
  std::expected<void, auth::AuthError> set(std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (failing() || fail_set) return std::unexpected(auth::AuthError::Keychain);
    secret_ = std::string(secret);
    ++writes;
    return {};
  }
  std::expected<void, auth::AuthError> remove() override {
    std::lock_guard lock(mutex_);
    if (failing()) return std::unexpected(auth::AuthError::Keychain);
    secret_.reset();
    return {};
  }

  std::optional<std::string> secret() const {
    std::lock_guard lock(mutex_);
    return secret_;
  }
  void put(std::string secret) {
    std::lock_guard lock(mutex_);
    secret_ = std::move(secret);
  }

  std::atomic<bool> fail_all{false};   // every call fails
  std::atomic<bool> fail_next{false};  // the next call fails
  std::atomic<bool> fail_set{false};   // every set() fails
  std::atomic<int> writes{0};

 private:
  bool failing() { return fail_all || fail_next.exchange(false); }

  mutable std::mutex mutex_;
  std::optional<std::string> secret_;
};

}  // namespace test_support
