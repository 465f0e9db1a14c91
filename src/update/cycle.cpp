/*
 * Looks for a new version, downloads and installs it, and restarts into it. install_update decides
 * whether a trigger may start a check, fetch_update does the check and the download, and
 * restart_if_ready replaces the process once a version is ready. They meet in the host's
 * UpdateStatus and in the `busy` and `updating` flags, which keep recordings and updates apart.
 * The restart and the retry use shared_from_this, so a Cycle must be owned by a shared_ptr.
 */
#include "update/cycle.h"

#include "base/log/log.h"

namespace update {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::app::update");
  return log;
}

// Clears `updating` on every exit of a download, abandonment of its task included.
class Updating {
 public:
  explicit Updating(Host& host) : host_(host) {}
  Updating(const Updating&) = delete;
  Updating& operator=(const Updating&) = delete;
  ~Updating() {
    host_.with_activity([](Host::Held& h) { h.updating = false; });
  }

 private:
  Host& host_;
};

}  // namespace

Cycle::Cycle(std::shared_ptr<Host> host, base::rt::Clock& clock)
    : host_(std::move(host)), clock_(clock) {}

boost::asio::awaitable<std::optional<UpdateFailure>> Cycle::install_update(UpdateTrigger trigger) {
  const bool manual = is_manual(trigger);
  // Declared outside the callback because it is held through the whole check and download, which
  // is how a second trigger finds that one is running.
  std::optional<base::rt::Semaphore::Permit> permit;
  bool runs = false;
  host_->with_activity([&](Host::Held& h) {
    UpdateStatus& s = h.status;
    permit = check_.try_acquire();
    const Instant now = clock_.now();
    // A version that is ready only waits for its restart, so no trigger starts another check.
    if (s.phase.is_ready()) {
      permit.reset();
      return;
    }
    if (!permit) {  // a check runs: it takes the wishes along
      if (manual) {
        s.manual = true;
        if (h.busy) s.deferred = true;
      }
      return;
    }
    // A retry is worth running only while the wish is still pending; another check may have served
    // it since the retry was spawned.
    if (trigger == UpdateTrigger::Retry && !s.deferred) {
      permit.reset();
      return;
    }
    // Focus never makes the first check, and one exactly kFocusInterval old still counts as
    // recent.
    if (trigger == UpdateTrigger::Focus && (!s.last_check || now - *s.last_check <= kFocusInterval)) {
      permit.reset();
      return;
    }
    // A pending wish turns even a periodic check into a manual one. If a recording is active, the
    // wish is put off again and stays in `deferred` until a check really starts.
    s.manual = manual || s.deferred;
    if (s.manual && h.busy) {
      s.phase = {UpdatePhase::Kind::Idle, {}};
      s.deferred = true;
      permit.reset();
      return;
    }
    s.deferred = false;
    s.last_check = now;
    s.phase = {UpdatePhase::Kind::Checking, {}};
    runs = true;
  });

  // Done whatever was decided above, so the user's click shows the window even when no check
  // starts.
  if (trigger == UpdateTrigger::Tray) host_->show_update_window();
  // An automatic trigger that started nothing stays silent, whereas a manual one still publishes
  // the state.
  if (!runs && !manual) co_return std::nullopt;
  host_->emit_state();
  host_->refresh_tray();
  if (!runs) co_return std::nullopt;

  Outcome outcome = co_await fetch_update();
  std::optional<UpdateFailure> code;
  host_->with_status([&](UpdateStatus& s) {
    code = s.finish(outcome, clock_.now());
    // Given back in the same step that records the outcome, and before the retry below, which
    // would start nothing if it found the permit taken.
    permit.reset();
  });
  host_->emit_state();
  host_->refresh_tray();
  retry_deferred_update();
  co_return code;
}

