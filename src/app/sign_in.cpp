/*
 * Works in three stages: settle and claim under the activity lock, await the browser flow with no
 * lock held, then store the result under the lock of the cancel slot. The claim is the
 * `signing_in` flag together with a cancel sender in its slot. Whether that sender is still there
 * at the end decides between cancellation and storing.
 */
#include "app/sign_in.h"

#include <optional>
#include <string>
#include <utility>

#include "app/inner.h"
#include "app/state_view.h"
#include "auth/sign_in.h"
#include "shell/commands.h"

namespace app {

namespace {

// Clears `Inner::signing_in` on every exit after it was set, abandonment of the task included.
class SigningInGuard {
 public:
  explicit SigningInGuard(Inner& inner) : inner_(inner) {}
  SigningInGuard(const SigningInGuard&) = delete;
  SigningInGuard& operator=(const SigningInGuard&) = delete;
  ~SigningInGuard() { inner_.signing_in.store(false); }

 private:
  Inner& inner_;
};

}  // namespace

boost::asio::awaitable<Answer> sign_in(std::shared_ptr<Inner> inner,
                                       std::chrono::steady_clock::duration limit) {
  auto [cancel_tx, cancel_rx] = base::rt::oneshot<std::monostate>();

  // Declared outside the block so that it lives across the co_await, and left empty until the flag
  // is won: a refused call that held a guard would clear the running sign-in's flag on its way
  // out.
  std::optional<SigningInGuard> guard;
  {
    auto a = inner->activity.lock();
    if (a->logout_pending) {
      if (inner->busy(*a)) co_return refuse(CommandCode::RecordingInProgress);
      if (auto done = a->retry_logout(inner->data_dir, inner->queue.store(), inner->account); !done)
        co_return std::unexpected(std::move(done).error());
      inner->account_changed();
    }
    if (inner->signing_in.exchange(true)) co_return refuse(CommandCode::SignInInProgress);
    guard.emplace(*inner);
    std::optional<SignInCancel> replaced;
    {
      auto slot = inner->sign_in_cancel.lock();
      // A leftover sender moves to `replaced`, which is destroyed after the slot's lock is
      // released.
      replaced = std::exchange(*slot, std::move(cancel_tx));
    }
  }

  std::shared_ptr<Desktop> desktop = inner->desktop;
  auth::OpenUrl open = [desktop](const std::string& url) { return desktop->open_private_url(url); };
  auto result = co_await auth::sign_in(std::move(open), inner->http, inner->queue.base(), limit,
                                       std::move(cancel_rx));

  {
    auto slot = inner->sign_in_cancel.lock();
    // Taken before the flag is cleared: a new sign-in cannot have parked its own sender yet, so
    // this one belongs to this call. The slot stays locked until the profile is saved, so a cancel
    // comes either before the storing or after it.
    std::optional<SignInCancel> sender = std::exchange(*slot, std::nullopt);
    guard.reset();  // clears the flag now, so that a later guard's flag is never touched
    if (!sender) co_return refuse(CommandCode::SignInCancelled);
    sender.reset();
    if (!result) co_return std::unexpected(CommandError::from(result.error()));
    if (!inner->queue.store().set(result->token)) co_return refuse(CommandCode::Keychain);
    inner->save_account(result->account);
  }

  desktop->focus_main();
  inner->wake_worker();
  inner->emit_state();
  co_return to_json(inner->state_view());
}

void register_sign_in(shell::CommandRegistry& registry, InnerLookup inner) {
  registry.register_async_command(
      "sign_in", {}, async_command(std::move(inner), [](std::shared_ptr<Inner> i, base::json::Json) {
        return sign_in(std::move(i));
      }));
}

}  // namespace app
