// The automatic re-login of a product whose session ran out: the guard starts it when a
// product view's main frame is sent to the account service's sign-in page. The launcher bounds
// it with ReloginHistory: at most two automatic re-logins of one product in any 60 seconds.
//
//   ReloginHistory relogins;                        // a launcher field
//   if (!relogins.allow(id, clock.now())) answer("relogin_loop");
//
//   rt.spawn(relogin_task(run_action, emit, product.id));   // by the guard; nobody waits
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/json.h"
#include "base/rt/clock.h"
#include "suite/registry.h"

namespace base::rt {
class Runtime;
}

namespace suite::windows {

inline constexpr std::string_view RELOGIN_ACTION = "auto_relogin";
inline constexpr std::string_view RELOGIN_LOOP = "relogin_loop";
inline constexpr std::string_view STATE_EVENT = "suite://state";

class ReloginHistory {
 public:
  using Instant = base::rt::Clock::Instant;
  static constexpr std::chrono::seconds WINDOW{60};
  static constexpr std::size_t MAX_IN_WINDOW = 2;

  // Forgets the product's instants that are WINDOW old or older at `now`; with MAX_IN_WINDOW
  // or more left, refuses (and records nothing), else records `now` and allows. Histories of
  // different products are independent.
  bool allow(std::string_view product_id, Instant now);
  // Forgets every product's history (an organisation change, a sign-out).
  void clear() { times_.clear(); }

 private:
  std::map<std::string, std::vector<Instant>, std::less<>> times_;
};

// The suite action runner that the launcher provides: (action, value) to the suite view.
using RunSuiteAction = std::function<boost::asio::awaitable<base::json::Json>(
    std::string action, std::optional<std::string> value)>;
// Sends an event to the web view `main`; a failure is ignored.
using EmitToMain = std::function<void(std::string_view event, base::json::Json payload)>;

// The re-login task: runs "auto_relogin" with the product's identifier, sets "relogin" to the
// identifier in the view it answers (replacing any value), and sends that as "suite://state".
// It has no failure of its own.
boost::asio::awaitable<void> relogin_task(RunSuiteAction run, EmitToMain emit, std::string product_id);

// The guard's re-login action: starts relogin_task on `runtime` for the product and drops its
// handle. `runtime` must outlive every task it starts.
std::function<void(const registry::Product&)> relogin_starter(base::rt::Runtime& runtime,
                                                              RunSuiteAction run, EmitToMain emit);

}  // namespace suite::windows
