// The sign-out's background revocation: the installation at the account service (with the
// access token, or one obtained through the refresh token), then the refresh token itself.
//
//   auto task = base::rt::spawn(revocation_task(std::move(tokens), client, clock));
//   co_await base::rt::timeout(clock, kRevocationWait, task.join());   // at most 2 s
//
// At most seven attempts, each after its delay (0, 5, 15, 30, 60, 120, 240 s) counted from the
// end of the previous one; every request has 4 s and carries the client's default headers.
// The task owns its tokens and its client handle, so the Portal may go while it runs. It
// reports nothing: failures only end attempts.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/http/client.h"
#include "base/rt/clock.h"

namespace portal {

inline constexpr std::array<std::chrono::seconds, 7> kRevocationDelays = {
    std::chrono::seconds(0),  std::chrono::seconds(5),  std::chrono::seconds(15),
    std::chrono::seconds(30), std::chrono::seconds(60), std::chrono::seconds(120),
    std::chrono::seconds(240)};
inline constexpr std::chrono::seconds kRevocationRequestTimeout{4};
inline constexpr std::chrono::seconds kRevocationWait{2};

// What the task starts with.
struct RevocationTokens {
  struct Access {
    std::string token;
    base::rt::Clock::Instant expiry;
  };
  std::optional<Access> access;        // handed over only while still valid
  std::optional<std::string> refresh;  // none when it could not be read
};

// The whole task; `clock` must outlive it.
boost::asio::awaitable<void> revocation_task(RevocationTokens tokens, base::http::Client client,
                                             base::rt::Clock& clock);

}  // namespace portal
