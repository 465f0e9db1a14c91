// The self-update cycle: when a check runs, that a download and installation happen only while
// nothing records, noticing a newer bundle installed on disk, and restarting into it when that
// is safe (after 120 s ready, no window visible, nothing recording) or at once on request.
//
//   auto cycle = std::make_shared<update::Cycle>(host, clock);
//   runtime.spawn([cycle] { return cycle->update_loop(); });    // 10 s, then hourly
//   runtime.spawn([cycle] { return cycle->restart_loop(); });   // every 60 s
//   auto code = co_await cycle->install_update(update::UpdateTrigger::Manual);  // check_update
//   auto code = cycle->restart_if_ready(update::Restart::Manual);               // restart_to_update
//
// The cycle owns no application state: it reaches the activity flags, the update status, the
// windows, the tray, the events and the self-updater through `Host`. Checks are single-flight
// (one permit); a trigger that finds a check under way only records its wishes in the status.
// All members may be called from any thread; the loops and checks run on the runtime.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/rt/clock.h"
#include "base/rt/semaphore.h"
#include "update/status.h"

namespace update {

// A newer release found by a check, held until it is installed or dropped.
class Release {
 public:
  virtual ~Release() = default;
  virtual const std::string& version() const = 0;
  // Downloads the release, verifies its signature and installs it on disk; the running
  // process goes on unchanged. The failure's detail is for the log only.
  virtual boost::asio::awaitable<std::expected<void, std::string>> download_and_install() = 0;
};

// The self-updater as the cycle uses it.
class SelfUpdater {
 public:
  virtual ~SelfUpdater() = default;
  // Reads the release manifest: null when nothing newer is there.
  virtual boost::asio::awaitable<std::expected<std::unique_ptr<Release>, std::string>> check() = 0;
};

// What the application gives the cycle.
class Host {
 public:
  virtual ~Host() = default;

  // The application's activity and the update status, locked together in that order.
  struct Held {
    bool busy;       // a recording starts, runs or stops
    bool& updating;  // an update downloads, installs or restarts into the new version
    UpdateStatus& status;
  };
  // Locks the activity, works out `busy`, then locks the status, and runs `fn` with both held.
  virtual void with_activity(const std::function<void(Held&)>& fn) = 0;
  // Runs `fn` with the status locked (and nothing else).
  virtual void with_status(const std::function<void(UpdateStatus&)>& fn) = 0;
  // Whether a recording is active or being stopped.
  virtual bool recording_or_stopping() = 0;

  virtual void emit_state() = 0;
  virtual void refresh_tray() = 0;
  // Shows and focuses the window main on the update's page (the tray's update item).
  virtual void show_update_window() = 0;
  // Whether a window of the application is visible; none when asking failed. Main thread.
  virtual std::optional<bool> any_window_visible() = 0;
  // Runs `job` on the main thread later; false when it could not be posted.
  virtual bool post_to_main(std::function<void()> job) = 0;
  // Asks the shell to restart into the installed version.
  virtual void restart() = 0;
  // Starts `task` on the runtime, detached.
  virtual void spawn(std::function<boost::asio::awaitable<void>()> task) = 0;

  // The version of the installed bundle on disk, if it can be read.
  virtual std::optional<std::string> disk_version() = 0;
  virtual std::string running_version() = 0;
  // Makes the self-updater from the build's settings; the failure's detail is for the log.
  virtual std::expected<std::unique_ptr<SelfUpdater>, std::string> make_updater() = 0;
};

enum class Restart {
  Automatic,  // the restart loop: only when ready for 120 s, no window visible, nothing busy
  Manual,     // the user asked: at once when ready, else the reason as a code
};

class Cycle : public std::enable_shared_from_this<Cycle> {
 public:
  static constexpr auto kFirstCheck = std::chrono::seconds(10);
  static constexpr auto kCheckInterval = std::chrono::seconds(3600);
  static constexpr auto kFocusInterval = std::chrono::seconds(3600);
  static constexpr auto kRestartLook = std::chrono::seconds(60);
  static constexpr auto kReadyBeforeRestart = std::chrono::seconds(120);

  Cycle(std::shared_ptr<Host> host, base::rt::Clock& clock);

  // One check for `trigger`, if the rules let it run (see the README's update section): gives
  // the failure code to answer, if any.
  boost::asio::awaitable<std::optional<UpdateFailure>> install_update(UpdateTrigger trigger);
  // Checks, and while nothing is busy downloads and installs a newer release.
  boost::asio::awaitable<Outcome> fetch_update();
  // Never end.
  boost::asio::awaitable<void> update_loop();
  boost::asio::awaitable<void> restart_loop();
  // Restarts into the installed update when allowed; otherwise the code (Manual) or nothing
  // (Automatic). After a restart was asked for it gives nothing.
  std::optional<UpdateFailure> restart_if_ready(Restart kind);
  // Starts a Retry check, detached, when a manual check waits and nothing records or stops.
  void retry_deferred_update();

  Host& host() { return *host_; }

 private:
  std::shared_ptr<Host> host_;
  base::rt::Clock& clock_;
  base::rt::Semaphore check_{1};
};

}  // namespace update
