// A secret store in memory, for tests of code that keeps one secret through auth::SecretStore.
// Every test that needs a store uses this one; its failures, counters and held reads are
// options the test sets.
//
//   auto store = std::make_shared<test_support::MemorySecretStore>("api-token");
//   store->fail_next = true;                      // the next call is a keychain failure
//   store->fail_set = true;                       // every write is refused, reads still work
//   store->hold_reads();                          // get() waits for release_reads()
#pragma once

#include <atomic>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/store.h"

namespace test_support {

class MemorySecretStore final : public auth::SecretStore {
 public:
  MemorySecretStore() = default;
  explicit MemorySecretStore(std::string secret) : secret_(std::move(secret)) {}

  std::expected<std::optional<std::string>, auth::AuthError> get() override {
    std::unique_lock lock(mutex_);
    ++reads;
    if (failing() || fail_get) return std::unexpected(auth::AuthError::Keychain);
    std::optional<std::string> seen = secret_;
    if (held_) {
      // The value is read; the answer waits, so that the test can write meanwhile.
      reading_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    }
    return seen;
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
    if (failing() || fail_remove) return std::unexpected(auth::AuthError::Keychain);
    secret_.reset();
    ++removals;
    return {};
  }

  // The secret as stored now, and a way to change it that counts as no write.
  std::optional<std::string> secret() const {
    std::lock_guard lock(mutex_);
    return secret_;
  }
  void put(std::optional<std::string> secret) {
    std::lock_guard lock(mutex_);
    secret_ = std::move(secret);
  }

  // From hold_reads() until release_reads(), each get() reads the secret and then waits before
  // answering with what it read; wait_until_reading() returns once one is waiting.
  void hold_reads() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void wait_until_reading() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reading_; });
  }
  void release_reads() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  std::atomic<bool> fail_all{false};     // every call fails
  std::atomic<bool> fail_next{false};    // the next call fails
  std::atomic<bool> fail_get{false};     // every get() fails
  std::atomic<bool> fail_set{false};     // every set() fails
  std::atomic<bool> fail_remove{false};  // every remove() fails

  std::atomic<int> reads{0};     // every get(), failed or not
  std::atomic<int> writes{0};    // the set() calls that stored
  std::atomic<int> removals{0};  // the remove() calls that removed

 private:
  bool failing() { return fail_all || fail_next.exchange(false); }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> secret_;
  bool held_ = false;
  bool reading_ = false;
};

}  // namespace test_support
