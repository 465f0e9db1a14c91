/*
 * Keeps a mutex-guarded answer to whether a token is stored, refreshed around every call handed to
 * the wrapped store. The mutex is held only inside the begin and end brackets, never during the
 * store call, so `present()` does not wait for it. Two write counters tell a finishing read
 * whether a write overlapped it.
 */
#include "app/inner_token.h"

#include <utility>

namespace app {

bool TokenPresence::present() const {
  std::lock_guard lock(mutex_);
  return present_;
}

bool TokenPresence::settled() const {
  std::lock_guard lock(mutex_);
  return settled_;
}

TokenPresence::ReadTicket TokenPresence::begin_read() {
  std::lock_guard lock(mutex_);
  return {writes_ended_, writes_running_ == 0};
}

void TokenPresence::end_read(const ReadTicket& ticket, bool found) {
  std::lock_guard lock(mutex_);
  // A write that began or ended while the read ran may have been applied before or after the
  // read looked: its own outcome is the better knowledge.
  if (!ticket.clean || writes_running_ != 0 || writes_ended_ != ticket.writes) return;
  present_ = found;
  settled_ = true;
}

void TokenPresence::begin_write() {
  std::lock_guard lock(mutex_);
  ++writes_running_;
}

void TokenPresence::end_write(std::optional<bool> now_present) {
  std::lock_guard lock(mutex_);
  --writes_running_;
  // Failed writes count as well: a read that began at 3 finds 4 here and is dropped.
  ++writes_ended_;
  if (now_present) {
    present_ = *now_present;
    settled_ = true;
  }
}

std::expected<std::optional<std::string>, auth::AuthError> TrackedStore::get() {
  const auto ticket = presence_->begin_read();
  auto token = store_->get();
  // A failed read reports false, just like an empty store.
  presence_->end_read(ticket, token && token->has_value());
  return token;
}

std::expected<void, auth::AuthError> TrackedStore::set(std::string_view token) {
  presence_->begin_write();
  auto done = store_->set(token);
  presence_->end_write(done ? std::optional<bool>(true) : std::nullopt);
  return done;
}

std::expected<void, auth::AuthError> TrackedStore::remove() {
  presence_->begin_write();
  auto done = store_->remove();
  presence_->end_write(done ? std::optional<bool>(false) : std::nullopt);
  return done;
}

}  // namespace app
