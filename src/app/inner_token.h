// What the application knows of the recorder's token without asking the Secret Service: whether
// one is stored, as the last call that went through the store found it. The state document
// reads it on the main thread, which must never wait on a D-Bus round trip.
//
//   auto presence = std::make_shared<app::TokenPresence>(/*guess=*/true);
//   auto store = std::make_shared<app::TrackedStore>(keyring, presence);
//   store->remove();              // presence->present() is false from here on
//   if (presence->present()) ...  // any thread, never waits on I/O
//
// Every get, set and remove of the token goes through `TrackedStore` (the upload queue holds
// it), so a sign-in, a sign-out and the upload worker's deletion after a refused token keep the
// knowledge current without telling anyone. A read that ran while the token was written does
// not count: its answer may predate the write.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "auth/store.h"

namespace app {

class TokenPresence {
 public:
  // Until a call of the store has answered, `present()` gives `guess`.
  explicit TokenPresence(bool guess) : present_(guess) {}
  TokenPresence(const TokenPresence&) = delete;
  TokenPresence& operator=(const TokenPresence&) = delete;

  // Whether a token is stored, as far as is known; never waits on I/O.
  bool present() const;
  // Whether a call of the store has answered since the guess.
  bool settled() const;

  // Brackets of one call of the store, made by TrackedStore.
  struct ReadTicket {
    std::uint64_t writes = 0;
    bool clean = false;
  };
  ReadTicket begin_read();
  // A read that found a token or none (a failure counts as none). Ignored when a write ran
  // during the read.
  void end_read(const ReadTicket& ticket, bool found);
  void begin_write();
  // `now_present`: what a write that succeeded left; nothing when it failed (the item is as
  // it was).
  void end_write(std::optional<bool> now_present);

 private:
  mutable std::mutex mutex_;
  bool present_;
  bool settled_ = false;
  unsigned writes_running_ = 0;
  std::uint64_t writes_ended_ = 0;
};

// A secret store that keeps `TokenPresence` up to date with every call it passes on.
class TrackedStore final : public auth::SecretStore {
 public:
  TrackedStore(std::shared_ptr<auth::SecretStore> store, std::shared_ptr<TokenPresence> presence)
      : store_(std::move(store)), presence_(std::move(presence)) {}

  std::expected<std::optional<std::string>, auth::AuthError> get() override;
  std::expected<void, auth::AuthError> set(std::string_view token) override;
  std::expected<void, auth::AuthError> remove() override;

  const std::shared_ptr<TokenPresence>& presence() const { return presence_; }

 private:
  const std::shared_ptr<auth::SecretStore> store_;
  const std::shared_ptr<TokenPresence> presence_;
};

}  // namespace app
