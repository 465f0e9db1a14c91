// The commands of the local web UI: the one place where the application core registers them
// with the shell's command bridge, and the bodies of the small ones.
//
//   app::register_commands(shell_app);      // once, before the web UI loads
//   // page: await invoke("delete_recording", {clientUploadId: "…"})  ->  the state document
//   //                                                                or {"code":"not_deletable"}
//
// Fifteen commands make up the web UI's vocabulary: get_state, sign_in, cancel_sign_in,
// sign_out, start_recording, stop_recording, delete_recording, retry_uploads, check_update,
// restart_to_update, open_lorvek, open_account, open_privacy_settings, set_tray_locale and
// suite_action. Names are matched exactly. Pages send arguments with camelCase keys; the bridge
// refuses a call with a missing or mistyped argument (a `clientUploadId` that is not a UUID
// included) with its own error text, before any body runs. Every failure of a body is the
// object {"code": …}.
//
// Synchronous commands run on the main thread inside the call; asynchronous ones run as tasks
// of the runtime. sign_out and cancel_sign_in may wait on the Secret Service, so they are
// asynchronous here and run their bodies on the blocking pool. The bodies of sign_in, start_recording, stop_recording, check_update,
// restart_to_update and suite_action live with their features, which register them through
// `sync_command` / `async_command` below.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/command_error.h"
#include "base/json/json.h"
#include "base/url/url.h"
#include "base/uuid/uuid.h"
#include "shell/commands.h"

namespace shell {
class Application;
}

namespace app {

struct Inner;
struct RecorderParts;

// A command body's answer: its JSON value (null for "nothing") or its failure code.
using Answer = std::expected<base::json::Json, CommandError>;

// Finds the shared `Inner` at call time; null before it is registered.
using InnerLookup = std::function<std::shared_ptr<Inner>()>;

// Wraps a body for the bridge: looks up `Inner` (the bridge's own refusal text when there is
// none yet) and turns a CommandError into its {"code": …} object.
shell::SyncCommand sync_command(InnerLookup inner,
                                std::function<Answer(Inner&, const base::json::Json& args)> body);
shell::AsyncCommand async_command(
    InnerLookup inner,
    std::function<boost::asio::awaitable<Answer>(std::shared_ptr<Inner>, base::json::Json args)> body);

// Registers the commands whose bodies are here: get_state, cancel_sign_in, sign_out,
// delete_recording, retry_uploads, open_lorvek, open_account, open_privacy_settings and
// set_tray_locale.
void register_commands(shell::CommandRegistry& registry, InnerLookup inner);
// Those, sign_in, the recording commands (their recordings made with `recorder`) and
// suite_action, on the application's registry, finding `Inner` in its shared state.
void register_commands(shell::Application& app, RecorderParts recorder);

// ---- The bodies.

// The state document.
Answer get_state(Inner& inner);
// Fires the waiting recorder sign-in's cancel signal, if any; null.
Answer cancel_sign_in(Inner& inner);
// The recorder's sign-out (Inner::disconnect without force), then the state document.
Answer sign_out(Inner& inner);
// Deletes a recording whose upload failed for good: "recording_in_progress" for the active
// recording, "not_deletable" for one that is not failed, "storage" when its folder stays.
// Sends "lorvek://uploads" and answers the state document.
Answer delete_recording(Inner& inner, const base::uuid::Uuid& client_upload_id);
// Clears every wait of the upload worker at its next pass and wakes it; null.
Answer retry_uploads(Inner& inner);
// Opens the Lorvek web application, at `path` when given: "invalid_path" for a path that
// would leave its origin, "browser" when the address is not https (open_address.h) or could
// not be opened; null.
Answer open_lorvek(Inner& inner, std::optional<std::string_view> path);
// Opens account_url(question); "browser" when it is not https or that failed; null.
Answer open_account(Inner& inner, std::optional<std::string_view> question);
// "microphone" or "screen" (exactly) opens the desktop's sound settings, the place where this
// platform chooses and unmutes capture devices; any other pane is "invalid_pane"; "browser"
// when no sound settings could be opened; null.
Answer open_privacy_settings(Inner& inner, std::string_view pane);
// Sets the tray language from a language tag (tray::Locale::from_tag) and refreshes the tray;
// null.
Answer set_tray_locale(Inner& inner, std::string_view locale);

// The account service's assistant page: with a question that is not only white space, the
// path "/new" and the query q=<the trimmed question, at most 6000 characters>, form-encoded;
// otherwise the account service's base address with the path "/".
base::url::Url account_url(std::optional<std::string_view> question);

}  // namespace app
