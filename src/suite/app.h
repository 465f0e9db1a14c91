// The application as the suite launcher reaches it: the shell's product web views and data
// folder, the default browser, the recorder's account and identity, the storage account, and
// what the account-service client is built with. `app::ShellSuiteApp` is the real one; tests
// give a fake (suite/testing.h).
//
//   auto answer = co_await suite::launcher::run(app, "login", std::nullopt);
//
// Every member may be called from the runtime with the launcher's lock held (the launcher's
// lock is always taken before any lock of the application core); the shell's members do their
// work on the main thread and resume the caller on the runtime.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "auth/account.h"
#include "auth/sign_in.h"
#include "auth/store.h"
#include "base/json/json.h"
#include "base/rt/async_mutex.h"
#include "base/rt/clock.h"
#include "base/url/url.h"
#include "portal/portal.h"
#include "registry/registry.h"

namespace suite {

struct Launcher;
using SharedLauncher = base::rt::Mutex<Launcher>;

// An outcome of the launcher's operations: none for success, else one short code.
using Code = std::optional<std::string>;

// The identity that the suite account lends to the recorder.
struct RecorderIdentity {
  std::string organization_id;
  std::string subject;
  auth::AccountInfo account;  // the user's name and e-mail, the organisation's name

  friend bool operator==(const RecorderIdentity&, const RecorderIdentity&) = default;
};

// Whether a recorder sign-out goes ahead during a recording (then deferred to its end) or is
// refused with "recording_in_progress".
enum class Force { No, Yes };

// Whether replacing the lent identity wakes the upload worker with its account-changed flag set.
enum class WakeUploads { No, Yes };

class App {
 public:
  virtual ~App() = default;

  // The launcher behind its lock, registered at set-up.
  virtual std::shared_ptr<SharedLauncher> launcher() = 0;

  // ---- The account service.

  // What a new account-service client is built with (refresh-token item, clock, transport).
  virtual portal::PortalSetup portal_setup() = 0;
  // The suite refresh token's item.
  virtual std::shared_ptr<auth::SecretStore> refresh_store() = 0;
  // Monotonic time for the re-login limit.
  virtual base::rt::Clock& clock() = 0;
  // Opens an address that carries secrets in the default browser (see auth::OpenUrl).
  virtual std::optional<auth::Opened> open_private_url(const std::string& url) = 0;

  // ---- The shell.

  // The shell's per-user application-data folder (not created here); none when the platform
  // knows of none.
  virtual std::optional<std::filesystem::path> data_dir() = 0;
  // The labels of the web views that the shell has now.
  virtual boost::asio::awaitable<std::vector<std::string>> web_views() = 0;
  // Closes every product web view and removes every product's website data; "local" on any
  // failure.
  virtual boost::asio::awaitable<Code> purge() = 0;
  // Opens a product in its web view with its session handed over (the product views' side of
  // the launcher): success or a code. `address` is the page to open, for "compose".
  virtual boost::asio::awaitable<Code> open(Launcher& launcher, const registry::Product& product,
                                            std::string_view action,
                                            std::optional<base::url::Url> address) = 0;
  // Sends an event to the web view `main` only; a failure to send is dropped.
  virtual void emit_to_main(std::string_view event, base::json::Json payload) = 0;

  // ---- The recorder and the storage account.

  // The recorder account's sign-out (Force::Yes: deferred to the end of a recording): none,
  // "recording_in_progress", "keychain" or "local".
  virtual Code disconnect_recorder(Force force) = 0;
  // Replaces the identity lent to the recorder; WakeUploads::Yes wakes the upload worker with
  // its account-changed flag set. Sends the recorder's state.
  virtual void set_portal(std::optional<RecorderIdentity> identity, WakeUploads wake) = 0;
  // A sign-out of the recorder is pending (read under the recorder's activity lock).
  virtual bool recorder_logout_pending() = 0;
  // Unlinks the storage account: none or its code.
  virtual boost::asio::awaitable<Code> unlink_storage() = 0;
};

}  // namespace suite
