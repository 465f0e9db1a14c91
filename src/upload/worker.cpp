/*
 * Runs the passes that push recordings to the server and decides when each one is tried again. A
 * pass consumes the queue's wake flags, skips recordings whose wait still runs, performs one
 * synchronisation for each of the others, and settles the result into the tables and the view. All
 * paths shorten one shared delay, which becomes the time until the next pass. Transient failures
 * are only collected along the way and get their common wait at the end of the pass.
 */
#include "upload/worker.h"

// GCC 12 misreads Asio's coroutine-frame allocation (aligned_alloc, freed by the frame's own
// operator delete) once inlined into a large coroutine's ramp, and warns; the pair is right.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include "base/log/log.h"
#include "base/rt/select.h"
#include "upload/access.h"

namespace upload {

namespace {

using base::uuid::Uuid;
using Duration = base::rt::Clock::Duration;

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::upload::queue");
  return logger;
}

// Decides which blocks end early: a refusal counted here gets an Auth wait, which a change of
// account lifts, while other Denied reasons sit out the full wait unless a retry is requested.
bool is_credential_refusal(const UploadError& e) {
  if (e.is<UploadError::InvalidToken>()) return true;
  const auto* d = e.get_if<UploadError::Denied>();
  if (d == nullptr) return false;
  return d->reason == "signed_out" || d->reason == "account_mismatch" ||
         d->reason == "portal_unavailable" || d->reason == "installation_revoked";
}

}  // namespace

// The policy keeps a pointer to the clock, so the clock must outlive every copy of it.
RetryPolicy worker_policy(base::rt::Clock& clock) {
  return RetryPolicy{std::chrono::seconds(1), std::chrono::seconds(60), 6, &clock};
}

// Level 1 gives 20 s, level 4 gives 160 s. Returning early from level 5 on also keeps the shift
// small for any argument.
std::chrono::seconds backoff_delay(std::uint32_t level) {
  if (level >= 5) return kMaxBackoff;  // 10 << 5 = 320 s, beyond the cap
  return std::min(kMaxBackoff, std::chrono::seconds(10LL << level));
}

UploadWorker::UploadWorker(RetryPolicy policy, base::http::ClientOptions http)
    : policy_(policy), http_(std::move(http)) {}

std::pair<UploadState, std::string> UploadWorker::block(const Uuid& id, const UploadError& error) {
  last_ok_[id] = false;
  const WaitReason reason = is_credential_refusal(error) ? WaitReason::Auth : WaitReason::Blocked;
  waits_[id] = Wait{clock().now() + kBlockedWait, reason};
  return {UploadState::Blocked, error.code()};
}

void UploadWorker::forget(const Uuid& id) {
  last_ok_.erase(id);
  resend_.erase(id);
  waits_.erase(id);
}

boost::asio::awaitable<std::expected<Duration, UploadError>> UploadWorker::pass(
    UploadQueue& queue, const QueueEventSink& on_event) {
  take_wake_flags(queue);
  // The recordings of this pass, one at a time; later ones wait for the next.
  PassState pass{.next = kNextPassDelay, .transient = {}};
  // An error from serve means that no client could be built and ends the loop; other failures are
  // settled inside serve, so one recording's refusal does not stop the rest.
  for (const auto& [id, journal] : queue.active()) {
    if (!wait_over(id, pass)) continue;
    auto served = co_await serve(queue, id, journal, on_event, pass);
    if (!served) co_return std::unexpected(std::move(served).error());
  }
  back_off(pass);
  on_event(QueueEvent::Uploads);
  // The floor prevents a tight loop: a wait with 200 ms left still gives a delay of 1 s.
  co_return std::max(pass.next, Duration(kShortestWait));
}

void UploadWorker::take_wake_flags(UploadQueue& queue) {
  // Each read and reset in one step.
  if (queue.retry_requested.exchange(false)) waits_.clear();
  // Exchange leaves no gap between reading and clearing in which a new request could be lost; one
  // raised later in the pass stays set for the next. Backoff and Blocked waits survive an account
  // change.
  if (queue.account_changed.exchange(false))
    std::erase_if(waits_, [](const auto& w) { return w.second.reason == WaitReason::Auth; });
}

// A deadline equal to now counts as over. The expired entry is erased, which back_off relies on
// when it looks for remaining Backoff waits.
bool UploadWorker::wait_over(const Uuid& id, PassState& pass) {
  auto w = waits_.find(id);
  if (w == waits_.end()) return true;
  const auto now = clock().now();
  if (w->second.deadline > now) {
    pass.next = std::min(pass.next, Duration(w->second.deadline - now));
    return false;
  }
  waits_.erase(w);
  return true;
}

