// The upload worker: the one background task that carries recordings from their journals to
// the Lorvek web application.
//
//   runtime.spawn(run_worker(inner->queue, [inner](QueueEvent e) { ... }));   // never ends
//
// It makes one pass over the queue's active recordings at a time (UploadWorker::pass), then
// waits until the queue's notifier wakes it or the earliest retry is due. In a pass each
// recording in turn is skipped while it waits, gets a client with the right credential, is
// synchronised once, and has its result turned into bookkeeping (retry waits, missing-segment
// rounds, back-off), into its view and into events. A refused recorder token is deleted from
// the store only while it is still the stored one (a sign-in during the request keeps its new
// token). The worker's tables are touched by its own task alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http/client.h"
#include "base/rt/clock.h"
#include "base/uuid/uuid.h"
#include "upload/client.h"
#include "upload/error.h"
#include "upload/queue.h"
#include "upload/retry.h"
#include "upload/sync.h"

namespace upload {

// Why a recording waits before its next synchronisation.
enum class WaitReason {
  Auth,     // a refused credential: cleared early when the recorder's identity changes
  Backoff,  // transient failures in the last pass
  Blocked,  // other refusals, and the rounds of missing segments
};

struct Wait {
  base::rt::Clock::Instant deadline;
  WaitReason reason = WaitReason::Blocked;
};

// The rounds of "missing segments" answers of one upload, over its whole life.
struct ResendTrack {
  std::vector<std::uint32_t> missing;
  std::uint32_t rounds = 0;
};

// When nothing asks for an earlier pass.
inline constexpr auto kNextPassDelay = std::chrono::seconds(3600);
// The shortest wait between two passes.
inline constexpr auto kShortestWait = std::chrono::seconds(1);
// The wait after a client could not be built.
inline constexpr auto kLocalErrorWait = std::chrono::seconds(60);
inline constexpr auto kBlockedWait = std::chrono::seconds(900);
// Missing-segment rounds before blocking.
inline constexpr std::uint32_t kResendRounds = 6;
inline constexpr std::uint32_t kMaxBackoffLevel = 6;
inline constexpr auto kMaxBackoff = std::chrono::seconds(300);

// The policy of the worker's requests: 1 s doubling up to 60 s, 6 tries, on `clock`.
RetryPolicy worker_policy(base::rt::Clock& clock = base::rt::system_clock());

// The back-off wait for a level: 10 s shifted left by it, at most 300 s.
std::chrono::seconds backoff_delay(std::uint32_t level);

using QueueEventSink = std::function<void(QueueEvent)>;

class UploadWorker {
 public:
  // Empty tables, level 0. `http` are the options of every HTTP client the worker builds.
  explicit UploadWorker(RetryPolicy policy, base::http::ClientOptions http = http_client_options());

  // Blocks a recording for 900 s: reason Auth for InvalidToken and for Denied "signed_out",
  // "account_mismatch", "portal_unavailable" or "installation_revoked", Blocked otherwise.
  // Gives the view's state ("blocked") and the error's code.
  std::pair<UploadState, std::string> block(const base::uuid::Uuid& id, const UploadError& error);

  // Drops every entry of the recording.
  void forget(const base::uuid::Uuid& id);

  // One pass over the queue's active recordings; gives the delay until the next one (at least
  // 1 s), or the Local error of a client that could not be built, which ends the pass at once.
  boost::asio::awaitable<std::expected<base::rt::Clock::Duration, UploadError>> pass(
      UploadQueue& queue, const QueueEventSink& on_event);

  // Read-only views of the tables, for tests.
  const std::unordered_map<base::uuid::Uuid, bool>& last_ok() const { return last_ok_; }
  const std::unordered_map<base::uuid::Uuid, ResendTrack>& resend() const { return resend_; }
  const std::unordered_map<base::uuid::Uuid, Wait>& waits() const { return waits_; }
  std::uint32_t level() const { return level_; }
  base::rt::Clock& clock() const { return *policy_.clock; }

 private:
  // What a pass learns of one recording and carries to the next.
  struct PassState {
    base::rt::Clock::Duration next;
    std::vector<base::uuid::Uuid> transient;
  };
  struct Settled {
    UploadState state = UploadState::Sending;
    std::optional<std::string> code;
  };

  void take_wake_flags(UploadQueue& queue);
  // False while the recording's wait runs (the pass's next delay shortened to its end).
  bool wait_over(const base::uuid::Uuid& id, PassState& pass);
  // One recording: its client, one sync, the outcome recorded and its view published.
  boost::asio::awaitable<std::expected<void, UploadError>> serve(UploadQueue& queue,
                                                                 const base::uuid::Uuid& id,
                                                                 const journal::SharedJournal& journal,
                                                                 const QueueEventSink& on_event,
                                                                 PassState& pass);
  Settled settle_reply(UploadQueue& queue, const base::uuid::Uuid& id, const SyncResult& reply,
                       PassState& pass);
  Settled settle_error(UploadQueue& queue, const base::uuid::Uuid& id,
                       const journal::SharedJournal& journal, const UploadError& error,
                       const std::optional<std::string>& sent_token, const QueueEventSink& on_event,
                       PassState& pass);
  // The back-off shared by every recording that met a transient error this pass.
  void back_off(PassState& pass);

  RetryPolicy policy_;
  std::unordered_map<base::uuid::Uuid, bool> last_ok_;  // the last pass ended Pending
  std::unordered_map<base::uuid::Uuid, ResendTrack> resend_;
  std::unordered_map<base::uuid::Uuid, Wait> waits_;
  std::uint32_t level_ = 0;
  base::http::ClientOptions http_;
};

// The upload worker task: a worker with worker_policy(clock) and `http`, and the queue's loop
// for ever (it ends only when the task is aborted). `on_event` runs on the worker's task: the
// application sends "lorvek://uploads" for Uploads and "lorvek://state" for State.
boost::asio::awaitable<void> run_worker(UploadQueue& queue, QueueEventSink on_event,
                                        base::rt::Clock& clock = base::rt::system_clock(),
                                        base::http::ClientOptions http = http_client_options());

}  // namespace upload
