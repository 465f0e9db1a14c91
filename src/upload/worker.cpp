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

bool is_credential_refusal(const UploadError& e) {
  if (e.is<UploadError::InvalidToken>()) return true;
  const auto* d = e.get_if<UploadError::Denied>();
  if (d == nullptr) return false;
  return d->reason == "signed_out" || d->reason == "account_mismatch" ||
         d->reason == "portal_unavailable" || d->reason == "installation_revoked";
}

}  // namespace

RetryPolicy worker_policy(base::rt::Clock& clock) {
  return RetryPolicy{std::chrono::seconds(1), std::chrono::seconds(60), 6, &clock};
}

std::chrono::seconds backoff_delay(std::uint32_t level) {
  if (level >= 5) return kMaxBackoff;  // 10 << 5 = 320 s, beyond the cap
  return std::min(kMaxBackoff, std::chrono::seconds(10LL << level));
}

UploadWorker::UploadWorker(RetryPolicy policy, base::http::ClientOptions http)
    : policy(policy), http(std::move(http)) {}

std::pair<UploadState, std::string> UploadWorker::block(const Uuid& id, const UploadError& error) {
  last_ok[id] = false;
  const WaitReason reason = is_credential_refusal(error) ? WaitReason::Auth : WaitReason::Blocked;
  waits[id] = Wait{clock().now() + kBlockedWait, reason};
  return {UploadState::Blocked, error.code()};
}

void UploadWorker::forget(const Uuid& id) {
  last_ok.erase(id);
  resend.erase(id);
  waits.erase(id);
}

boost::asio::awaitable<std::expected<Duration, UploadError>> UploadWorker::pass(
    UploadQueue& queue, const QueueEventSink& on_event) {
  // 1. Wake-up flags, each read and reset in one step.
  if (queue.retry_requested.exchange(false)) waits.clear();
  if (queue.account_changed.exchange(false))
    std::erase_if(waits, [](const auto& w) { return w.second.reason == WaitReason::Auth; });

  // 2. The recordings of this pass; later ones wait for the next.
  Duration next = kNextPassDelay;
  std::vector<Uuid> transient;
  const auto active = queue.active();

  // 3. One recording at a time.
  for (const auto& [id, journal] : active) {
    if (auto w = waits.find(id); w != waits.end()) {
      const auto now = clock().now();
      if (w->second.deadline > now) {
        next = std::min(next, Duration(w->second.deadline - now));
        continue;
      }
      waits.erase(w);
    }
    const auto ok = last_ok.find(id);
    const bool refresh_first = ok == last_ok.end() || !ok->second;

    std::optional<std::string> organization_id;
    std::optional<std::string> subject_id;
    {
      auto g = lock(journal);
      organization_id = g->record.organization_id;
      subject_id = g->record.subject_id;
    }

    std::optional<SyncOutcome> result;
    std::optional<std::string> sent_token;  // the recorder's token this pass's requests carried
    {
      auto client = co_await queue.client(organization_id, subject_id, http);
      if (!client) {
        // A client that cannot be built stops the pass: nothing else would fare better.
        if (client.error().is<UploadError::Local>()) co_return std::unexpected(client.error());
        result = std::unexpected(std::move(client).error());
      } else if (!*client) {
        queue.set_view(id, view_of(queue.base(), journal, UploadState::AuthRequired, std::nullopt));
        continue;
      } else {
        if (const auto* t = std::get_if<Credential::Token>(&(*client)->credential.value))
          sent_token = t->token;
        result = co_await sync_once(**client, journal, policy, refresh_first);
      }
    }  // the client and its connections go with this recording

    UploadState state = UploadState::Sending;
    std::optional<std::string> code;
    if (*result) {
      const SyncResult& r = **result;
      if (std::holds_alternative<SyncResult::Finalized>(r.value)) {
        queue.remove_active(id);
        forget(id);
        state = UploadState::Done;
      } else if (std::holds_alternative<SyncResult::Pending>(r.value)) {
        last_ok[id] = true;
        state = UploadState::Sending;
      } else {
        const auto& missing = std::get<SyncResult::Resend>(r.value).missing;
        last_ok[id] = false;
        ResendTrack& track = resend[id];
        const bool same_list = track.missing == missing;
        ++track.rounds;
        track.missing = missing;
        if (track.rounds >= kResendRounds || same_list) {
          log()->warn("finalisation : segments réclamés à nouveau ({} tours), envoi suspendu",
                      track.rounds);
          waits[id] = Wait{clock().now() + kBlockedWait, WaitReason::Blocked};
          next = std::min(next, Duration(kBlockedWait));
          state = UploadState::Blocked;
          code = "missing_segments";
        } else {
          const auto wait = std::chrono::seconds(2LL << track.rounds);
          waits[id] = Wait{clock().now() + wait, WaitReason::Blocked};
          next = std::min(next, Duration(wait));
          state = UploadState::Sending;
        }
      }
    } else {
      const UploadError& e = result->error();
      if (e.is<UploadError::Unauthorized>()) {
        // The recorder's token was refused: it goes, and the state document changes with it.
        // A sign-in during the request may have stored another one since: that one stays.
        if (sent_token) {
          const auto stored = queue.store().get();
          if (stored && *stored && **stored == *sent_token) (void)queue.store().remove();
        }
        last_ok[id] = false;
        on_event(QueueEvent::State);
        state = UploadState::AuthRequired;
        code = e.code();
      } else if (e.is_terminal()) {
        record_terminal(journal, e);
        forget(id);
        queue.move_to_failed(id, journal);
        state = UploadState::Failed;
        code = e.code();
      } else if (e.is_transient()) {
        last_ok[id] = false;
        transient.push_back(id);
        state = UploadState::Retrying;
        code = e.code();
      } else {
        next = std::min(next, Duration(kBlockedWait));
        std::tie(state, code) = block(id, e);
      }
    }
    queue.set_view(id, view_of(queue.base(), journal, state, std::move(code)));
    on_event(QueueEvent::Uploads);
  }

  // 4. Back-off, shared by every recording.
  if (!transient.empty()) {
    level = std::min(level + 1, kMaxBackoffLevel);
    const auto wait = backoff_delay(level);
    const auto deadline = clock().now() + wait;
    for (const Uuid& id : transient) waits[id] = Wait{deadline, WaitReason::Backoff};
    next = std::min(next, Duration(wait));
  } else if (std::none_of(waits.begin(), waits.end(), [](const auto& w) {
               return w.second.reason == WaitReason::Backoff;
             })) {
    level = 0;
  }

  // 5.
  on_event(QueueEvent::Uploads);
  co_return std::max(next, Duration(kShortestWait));
}

