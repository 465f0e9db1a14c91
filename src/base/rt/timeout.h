// Bounding a coroutine in time.
//
//   auto r = co_await base::rt::timeout(std::chrono::seconds(2), revocation.join());
//   if (!r) ... // Elapsed: the wait was cancelled after 2 s
//
// The operation runs as a child of the caller and is cancelled when the time is up; its
// exception, if it ends with one first, is rethrown. Pass a Clock to make the time injectable.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "base/rt/clock.h"
#include "base/rt/errors.h"
#include "base/rt/select.h"

namespace base::rt {

// The deadline of timeout() counts from the moment the returned coroutine starts.
template <class T>
asio::awaitable<std::expected<T, Elapsed>> timeout_at(Clock& clock, Clock::Instant deadline,
                                                      asio::awaitable<T> operation) {
  auto r = co_await select(std::move(operation), clock.sleep_until(deadline));
  if (r.index() == 1) co_return std::unexpected(Elapsed{});
  if constexpr (std::is_void_v<T>)
    co_return std::expected<void, Elapsed>{};
  else
    co_return std::move(std::get<0>(r));
}

template <class T>
asio::awaitable<std::expected<T, Elapsed>> timeout(Clock& clock, Clock::Duration duration,
                                                   asio::awaitable<T> operation) {
  co_return co_await timeout_at(clock, clock.now() + duration, std::move(operation));
}

// On the system clock.
template <class T>
asio::awaitable<std::expected<T, Elapsed>> timeout(Clock::Duration duration,
                                                   asio::awaitable<T> operation) {
  co_return co_await timeout(system_clock(), duration, std::move(operation));
}

}  // namespace base::rt
