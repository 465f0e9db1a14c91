/*
 * Runs one action under the launcher's lock and turns its outcome into JSON. run answers a cancel,
 * a clash with a pending sign-in and a refused automatic re-login by itself; other requests go to
 * home_request or Launcher::action, whose code may lead to a browser sign-in. The lock is dropped
 * for that wait, so the pending attempt, the portal and the active organisation are checked again
 * afterwards. finish then applies the final code and builds the view.
 */
#include "suite/dispatcher.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "base/log/log.h"
#include "base/rt/oneshot.h"
#include "suite/windows.h"

namespace suite {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::launcher");
  return log;
}

// The actions after which a second factor asked by the account service opens the browser.
bool follows_mfa(std::string_view action) {
  return action == "open" || action == "quick" || action == "compose" || action == "relogin";
}

base::json::Json answer(const Launcher& launcher, App& app, std::optional<std::string_view> error) {
  return launcher.view(error, app).to_json();
}

}  // namespace

namespace launcher {

boost::asio::awaitable<base::json::Json> run(App& app, std::string action,
                                             std::optional<std::string> value) {
  std::shared_ptr<SharedLauncher> shared = app.launcher();
  auto guard = co_await shared->lock();

  // "cancel" always runs: it ends a waiting sign-in.
  if (action == "cancel") {
    // Emptying the slot is what the waiting run detects once it has the lock again; the send only
    // ends its wait early.
    std::optional<PendingSignIn> pending = std::exchange(guard->pending_sign_in, std::nullopt);
    if (pending) pending->cancel.send(std::monostate{});
    co_return answer(*guard, app, std::nullopt);
  }
  if (guard->pending_sign_in && action != "logout")
    co_return answer(*guard, app, codes::SignInInProgress);

  bool automatic = false;
  if (action == "auto_relogin") {
    automatic = true;
    action = "relogin";
    // The registry test comes first, so allow_relogin is asked only about known product ids.
    if (value && registry::find(*value) != nullptr && !guard->allow_relogin(*value, app.clock().now()))
      co_return answer(*guard, app, codes::ReloginLoop);
  }

  bool fresh = false;
  if (action == "open" && value && registry::find(*value) != nullptr) {
    const std::string label = std::string(PRODUCT_VIEW_PREFIX) + *value;
    // The views are listed before the action runs, because a view opened by the action would
    // already be in the list and never count as fresh.
    const std::vector<std::string> views = co_await app.web_views();
    fresh = std::find(views.begin(), views.end(), label) == views.end();
  }

  Code code;
  if (is_home_request(action)) {
    HomeAnswer home = co_await home_request(*guard, action, value);
    // A successful home answer leaves here without passing through finish, so it is not wrapped in
    // a suite view.
    if (home) co_return std::move(*home);
    code = std::move(home).error();
  } else {
    code = co_await guard->action(app, action, value.value_or(""));
  }

  const bool needs_browser = code == codes::LoginRequired ||
                             (code == codes::MfaRequired && follows_mfa(action));
  // An automatic re-login never opens the browser; its code goes to finish as it is.
  if (needs_browser && !automatic) {
    const portal::Stronger stronger = code == codes::MfaRequired ? portal::Stronger::Yes
                                                                 : portal::Stronger::No;
    // Both values are taken while the lock is still held, for comparison after the wait, when
    // other actions may have changed the launcher.
    const std::string org_at_start = guard->active_org;
    const base::uuid::Uuid attempt = base::uuid::Uuid::v4();
    auto [cancel_tx, cancel_rx] = base::rt::oneshot<std::monostate>();
    guard->pending_sign_in = PendingSignIn{attempt, std::move(cancel_tx)};

    // No launcher lock across the browser wait.
    guard.unlock();
    auth::OpenUrl open = [&app](const std::string& url) { return app.open_private_url(url); };
    auto login = co_await portal::Portal::login(std::move(open), stronger, std::move(cancel_rx));
    co_await guard.lock();

    // An empty slot means the attempt was cancelled. A different id means a later action has since
    // begun its own sign-in, whose slot must stay untouched.
    if (!guard->pending_sign_in || guard->pending_sign_in->attempt != attempt)
      co_return answer(*guard, app, codes::SignInCancelled);
    guard->pending_sign_in.reset();

    if (!guard->portal) {
      code = std::string(codes::SignedOut);
    } else if (!login) {
      code = code_of(login.error());
    } else if (auto done = co_await guard->portal->complete(std::move(*login)); !done) {
      code = code_of(done.error());
    } else if (Code failed = co_await guard->load(app)) {
      guard->profile.reset();
      code = std::move(failed);
    } else if (stronger == portal::Stronger::Yes || action == "relogin") {
      // Only a stronger sign-in or a re-login repeats the action, and only in the organisation it
      // started in. After a plain sign-in for any other action, the completed sign-in is itself
      // the result.
      if (guard->active_org != org_at_start)
        code = std::string(codes::NotMember);
      else
        code = co_await guard->action(app, action, value.value_or(""));
    } else {
      code = std::nullopt;
    }
  }

  SuiteView view = co_await finish(code, *guard, app);
  if (fresh && !code) view.fresh = true;
  co_return view.to_json();
}

boost::asio::awaitable<SuiteView> finish(Code code, Launcher& launcher, App& app) {
  Code error = code;
  if (code == codes::SignedOut) {
    // The result of clear replaces the code, so "signed_out" reaches the view only if clear
    // returns it.
    error = co_await launcher.clear(app);
  } else if (code == codes::InstallationRevoked) {
    Code disconnected = co_await disconnect_accounts(launcher, app, Force::Yes);
    Code cleared = co_await launcher.clear(app);
    // Both steps have run by now, whatever the first returned. A disconnect error is reported
    // first, then a clear error, and otherwise the revocation code itself.
    error = disconnected ? disconnected : cleared ? cleared : code;
  } else if (code == codes::InvalidRequest) {
    logger()->warn("mobile/v1 invalid_request");
  } else if (code == codes::ShellUpdateRequired) {
    launcher.update_required = true;
    co_await app.purge();
  }
  launcher.publish_recorder(app);
  if (error) co_return launcher.view(std::string_view(*error), app);
  co_return launcher.view(std::nullopt, app);
}

}  // namespace launcher

}  // namespace suite