boost::asio::awaitable<void> run_worker(UploadQueue& queue, QueueEventSink on_event,
                                        base::rt::Clock& clock, base::http::ClientOptions http) {
  UploadWorker worker(worker_policy(clock), std::move(http));
  co_await queue.run(worker, std::move(on_event));
}

// ---- The queue's side of the worker

boost::asio::awaitable<void> UploadQueue::run(UploadWorker& worker,
                                              std::function<void(QueueEvent)> on_event) {
  base::rt::Clock& clock = *worker.policy.clock;
  for (;;) {
    auto delay = co_await worker.pass(*this, on_event);
    const Duration wait = delay ? *delay : Duration(kLocalErrorWait);
    co_await base::rt::select(notify.notified(), clock.sleep(wait));
  }
}

boost::asio::awaitable<std::expected<std::optional<UploadClient>, UploadError>> UploadQueue::client(
    std::optional<std::string> organization_id, std::optional<std::string> subject_id,
    const base::http::ClientOptions& http) {
  using Result = std::expected<std::optional<UploadClient>, UploadError>;
  if (organization_id) {
    // A recording made under a suite organisation: the launcher's app tokens, or nothing.
    std::shared_ptr<AppHandle> handle = app();
    if (!handle) co_return std::unexpected(UploadError::denied("portal_unavailable"));
    if (handle->logout_pending()) co_return std::unexpected(UploadError::denied("portal_unavailable"));
    const LauncherIdentity identity = co_await handle->launcher_identity(*organization_id);
    if (identity.profile_subject && subject_id && *identity.profile_subject != *subject_id)
      co_return std::unexpected(UploadError::denied("account_mismatch"));
    if (identity.shell_update_required)
      co_return std::unexpected(UploadError::denied("shell_update_required"));
    if (!identity.may_record || !identity.profile_subject)
      co_return std::unexpected(UploadError::denied("portal_unavailable"));
    RecordingAccess access{std::move(handle), *organization_id, *identity.profile_subject};
    auto c = http_client(http);
    if (!c) co_return std::unexpected(std::move(c).error());
    co_return Result(UploadClient(Credential{Credential::Recording{std::move(access)}}, base(),
                                  std::move(*c)));
  }
  // A recording made with the recorder's own sign-in: its API token, when the store has one.
  auto token = store().get();
  if (!token || !*token) co_return Result(std::nullopt);
  auto c = UploadClient::make(base(), std::move(**token), http);
  if (!c) co_return std::unexpected(std::move(c).error());
  co_return Result(std::move(*c));
}

}  // namespace upload
