// The `sign_in` command: the recorder signs in with its own Lorvek account in the browser.
//
//   app::register_sign_in(shell_app.commands(), lookup);   // with the other commands
//   // page: await invoke("sign_in")  ->  the state document, or {"code":"sign_in_cancelled"} ...
//
// One recorder sign-in runs at a time ("sign_in_in_progress" for a second one). A pending
// sign-out is completed first, unless a recording starts, runs or stops
// ("recording_in_progress"). While the browser is away the command holds no lock; its cancel
// sender waits in `Inner::sign_in_cancel`, where `cancel_sign_in` and the recorder's sign-out
// fire it. A sign-in whose sender was taken ends "sign_in_cancelled", even when the exchange
// had already succeeded: then nothing is stored. On success the token goes to the secret store
// ("keychain" when that fails, and the profile is left as it was), the profile to account.json,
// the window main is brought forward, the upload worker woken and the new state sent.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "app/commands.h"

namespace shell {
class CommandRegistry;
}

namespace app {

struct Inner;

// How long the browser has to come back.
inline constexpr std::chrono::seconds kSignInLimit{300};

// The body of `sign_in`; runs on the runtime. Answers the state document or the failure code.
boost::asio::awaitable<Answer> sign_in(std::shared_ptr<Inner> inner,
                                       std::chrono::steady_clock::duration limit = kSignInLimit);

// Registers `sign_in` (asynchronous, no arguments).
void register_sign_in(shell::CommandRegistry& registry, InnerLookup inner);

}  // namespace app
