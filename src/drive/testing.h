// A keychain in memory for tests, whose operations can be made to fail one item at a time.
//
//   auto keychain = std::make_shared<drive::MemoryKeychain>();
//   keychain->fail_set(drive::kAccountService);     // writes of that service fail
//   EXPECT_FALSE(keychain->has(drive::kPasswordService, "alice"));
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "drive/keychain.h"

namespace drive {

// Items live in a map keyed by service and account, and one mutex guards the map and the three
// failure sets, so a test may share the object between threads. Failures are chosen per service
// and per operation: a service that fails on set can still be read.
class MemoryKeychain final : public Keychain {
 public:
  std::expected<std::string, KeychainError> get(std::string_view service,
                                                std::string_view account) override {
    std::lock_guard lock(mutex_);
    // The failure check precedes the lookup, so a failing service reports Failed even for an item
    // that does not exist.
    if (failing_get_.contains(std::string(service))) return std::unexpected(KeychainError::Failed);
    auto it = items_.find(key(service, account));
    if (it == items_.end()) return std::unexpected(KeychainError::Missing);
    return it->second;
  }
  std::expected<void, KeychainError> set(std::string_view service, std::string_view account,
                                         std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (failing_set_.contains(std::string(service))) return std::unexpected(KeychainError::Failed);
    // An existing secret is overwritten.
    items_[key(service, account)] = std::string(secret);
    return {};
  }
  std::expected<void, KeychainError> remove(std::string_view service,
                                            std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (failing_remove_.contains(std::string(service))) return std::unexpected(KeychainError::Failed);
    // Removing an absent item also succeeds, because erase by key accepts a key that is not there.
    items_.erase(key(service, account));
    return {};
  }

  // Every get / set / remove of `service` fails (Failed) from now on.
  void fail_get(std::string_view service) {
    locked([&] { failing_get_.emplace(service); });
  }
  void fail_set(std::string_view service) {
    locked([&] { failing_set_.emplace(service); });
  }
  void fail_remove(std::string_view service) {
    locked([&] { failing_remove_.emplace(service); });
  }

  // Looks at the map directly and ignores the failure sets, so a test can inspect what is stored
  // after making get fail.
  bool has(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    return items_.contains(key(service, account));
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  using Key = std::pair<std::string, std::string>;
  // A pair keeps the two parts apart: ("ab", "c") and ("a", "bc") would collide if they were
  // joined.
  static Key key(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
  }
  // Runs f while holding the mutex. The mutex is not recursive, so f must not call a public method
  // of this object.
  template <class F>
  void locked(F f) {
    std::lock_guard lock(mutex_);
    f();
  }

  // Mutable so that the const methods has and size can lock it.
  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  std::set<std::string> failing_get_, failing_set_, failing_remove_;
};

}  // namespace drive