boost::asio::awaitable<std::expected<void, UploadError>> UploadWorker::serve(
    UploadQueue& queue, const Uuid& id, const journal::SharedJournal& journal,
    const QueueEventSink& on_event, PassState& pass) {
  const auto ok = last_ok_.find(id);
  // The server is asked for its status unless the last result was Pending, so a recording without
  // an entry, as after a restart, is refreshed first.
  const bool refresh_first = ok == last_ok_.end() || !ok->second;

  std::optional<std::string> organization_id;
  std::optional<std::string> subject_id;
  {
    // The ids are copied inside this scope so that the journal lock is released before the
    // co_await below.
    auto g = lock(journal);
    organization_id = g->record.organization_id;
    subject_id = g->record.subject_id;
  }

  std::optional<SyncOutcome> result;
  std::optional<std::string> sent_token;  // the recorder's token this pass's requests carried
  {
    auto client = co_await queue.client(organization_id, subject_id, http_);
    if (!client) {
      // A client that cannot be built stops the pass: nothing else would fare better.
      if (client.error().is<UploadError::Local>()) co_return std::unexpected(client.error());
      result = std::unexpected(std::move(client).error());
    } else if (!*client) {
      // No wait is set here, so the recording is looked at again in the next pass, whatever
      // triggers it.
      queue.set_view(id, view_of(queue.base(), journal, UploadState::AuthRequired, std::nullopt));
      co_return std::expected<void, UploadError>();
    } else {
      // With any other kind of credential sent_token stays empty, and an Unauthorized answer then
      // leaves the token store alone.
      if (const auto* t = std::get_if<Credential::Token>(&(*client)->credential.value))
        sent_token = t->token;
      result = co_await sync_once(**client, journal, policy_, refresh_first);
    }
  }  // the client and its connections go with this recording

  Settled settled = *result
                        ? settle_reply(queue, id, **result, pass)
                        : settle_error(queue, id, journal, result->error(), sent_token, on_event, pass);
  queue.set_view(id, view_of(queue.base(), journal, settled.state, std::move(settled.code)));
  on_event(QueueEvent::Uploads);
  co_return std::expected<void, UploadError>();
}

UploadWorker::Settled UploadWorker::settle_reply(UploadQueue& queue, const Uuid& id,
                                                 const SyncResult& reply, PassState& pass) {
  if (std::holds_alternative<SyncResult::Finalized>(reply.value)) {
    queue.remove_active(id);
    forget(id);
    return {UploadState::Done, std::nullopt};
  }
  if (std::holds_alternative<SyncResult::Pending>(reply.value)) {
    last_ok_[id] = true;
    return {UploadState::Sending, std::nullopt};
  }
  const auto& missing = std::get<SyncResult::Resend>(reply.value).missing;
  last_ok_[id] = false;
  // The entry outlives Pending results and goes only with forget, so rounds add up across the
  // whole upload.
  ResendTrack& track = resend_[id];
  const bool same_list = track.missing == missing;
  ++track.rounds;
  track.missing = missing;
  // Repeating the previous list means that sending again changed nothing, so it blocks at once,
  // even in round 2.
  if (track.rounds >= kResendRounds || same_list) {
    log()->warn("finalisation : segments réclamés à nouveau ({} tours), envoi suspendu", track.rounds);
    waits_[id] = Wait{clock().now() + kBlockedWait, WaitReason::Blocked};
    pass.next = std::min(pass.next, Duration(kBlockedWait));
    return {UploadState::Blocked, "missing_segments"};
  }
  // Rounds 1 to 5 wait 4, 8, 16, 32 and 64 s; round 6 has already blocked above.
  const auto wait = std::chrono::seconds(2LL << track.rounds);
  waits_[id] = Wait{clock().now() + wait, WaitReason::Blocked};
  pass.next = std::min(pass.next, Duration(wait));
  return {UploadState::Sending, std::nullopt};
}

UploadWorker::Settled UploadWorker::settle_error(UploadQueue& queue, const Uuid& id,
                                                 const journal::SharedJournal& journal,
                                                 const UploadError& e,
                                                 const std::optional<std::string>& sent_token,
                                                 const QueueEventSink& on_event, PassState& pass) {
  if (e.is<UploadError::Unauthorized>()) {
    // The recorder's token was refused: it goes, and the state document changes with it.
    // A sign-in during the request may have stored another one since: that one stays.
    if (sent_token) {
      const auto stored = queue.store().get();
      // Removal needs a successful read and an exact match with the token that was sent.
      if (stored && *stored && **stored == *sent_token) (void)queue.store().remove();
    }
    last_ok_[id] = false;
    on_event(QueueEvent::State);
    return {UploadState::AuthRequired, e.code()};
  }
  if (e.is_terminal()) {
    // The outcome is written to the journal before the recording moves to the failed list.
    record_terminal(journal, e);
    forget(id);
    queue.move_to_failed(id, journal);
    return {UploadState::Failed, e.code()};
  }
  if (e.is_transient()) {
    last_ok_[id] = false;
    // The wait is left to back_off, so that several failures in one pass raise the level only
    // once.
    pass.transient.push_back(id);
    return {UploadState::Retrying, e.code()};
  }
  pass.next = std::min(pass.next, Duration(kBlockedWait));
  auto [state, code] = block(id, e);
  return {state, std::move(code)};
}

// The level is shared by all recordings. Successive failing passes wait 20, 40, 80, 160 and then
// 300 s. It returns to 0 only after a pass without transient failures and with no Backoff wait
// left, so a recording still waiting keeps the level up while others succeed.
void UploadWorker::back_off(PassState& pass) {
  if (!pass.transient.empty()) {
    level_ = std::min(level_ + 1, kMaxBackoffLevel);
    const auto wait = backoff_delay(level_);
    const auto deadline = clock().now() + wait;
    for (const Uuid& id : pass.transient) waits_[id] = Wait{deadline, WaitReason::Backoff};
    pass.next = std::min(pass.next, Duration(wait));
  } else if (std::none_of(waits_.begin(), waits_.end(),
                          [](const auto& w) { return w.second.reason == WaitReason::Backoff; })) {
    level_ = 0;
  }
}

// The worker lives in this coroutine's frame, so its tables last as long as the task; queue and
// clock are held by reference and must outlive it.
boost::asio::awaitable<void> run_worker(UploadQueue& queue, QueueEventSink on_event,
                                        base::rt::Clock& clock, base::http::ClientOptions http) {
  UploadWorker worker(worker_policy(clock), std::move(http));
  co_await queue.run(worker, std::move(on_event));
}

}  // namespace upload
