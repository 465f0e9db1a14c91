// The storage account as the tray drives it: storage runs that find out whether the account is
// linked, whether the server is reachable and how much space is used; linking through the
// browser; and unlinking, which revokes the app password and removes the keychain items.
//
//   auto drive = drive::Control::create(runtime, std::move(services));
//   drive->schedule(drive::Trigger::Periodic);     // the tray's one-second ticker
//   drive->schedule(drive::Trigger::Link);         // the storage submenu's "drive-link"
//   auto done = co_await drive->unlink();           // "drive-unlink", the suite sign-out
//   auto shown = drive->state();                    // what the storage submenu shows
//
// The tray holds one Control: its ticker and its storage submenu call schedule(), its menu
// model reads state() (the quota line is Quota::line of state().quota, shown while `linked`),
// and `Services::refresh` is the tray's own refresh. The suite sign-out calls drive::unlink().
//
// One permit, `drive_gate`, is taken before every storage task: at most one periodic run, link
// request or unlinking works at a time. A periodic request only tries the gate; a link request
// and `unlink` wait for it in the order they came. The state's lock is held only for short
// sections that never wait for the network or a native call. All members may be called from
// any thread; the tasks run on the runtime.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/http/client.h"
#include "base/rt/clock.h"
#include "base/rt/oneshot.h"
#include "base/rt/runtime.h"
#include "base/rt/semaphore.h"
#include "config/config.h"
#include "drive/client.h"
#include "drive/error.h"
#include "drive/keychain.h"
#include "drive/login.h"
#include "drive/quota.h"

namespace drive {

inline constexpr std::string_view kStatusPath = "/status.php";
inline constexpr std::string_view kUserPath = "/ocs/v2.php/cloud/user?format=json";
inline constexpr std::string_view kAppPasswordPath = "/ocs/v2.php/core/apppassword";
// A periodic request starts a run at most this often.
inline constexpr std::chrono::seconds kRunInterval{300};

// What the rest of the program gives the storage account.
struct Services {
  std::shared_ptr<Keychain> keychain;
  // The browser, for the login page of a link.
  OpenUrl open_url;
  // Recomputes the tray from the state; called at the end of every storage task that was not
  // cancelled, and of every unlinking. May be empty.
  std::function<void()> refresh;
  base::rt::Clock* clock = &base::rt::system_clock();
  // The storage origin: https, default port, no trailing slash.
  std::string origin = std::string(config::STORAGE_BASE);
  // The client's options; client() puts the user agent, https-only rule and 5 s limit back.
  base::http::ClientOptions http = client_options();
};

enum class Trigger {
  Periodic,  // the ticker: at most every 300 s, skipped while another task holds the gate
  Link,      // the user asked to link: waits for the gate, cancels an older link request
};

class Control : public std::enable_shared_from_this<Control> {
 public:
  static std::shared_ptr<Control> create(base::rt::Runtime& runtime, Services services);

  // Starts a storage task unless a periodic request comes less than 300 whole seconds after
  // the last run's stamp (set here for a periodic request, before its task exists). A link
  // request drops the older link request's cancel channel.
  void schedule(Trigger trigger);

  // Cancels a link request, waits for the gate, revokes the app password and removes the
  // keychain items (revoke_and_forget), clears the quota and the last run's stamp, lowers
  // `linked` when the items are gone, refreshes the tray. Gives Keychain when the items could
  // not be read or removed; an unreachable server or a refused revocation is no failure.
  boost::asio::awaitable<std::expected<void, DriveError>> unlink();

  DriveState state() const;
  // The monotonic instant of the last run's stamp, if any.
  std::optional<base::rt::Clock::Instant> last_run() const;

  const Services& services() const { return services_; }

 private:
  enum class Outcome { Finished, Abandoned };
  using Cancel = base::rt::OneshotReceiver<std::monostate>;

  Control(base::rt::Runtime& runtime, Services services);

  boost::asio::awaitable<void> task(Trigger trigger, std::optional<Cancel> cancel);
  // One storage run. `abandoned` is looked at after every wait of a link request's run.
  boost::asio::awaitable<Outcome> update(Trigger trigger, std::function<bool()> abandoned);
  void refresh() const;

  base::rt::Runtime& runtime_;
  const Services services_;
  base::rt::Semaphore drive_gate_{1};

  mutable std::mutex mutex_;  // guards the three below, never across a wait
  DriveState drive_state_;
  std::optional<base::rt::Clock::Instant> last_drive_run_;
  std::optional<base::rt::OneshotSender<std::monostate>> login_cancel_;
};

// GET "/status.php": true only for a 2xx JSON answer whose "installed" is the literal true and
// "maintenance" the literal false.
boost::asio::awaitable<bool> status(const base::http::Client& client, std::string origin);

// Reads the login name (missing: success, nothing sent or deleted), reads the app password and
// asks the server to revoke it (an unconfirmed revocation is only logged), then forget()s both
// items and gives that outcome.
boost::asio::awaitable<std::expected<void, KeychainError>> revoke_and_forget(const Services& services);

// The suite sign-out's unlinking: control->unlink() when the tray holds a Control, else only
// revoke_and_forget(services).
boost::asio::awaitable<std::expected<void, DriveError>> unlink(std::shared_ptr<Control> control,
                                                               Services services);

}  // namespace drive