boost::asio::awaitable<Outcome> Cycle::fetch_update() {
  auto updater = host_->make_updater();
  if (!updater) {
    logger()->warn("mise à jour impossible : {}", updater.error());
    co_return Outcome::error(UpdateFailure::UpdateFailed);
  }
  auto release = co_await (*updater)->check();
  if (!release) {
    logger()->warn("vérification de mise à jour impossible : {}", release.error());
    co_return Outcome::error(UpdateFailure::UpdateFailed);
  }
  if (!*release) co_return Outcome::none();

  // A recording may have begun during the check, so `busy` is tested again, in the same step that
  // sets `updating`. `early` carries the result out, as the callback can't end the coroutine.
  std::optional<Outcome> early;
  host_->with_activity([&](Host::Held& h) {
    if (h.busy) {
      early = Outcome::error(UpdateFailure::RecordingInProgress);
    } else if (h.status.phase.is_ready()) {
      early = Outcome::none();
    } else {
      h.status.phase = {UpdatePhase::Kind::Downloading, {}};
      h.updating = true;
    }
  });
  if (early) co_return *early;

  // Created only after `updating` was set here, so the earlier exits don't clear a flag that
  // another step holds.
  Updating guard(*host_);
  host_->emit_state();
  host_->refresh_tray();
  auto done = co_await (*release)->download_and_install();
  if (!done) {
    logger()->warn("mise à jour {} non installée : {}", (*release)->version(), done.error());
    co_return Outcome::error(UpdateFailure::UpdateFailed);
  }
  co_return Outcome::version((*release)->version());
}

boost::asio::awaitable<void> Cycle::update_loop() {
  co_await clock_.sleep(kFirstCheck);
  for (;;) {
    co_await install_update(UpdateTrigger::Periodic);
    // The pause starts when the check has ended, so a long download pushes the next one back.
    co_await clock_.sleep(kCheckInterval);
  }
}

boost::asio::awaitable<void> Cycle::restart_loop() {
  for (;;) {
    co_await clock_.sleep(kRestartLook);
    if (auto disk = host_->disk_version()) {
      const std::string running = host_->running_version();
      bool found = false;
      host_->with_activity([&](Host::Held& h) {
        // Skipped while `updating` is set, since the version on disk may then come from this
        // cycle's own download.
        if (!h.updating) found = h.status.detect_install(*disk, running, clock_.now());
      });
      if (found) {
        logger()->info("version {} installée sur le disque", *disk);
        host_->emit_state();
        host_->refresh_tray();
      }
    }
    bool due = false;
    host_->with_status([&](UpdateStatus& s) {
      due = s.phase.is_ready() && s.ready_since && clock_.now() - *s.ready_since >= kReadyBeforeRestart;
    });
    if (due) {
      auto self = shared_from_this();
      // Only a request: restart_if_ready tests the conditions again on the main thread, as they
      // may have changed. If it declines, the next round posts it again. `self` keeps the cycle
      // alive until then.
      host_->post_to_main([self] { self->restart_if_ready(Restart::Automatic); });
    }
  }
}

std::optional<UpdateFailure> Cycle::restart_if_ready(Restart kind) {
  const bool automatic = kind == Restart::Automatic;
  if (automatic) {
    auto visible = host_->any_window_visible();
    // Unknown visibility counts as visible, so an automatic restart needs a definite answer that
    // no window is shown.
    if (!visible || *visible) return std::nullopt;
  }
  std::optional<UpdateFailure> code;
  bool restart = false;
  host_->with_activity([&](Host::Held& h) {
    const UpdateStatus& s = h.status;
    if (automatic) {
      restart = s.ready_since && clock_.now() - *s.ready_since >= kReadyBeforeRestart && !h.busy &&
                !h.updating && s.phase.is_ready();
    } else if (h.busy) {
      code = UpdateFailure::RecordingInProgress;
    } else if (h.updating) {
      code = UpdateFailure::UpdateInProgress;
    } else if (s.phase.is_ready()) {
      restart = true;
    } else {
      code = UpdateFailure::NoUpdate;
    }
    // From here no recording can start: the flag stays set until the process is replaced.
    if (restart) h.updating = true;
  });
  if (restart) {
    logger()->info("redémarrage dans la nouvelle version");
    host_->restart();
  }
  return code;
}

void Cycle::retry_deferred_update() {
  bool deferred = false;
  host_->with_status([&](UpdateStatus& s) { deferred = s.deferred; });
  // During a recording or its stop the wish stays in `deferred`, so this must be called again
  // afterwards to serve it.
  if (!deferred || host_->recording_or_stopping()) return;
  auto self = shared_from_this();
  // Spawned, not awaited, because install_update itself ends with this call and would otherwise
  // hold back its own result until the retry was over.
  host_->spawn(
      [self]() -> boost::asio::awaitable<void> { co_await self->install_update(UpdateTrigger::Retry); });
}

}  // namespace update
