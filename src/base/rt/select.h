// Waiting on several coroutines at once, on the caller's executor (its strand).
//
//   auto r = co_await base::rt::select(notify.notified(), clock.sleep(minutes(5)));
//   if (r.index() == 0) ... // woken
//
//   auto [a, b] = co_await base::rt::join(fetch(x), fetch(y));
//
// A void coroutine gives std::monostate. The branches run concurrently as child coroutines of
// the caller; cancelling the caller (abort, an outer select or timeout) cancels every branch.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace base::rt {

namespace asio = boost::asio;

// What a branch of select or join gives: its value, std::monostate for a void coroutine.
template <class T>
using SelectValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

// Every branch gives an optional (co_spawn wants a default-constructible result).
template <class T>
asio::awaitable<std::optional<SelectValue<T>>> select_branch(asio::awaitable<T> a) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(a);
    co_return std::monostate{};
  } else {
    co_return std::optional<T>(co_await std::move(a));
  }
}

template <class V, std::size_t I, class R>
void take_winner(R& results, std::optional<V>& out) {
  if (auto& e = std::get<1 + 2 * I>(results)) std::rethrow_exception(e);
  out.emplace(std::in_place_index<I>, std::move(*std::get<2 + 2 * I>(results)));
}

template <class V, class R, std::size_t... I>
V pick_winner(R& results, std::index_sequence<I...>) {
  const std::size_t winner = std::get<0>(results)[0];
  std::optional<V> out;
  ((winner == I ? take_winner<V, I>(results, out) : void()), ...);
  return std::move(*out);
}

template <class R, std::size_t... I>
void rethrow_first(R& results, std::index_sequence<I...>) {
  for (std::size_t k : std::get<0>(results)) {
    std::exception_ptr e;
    ((k == I ? (void)(e = std::get<1 + 2 * I>(results)) : void()), ...);
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace detail

// The result of the first branch to end; the others are then cancelled and awaited. If that
// first branch ended with an exception, it is rethrown.
template <class... T>
requires(sizeof...(T) >=
         2) asio::awaitable<std::variant<SelectValue<T>...>> select(asio::awaitable<T>... branches) {
  auto ex = co_await asio::this_coro::executor;
  auto results = co_await asio::experimental::make_parallel_group(
                     asio::co_spawn(ex, detail::select_branch(std::move(branches)), asio::deferred)...)
                     .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  co_return detail::pick_winner<std::variant<SelectValue<T>...>>(results,
                                                                 std::index_sequence_for<T...>{});
}

// The results of every branch, once all have ended. If any ended with an exception, the
// others still run to their end, then the first exception (in completion order) is rethrown.
template <class... T>
requires(sizeof...(T) >=
         1) asio::awaitable<std::tuple<SelectValue<T>...>> join(asio::awaitable<T>... branches) {
  auto ex = co_await asio::this_coro::executor;
  auto results = co_await asio::experimental::make_parallel_group(
                     asio::co_spawn(ex, detail::select_branch(std::move(branches)), asio::deferred)...)
                     .async_wait(asio::experimental::wait_for_all(), asio::deferred);
  detail::rethrow_first(results, std::index_sequence_for<T...>{});
  co_return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<SelectValue<T>...>(std::move(*std::get<2 + 2 * I>(results))...);
  }
  (std::index_sequence_for<T...>{});
}

}  // namespace base::rt
