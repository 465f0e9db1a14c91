// The launcher's dispatcher: every suite action that is not a window action, run one at a time
// under the launcher's lock, with the suite's browser sign-in when an action needs it.
//
//   base::json::Json answer = co_await suite::launcher::run(app, "login", std::nullopt);
//   // the suite view; its "error" carries the code ("sign_in_cancelled", "login_failed", ...)
//
// The lock is held from the start of an action to its answer, network exchanges included,
// except while the browser sign-in waits (up to 300 s): then "cancel" and "logout" can reach
// it, and every other action is answered "sign_in_in_progress" at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/json.h"
#include "suite/app.h"
#include "suite/launcher.h"

namespace suite {

// The three home requests' answer: their own object, or one of the codes "signed_out",
// "installation_revoked" and "shell_update_required" that the dispatcher turns into the view.
using HomeAnswer = std::expected<base::json::Json, std::string>;

// "summary", "notifications" or "home_layout" for the active organisation (home.cpp); any
// failure but the three codes answers the request's default object.
boost::asio::awaitable<HomeAnswer> home_request(Launcher& launcher, std::string_view action,
                                                const std::optional<std::string>& value);

// Whether the action is one of the three home requests.
bool is_home_request(std::string_view action);

namespace launcher {

// One suite action: the suite view (for "auto_relogin" and every launcher action) or a home
// request's object. Never fails: every error is the view's "error".
boost::asio::awaitable<base::json::Json> run(App& app, std::string action,
                                             std::optional<std::string> value);

// Applies a code that ends or blocks the suite sign-in ("signed_out": cleared;
// "installation_revoked": accounts disconnected by force, then cleared; "shell_update_required":
// product views closed), publishes the recorder identity and builds the view. The caller holds
// the launcher's lock.
boost::asio::awaitable<SuiteView> finish(Code code, Launcher& launcher, App& app);

}  // namespace launcher

}  // namespace suite
