/*
 * Runs storage tasks one at a time and publishes what they find as a DriveState. schedule()
 * decides whether a task starts, task() takes the gate and runs update(), and update() reads the
 * credentials, links if asked, queries the server and writes the state, after which the tray is
 * refreshed. unlink() cancels a waiting or running link request before it queues for the same
 * gate. The gate is held across waits and keeps the keychain and network steps of different tasks
 * apart, while the mutex covers only brief access to the shared fields.
 */
#include "drive/control.h"

#include <utility>

#include "base/http/request.h"
#include "base/json/json.h"
#include "base/log/log.h"
#include "base/rt/select.h"
#include "base/rt/timeout.h"

namespace drive {

namespace json = base::json;
using HttpRequest = base::http::Request;

namespace {

const auto& log() {
  static const auto logger = base::log::logger("lorvek_desktop_lib::tray::drive");
  return logger;
}

// An absent member or a value of another type is neither true nor false here, so 1 or "true"
// satisfies neither helper.
bool is_true(const json::Json* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }
bool is_false(const json::Json* v) { return v != nullptr && v->is_boolean() && !v->get<bool>(); }

}  // namespace

std::shared_ptr<Control> Control::create(base::rt::Runtime& runtime, Services services) {
  // The constructor is private, which rules out make_shared. A shared_ptr has to own the object
  // because schedule() calls shared_from_this().
  return std::shared_ptr<Control>(new Control(runtime, std::move(services)));
}

Control::Control(base::rt::Runtime& runtime, Services services)
    : runtime_(runtime), services_(std::move(services)) {}

DriveState Control::state() const {
  std::lock_guard lock(mutex_);
  return drive_state_;
}

std::optional<base::rt::Clock::Instant> Control::last_run() const {
  std::lock_guard lock(mutex_);
  return last_drive_run_;
}

void Control::refresh() const {
  // Calling an empty std::function would throw. Callers have released mutex_ by now, so the
  // callback can read state() without deadlock.
  if (services_.refresh) services_.refresh();
}

void Control::schedule(Trigger trigger) {
  std::optional<Cancel> cancel;
  std::optional<base::rt::OneshotSender<std::monostate>> older;
  {
    std::lock_guard lock(mutex_);
    if (trigger == Trigger::Link) {
      auto [tx, rx] = base::rt::oneshot<std::monostate>();
      older = std::exchange(login_cancel_, std::move(tx));
      cancel.emplace(std::move(rx));
    } else {
      const auto now = services_.clock->now();
      // The cast drops fractions: 299.9 s counts as 299 and is skipped, 300.0 s starts a run.
      if (last_drive_run_ &&
          std::chrono::duration_cast<std::chrono::seconds>(now - *last_drive_run_) < kRunInterval)
        return;
      // Stamped under the same lock as the check, so further ticks return early even before the
      // spawned task has begun.
      last_drive_run_ = now;
    }
  }
  // Done after mutex_ is released, so that nothing woken by the closing channel runs under the
  // lock.
  older.reset();  // closes the older link request's channel
  runtime_.spawn([self = shared_from_this(), trigger, cancel = std::move(cancel)]() mutable {
    return self->task(trigger, std::move(cancel));
  });
}

boost::asio::awaitable<void> Control::task(Trigger trigger, std::optional<Cancel> cancel) {
  if (trigger == Trigger::Periodic) {
    auto permit = drive_gate_.try_acquire();
    if (!permit) co_return;
    // A periodic run cannot be cancelled, so its predicate is constant and the outcome needs no
    // look.
    co_await update(Trigger::Periodic, [] { return false; });
    refresh();
    co_return;
  }

  auto permit = co_await drive_gate_.acquire();
  // Shared because the predicate below and the select both use this receiver, and std::function
  // needs a callable that can be copied.
  auto receiver = std::make_shared<Cancel>(std::move(*cancel));
  // A sent value and a dropped sender cancel alike.
  auto abandoned = [receiver] {
    auto r = receiver->try_receive();
    return r.has_value() || r.error() == base::rt::ReceiveError::Closed;
  };
  // The request may have been cancelled while it waited for the gate; leaving here avoids touching
  // the keychain or opening a browser.
  if (abandoned()) co_return;
  auto ended = co_await base::rt::select(receiver->receive(), update(Trigger::Link, abandoned));
  // Index 0 means the cancel channel ended first; the short circuit then keeps std::get<1> from
  // reading the alternative that is not there.
  if (ended.index() == 0 || std::get<1>(ended) == Outcome::Abandoned) co_return;
  refresh();
}

boost::asio::awaitable<Control::Outcome> Control::update(Trigger trigger,
                                                         std::function<bool()> abandoned) {
  Keychain& keychain = *services_.keychain;
  const std::string& origin = services_.origin;
  auto client = drive::client(services_.http);

  auto loaded = Credentials::load(keychain);
  // An unreadable keychain says nothing about the link, so `linked` and the quota keep their
  // values and only `online` is updated.
  if (!loaded && loaded.error() == KeychainError::Failed) {
    const bool online = client ? co_await status(*client, origin) : false;
    if (abandoned()) co_return Outcome::Abandoned;
    std::lock_guard lock(mutex_);
    drive_state_.online = online;
    co_return Outcome::Finished;
  }
  std::optional<Credentials> credentials;
  if (loaded) credentials = std::move(*loaded);

  if (trigger == Trigger::Link && !credentials) {
    if (!client) co_return Outcome::Finished;
    // login() looks at its limit only after an answer; this timeout also ends it in the middle of
    // a wait. The result is nested: the outer level is empty on timeout, the inner one when the
    // flow gave no credentials.
    auto linked = co_await base::rt::timeout(
        *services_.clock, kLoginLimit, login(*client, origin, *services_.clock, services_.open_url));
    // Checked before store(), so a cancelled link leaves no new items in the keychain.
    if (abandoned()) co_return Outcome::Abandoned;
    if (!linked || !*linked) co_return Outcome::Finished;
    if (!(*linked)->store(keychain)) co_return Outcome::Finished;
    credentials = std::move(**linked);
  }

  // Collects the run's findings for one final assignment. `linked` and `online` are also published
  // early, so readers need not wait for the slower requests, while the old quota stays visible
  // until the end and is then replaced, even by nothing.
  DriveState next{.quota = std::nullopt, .online = false, .linked = credentials.has_value()};
  {
    std::lock_guard lock(mutex_);
    drive_state_.linked = next.linked;
  }
  if (client) {
    next.online = co_await status(*client, origin);
    if (abandoned()) co_return Outcome::Abandoned;
    std::lock_guard lock(mutex_);
    drive_state_.online = next.online;
  }

  if (next.online && credentials) {
    auto reply =
        co_await client->send(credentials->ocs(HttpRequest::get(origin + std::string(kUserPath))));
    if (abandoned()) co_return Outcome::Abandoned;
    if (!reply) {
      // no quota
    } else if (reply->status == 401) {
      // A 401 means the server no longer accepts the app password. `linked` drops only if the
      // items were really deleted; otherwise the next run would find them again.
      if (forget(keychain, credentials->loginName)) next.linked = false;
    } else if (reply->is_success()) {
      if (auto doc = json::parse_strict(reply->body)) next.quota = quota(*doc);
    }
  }

  std::lock_guard lock(mutex_);
  drive_state_ = next;
  // Stamped again at the end, so the interval counts from there: a run scheduled at 0 s that ends
  // at 7 s allows the next periodic one at 307 s.
  last_drive_run_ = services_.clock->now();
  co_return Outcome::Finished;
}

boost::asio::awaitable<std::expected<void, DriveError>> Control::unlink() {
  std::optional<base::rt::OneshotSender<std::monostate>> cancel;
  {
    std::lock_guard lock(mutex_);
    cancel = std::exchange(login_cancel_, std::nullopt);
  }
  // Must come before the wait for the gate: a link request may hold it for up to 600 s while the
  // user is in the browser.
  cancel.reset();

  auto permit = co_await drive_gate_.acquire();
  auto forgotten = co_await revoke_and_forget(services_);
  {
    std::lock_guard lock(mutex_);
    // Cleared even when forgetting failed, so the next periodic request is not held back by the
    // interval.
    last_drive_run_.reset();
    drive_state_.quota.reset();
    if (forgotten) drive_state_.linked = false;
  }
  refresh();
  permit.release();
  if (!forgotten) co_return std::unexpected(DriveError::Keychain);
  co_return std::expected<void, DriveError>{};
}

boost::asio::awaitable<bool> status(const base::http::Client& client, std::string origin) {
  auto reply = co_await client.send(HttpRequest::get(origin + std::string(kStatusPath)));
  if (!reply || !reply->is_success()) co_return false;
  auto doc = json::parse_strict(reply->body);
  if (!doc) co_return false;
  co_return is_true(json::find_member(*doc, "installed")) &&
      is_false(json::find_member(*doc, "maintenance"));
}

boost::asio::awaitable<std::expected<void, KeychainError>> revoke_and_forget(const Services& services) {
  Keychain& keychain = *services.keychain;
  // Read item by item rather than through Credentials::load(), because an unreadable password must
  // not prevent the deletion below.
  auto login = keychain.get(kAccountService, kAccountName);
  if (!login) {
    if (login.error() == KeychainError::Missing) co_return std::expected<void, KeychainError>{};
    co_return std::unexpected(login.error());
  }
  if (!addressable(kPasswordService, *login)) co_return std::unexpected(KeychainError::Failed);

  auto password = keychain.get(kPasswordService, *login);
  if (password) {
    // Stays false without a client, on a failed exchange and on any status outside 2xx; the local
    // items are deleted regardless.
    bool confirmed = false;
    if (auto client = drive::client(services.http)) {
      Credentials credentials{*login, std::move(*password)};
      auto request = credentials.ocs(
          HttpRequest(base::http::Method::Delete, services.origin + std::string(kAppPasswordPath)));
      auto reply = co_await client->send(std::move(request));
      confirmed = reply && reply->is_success();
    }
    if (!confirmed) log()->warn("Drive : révocation du mot de passe d’application non confirmée");
  } else if (password.error() == KeychainError::Failed) {
    log()->warn("Drive : mot de passe illisible pour la révocation");
  }
  // Comes last because the revocation request authenticates with the very password that is deleted
  // here.
  co_return forget(keychain, *login);
}

boost::asio::awaitable<std::expected<void, DriveError>> unlink(std::shared_ptr<Control> control,
                                                               Services services) {
  if (control) co_return co_await control->unlink();
  auto forgotten = co_await revoke_and_forget(services);
  if (!forgotten) co_return std::unexpected(DriveError::Keychain);
  co_return std::expected<void, DriveError>{};
}

}  // namespace drive
