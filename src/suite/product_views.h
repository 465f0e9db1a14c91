// The life of the product views: `show` makes a product's view (or reuses it), hands it the
// session cookie, loads the start address and brings it forward; `activate` shows exactly one
// web view; `purge` closes every product view and removes every product's website data.
//
//   ProductWindows windows(shell, clock, actions);       // once, shared by the launcher
//   auto ok = co_await windows.show(product, cookie, start_url, Relogin::No, area);
//   if (!ok) answer(ok.error());                         // "local"
//
// Every failure is the one code "local". `show` and `purge` run as runtime tasks inside a suite
// action (the launcher's lock held); their waits suspend the task, never the main thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http/set_cookie.h"
#include "base/rt/clock.h"
#include "suite/guard.h"
#include "suite/registry.h"
#include "suite/view_shell.h"

namespace suite::windows {

inline constexpr std::string_view LOCAL = "local";

using ViewOutcome = std::expected<void, std::string_view>;

// A show that refreshes the session of a view that is already open keeps it whatever happens.
enum class Relogin : bool { No = false, Yes = true };

// The most product views open at once.
inline constexpr std::size_t MAX_PRODUCT_VIEWS = 4;

// Makes room for the product's view in `open_views` (labels, oldest first): drops labels whose
// view is gone, keeps a label already there in its place, else appends it and, past
// MAX_PRODUCT_VIEWS, closes the oldest view. When that close is refused the list is put back
// as it was and the answer is "local".
ViewOutcome reserve(std::vector<std::string>& open_views, ViewShell& shell, std::string_view product_id);

class ProductWindows {
 public:
  // `actions` are the guard's effects for every view made here; `user_agent` defaults to the
  // build's product user agent.
  ProductWindows(ViewShell& shell, base::rt::Clock& clock, GuardActions actions,
                 std::string user_agent = {});

  // `area` is window `main`'s product rectangle, needed only to create a view (none: "local"
  // then). The cookie must come back from the store, secure and HTTP-only with its SameSite
  // policy (none given: SameSite=None), within five reads.
  boost::asio::awaitable<ViewOutcome> show(const registry::Product& product,
                                           std::optional<base::http::Cookie> cookie,
                                           std::string start_url, Relogin relogin,
                                           std::optional<ProductRect> area);
  // Hides every other product view, then shows and focuses `label`. "main" hides them all.
  ViewOutcome activate(std::string_view label);
  // Clears and closes every registry product's view, then removes every registry product's
  // store (five attempts, 100 ms apart). Goes on past a failure, except when the stores
  // cannot be listed.
  boost::asio::awaitable<ViewOutcome> purge();

 private:
  boost::asio::awaitable<bool> cookie_in_place(const std::string& label,
                                               const base::http::Cookie& cookie, const std::string& url);

  ViewShell& shell_;
  base::rt::Clock& clock_;
  GuardActions actions_;
  std::string user_agent_;
};

}  // namespace suite::windows
