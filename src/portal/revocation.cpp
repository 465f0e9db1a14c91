/*
 * Works through a sign-out's revocations: first the installation, then the refresh token.
 * Portal::revoke collects the tokens, spawns revocation_task and waits for it only briefly; the
 * task drives one Revoker. Its run loops over the delays and calls attempt, which picks up where
 * the last one stopped, because the tokens and installation_pending_ live in the object across
 * attempts. The Next value that a step returns decides whether the attempt goes on, a later one is
 * tried or the task is over.
 */
#include "portal/revocation.h"

#include <algorithm>
#include <utility>

#include "base/rt/runtime.h"
#include "base/rt/timeout.h"
#include "portal/portal.h"

namespace portal {

namespace {

constexpr std::string_view kInstallationRevokePath = "/api/mobile/v1/installations/current/revoke";
constexpr std::string_view kTokenPath = "/api/auth/oauth2/token";
constexpr std::string_view kTokenRevokePath = "/api/auth/oauth2/revoke";

// RevokeRefresh lets the attempt go on towards the refresh token, EndAttempt leaves the rest to
// the next delay, and EndTask stops the loop for good.
enum class Next { EndTask, EndAttempt, RevokeRefresh };

class Revoker {
 public:
  Revoker(RevocationTokens tokens, base::http::Client client, base::rt::Clock& clock)
      : tokens_(std::move(tokens)), client_(std::move(client)), clock_(clock) {}

  boost::asio::awaitable<void> run() {
    // The delays add up to 470 s of sleep when no attempt ends the task; the first is 0, so the
    // first attempt starts at once.
    for (auto delay : kRevocationDelays) {
      co_await clock_.sleep(delay);
      if (co_await attempt() == Next::EndTask) co_return;
    }
    // With the installation still pending, the last attempt never reached the refresh token, so it
    // gets one try of its own here. Otherwise that attempt has already tried it.
    if (installation_pending_) {
      installation_pending_ = false;
      co_await revoke_refresh();
    }
  }

 private:
  // Gives nothing when no response came. An HTTP error status is still a response, and the callers
  // judge it. The request is consumed, so a retry has to build a new one.
  boost::asio::awaitable<std::optional<base::http::Response>> post(base::http::Request request) {
    request.set_timeout(kRevocationRequestTimeout);
    auto reply = co_await client_.send(std::move(request));
    if (!reply) co_return std::nullopt;
    co_return std::move(*reply);
  }

  boost::asio::awaitable<Next> attempt() {
    if (installation_pending_) {
      if (!tokens_.access || tokens_.access->expiry <= clock_.now()) {
        // Without a usable access token or a refresh token to get one, no later attempt could do
        // better.
        if (!tokens_.refresh) co_return Next::EndTask;
        const Next granted = co_await grant();
        if (granted != Next::RevokeRefresh) co_return granted;
      }
      // Asked again because a refused grant clears the flag and still returns RevokeRefresh; there
      // is then no access token to send.
      if (installation_pending_) {
        const Next revoked = co_await revoke_installation();
        if (revoked != Next::RevokeRefresh) co_return revoked;
      }
    }
    co_return co_await revoke_refresh();
  }

  // A fresh access token through the refresh token; revoke_refresh when the installation is
  // to be revoked with it, or cannot be any more.
  boost::asio::awaitable<Next> grant() {
    auto request = base::http::Request::post(account_url(kTokenPath));
    FormPairs pairs;
    pairs.emplace_back("grant_type", "refresh_token");
    pairs.emplace_back("refresh_token", *tokens_.refresh);
    pairs.emplace_back("client_id", std::string(kClientId));
    pairs.emplace_back("resource", resource());
    form(request, pairs);
    auto reply = co_await post(std::move(request));
    if (!reply) co_return Next::EndAttempt;
    // These statuses are taken as a final refusal, so the installation is given up but the refresh
    // token is still revoked. Another failure, such as 503, keeps the installation pending for the
    // next attempt.
    if (reply->status == 400 || reply->status == 401 || reply->status == 403) {
      installation_pending_ = false;
      co_return Next::RevokeRefresh;
    }
    if (!reply->is_success()) co_return Next::EndAttempt;
    auto granted = Tokens::parse(reply->body);
    if (!granted) co_return Next::EndAttempt;
    // Capped as an unsigned number before it becomes seconds, so a huge expires_in cannot turn
    // negative: 3600 gives 600, 300 stays 300.
    const auto kept =
        std::chrono::seconds(std::min<std::uint64_t>(granted->expires_in, kLongestAccess.count()));
    // A reply without a refresh token leaves the one sent valid.
    if (granted->refresh_token) tokens_.refresh = std::move(*granted->refresh_token);
    tokens_.access = RevocationTokens::Access{std::move(granted->access_token), clock_.now() + kept};
    co_return Next::RevokeRefresh;
  }

  boost::asio::awaitable<Next> revoke_installation() {
    auto request = base::http::Request::post(account_url(kInstallationRevokePath));
    request.bearer(tokens_.access->token);
    auto reply = co_await post(std::move(request));
    if (!reply) co_return Next::EndAttempt;
    // Dropping the access token sends the next attempt through grant for a new one, or ends the
    // task there if no refresh token is held.
    if (reply->status == 401) {
      tokens_.access.reset();
      co_return Next::EndAttempt;
    }
    // 404 counts as done: there is no installation left to revoke.
    if (reply->is_success() || reply->status == 404) {
      installation_pending_ = false;
      co_return Next::RevokeRefresh;
    }
    co_return Next::EndAttempt;
  }

  boost::asio::awaitable<Next> revoke_refresh() {
    if (!tokens_.refresh) co_return Next::EndTask;
    auto request = base::http::Request::post(account_url(kTokenRevokePath));
    FormPairs pairs;
    pairs.emplace_back("client_id", std::string(kClientId));
    pairs.emplace_back("token", *tokens_.refresh);
    pairs.emplace_back("token_type_hint", "refresh_token");
    form(request, pairs);
    auto reply = co_await post(std::move(request));
    // Any other outcome is retried while delays remain; by then the installation step is skipped.
    if (reply && reply->is_success()) co_return Next::EndTask;
    co_return Next::EndAttempt;
  }

  RevocationTokens tokens_;
  base::http::Client client_;
  base::rt::Clock& clock_;
  // Cleared once the installation is revoked, not found or given up, and never set again.
  bool installation_pending_ = true;
};

}  // namespace

boost::asio::awaitable<void> revocation_task(RevocationTokens tokens, base::http::Client client,
                                             base::rt::Clock& clock) {
  // The coroutine holds the tokens and the client by value, so they last as long as the Revoker,
  // even after the caller has stopped waiting.
  Revoker revoker(std::move(tokens), std::move(client), clock);
  co_await revoker.run();
}

boost::asio::awaitable<void> Portal::revoke() {
  RevocationTokens tokens;
  // An expiry equal to now counts as expired, as it does in attempt.
  if (access_ && access_->expiry > clock_->now())
    tokens.access = RevocationTokens::Access{std::move(access_->token), access_->expiry};
  // Dropped before any request, so this object no longer uses the access token whatever the
  // revocation achieves.
  access_.reset();
  if (store_)
    if (auto stored = refresh_token(*store_)) tokens.refresh = std::move(*stored);
  auto task = base::rt::spawn(revocation_task(std::move(tokens), client_, *clock_));
  co_await base::rt::timeout(*clock_, kRevocationWait, task.join());
}

}  // namespace portal
