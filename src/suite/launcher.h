// The launcher: the one record behind the suite side (who is signed in, which organisation is
// active, which products are switched off or open, the recent automatic re-logins, whether the
// shell must be updated), the access rules that decide which products an organisation may
// use, and the suite view, the document that answers every launcher action.
//
//   auto shared = suite::launcher::setup();        // once, registered as the application's state
//   auto launcher = co_await shared->lock();       // held for a whole launcher action
//   launcher->active_org = "org-1";
//   std::string answer = launcher->view(std::nullopt, refresh_token_stored).dump();
//
// Every member is used with the launcher's lock held and does not take it again.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/json.h"
#include "base/rt/async_mutex.h"
#include "base/rt/clock.h"
#include "base/rt/oneshot.h"
#include "base/semver/semver.h"
#include "base/uuid/uuid.h"
#include "portal/portal.h"
#include "registry/registry.h"
#include "suite/app.h"
#include "suite/layout.h"
#include "suite/profile.h"
#include "suite/relogin.h"
#include "upload/access.h"
#include "upload/error.h"

namespace suite {

namespace windows {
class ProductWindows;
class ViewShell;
}  // namespace windows

// What opening a product works with: the product views, the shell under them and window
// `main`'s product area (none: a new view cannot be made).
struct ProductViews {
  windows::ProductWindows& windows;
  windows::ViewShell& shell;
  std::optional<ProductRect> area;
};

// The codes that the launcher answers itself; every other code comes from the account-service
// client (portal::code) or the application core, passed on as it is.
namespace codes {
inline constexpr std::string_view SignInInProgress = "sign_in_in_progress";
inline constexpr std::string_view SignInCancelled = "sign_in_cancelled";
inline constexpr std::string_view ReloginLoop = "relogin_loop";
inline constexpr std::string_view LoginRequired = "login_required";
inline constexpr std::string_view MfaRequired = "mfa_required";
inline constexpr std::string_view NotMember = "not_member";
inline constexpr std::string_view InvalidRequest = "invalid_request";
inline constexpr std::string_view SignedOut = "signed_out";
inline constexpr std::string_view InstallationRevoked = "installation_revoked";
inline constexpr std::string_view ShellUpdateRequired = "shell_update_required";
inline constexpr std::string_view RecordingInProgress = "recording_in_progress";
inline constexpr std::string_view PortalUnavailable = "portal_unavailable";
inline constexpr std::string_view AccountMismatch = "account_mismatch";
inline constexpr std::string_view Keychain = "keychain";
inline constexpr std::string_view Local = "local";
inline constexpr std::string_view MobileDisabled = "mobile_disabled";
inline constexpr std::string_view OrganizationRequired = "organization_required";
inline constexpr std::string_view NoEntitlement = "no_entitlement";
inline constexpr std::string_view AccountViewUnavailable = "account_view_unavailable";
}  // namespace codes

// The code of an account-service failure.
inline Code code_of(portal::PortalError error) { return std::string(portal::code(error)); }

// One row of the home product list: the products that the home and the rail offer, in their
// own order. Rows 1 to 6 have a quick action, rows 9 and 10 are granted without an access
// entry; row 2 is the recorder; row 6 is the companion entry into row 5's product.
//
// A quick action is the UI's own page (the recorder's page "record", never asked of this side)
// or a path inside the product where the action "quick" lands. The view's "quick" flag and the
// opening's quick path both come from here.
enum class QuickAction { None, Page, Path };

struct HomeProduct {
  std::size_t row;  // the product registry's row
  QuickAction quick;
  std::string_view quick_path;  // for QuickAction::Path
  bool access_free;

  constexpr bool has_quick() const { return quick != QuickAction::None; }
};

inline constexpr std::array<HomeProduct, 10> HOME_PRODUCTS = {{
    {registry::SIGNATURES, QuickAction::Path, "/", false},
    {registry::RECORDER, QuickAction::Page, {}, false},
    {registry::PUBLISHING, QuickAction::Path, "/", false},
    {registry::MONITORING, QuickAction::Path, "/", false},
    {registry::CONTACTS, QuickAction::Path, "/contacts/new", false},
    {registry::EVENTS, QuickAction::Path, "/events/new", false},
    {registry::NOTES, QuickAction::None, {}, false},
    {registry::FORMS, QuickAction::None, {}, false},
    {registry::STORAGE, QuickAction::None, {}, true},
    {registry::WEBSITE, QuickAction::None, {}, true},
}};

// Where "quick" lands in the product of a registry row; none when it has no quick path.
constexpr std::optional<std::string_view> quick_path(std::size_t registry_row) {
  for (const HomeProduct& p : HOME_PRODUCTS) {
    if (p.row == registry_row && p.quick == QuickAction::Path) return p.quick_path;
  }
  return std::nullopt;
}

// The browser sign-in that runs: its attempt and the signal that cancels it (dropping the
// sender cancels it too).
struct PendingSignIn {
  base::uuid::Uuid attempt;
  base::rt::OneshotSender<std::monostate> cancel;
};

// The recorder identity last handed to the application core.
struct Published {
  std::string subject;
  std::set<std::string> organizations;  // ascending, no duplicates

  friend bool operator==(const Published&, const Published&) = default;
};

// The suite view: the answer of every launcher action and the payload of "suite://state".
// Emitted with the keys of every object in ascending byte order.
struct SuiteView {
  struct App {
    std::string slug;
    bool granted = false;
    bool quick = false;
    friend bool operator==(const App&, const App&) = default;
  };

  std::optional<Profile> profile;  // sent without the subject and the access lists
  std::string active;
  std::vector<App> apps;
  std::string version;
  bool update = false;
  std::optional<std::string> error;
  bool can_open_account = false;
  bool can_logout = false;
  // Added by callers: "fresh" after an "open" that made the product's view, "relogin" by the
  // automatic re-login's event.
  bool fresh = false;
  std::optional<std::string> relogin;

  base::json::Json to_json() const;
  // The compact JSON text of to_json().
  std::string dump() const;
};

// Whether the suite refresh token is stored: false when it is missing and for any failure to
// read it.
using RefreshTokenStored = std::function<bool()>;

struct Launcher {
  std::optional<PendingSignIn> pending_sign_in;
  std::optional<portal::Portal> portal;  // the account-service client, with the installation id
  std::optional<Profile> profile;
  std::optional<Published> published;
  std::string active_org;             // "" when none; may name an organisation the profile does not list
  std::vector<std::string> disabled;  // product identifiers switched off by the configuration
  std::vector<std::string> open_views;  // "app-<id>" of the product views, oldest first
  windows::ReloginHistory relogins;     // the automatic re-logins granted, by product id
  bool update_required = false;

  // The first profile organisation whose id is `active_org`; null without profile or match.
  const Organization* org() const;
  // False when `disabled` names the product, or for the companion row its main product too.
  bool enabled(const registry::Product& product) const;
  // The active organisation exists and is not a personal space.
  bool in_workspace() const;
  // The profile lists an organisation of this id.
  bool is_member(std::string_view organization_id) const;
  // The suite view with this error code. Without a profile, "canLogout" asks
  // `refresh_token_stored`.
  SuiteView view(std::optional<std::string_view> error,
                 const RefreshTokenStored& refresh_token_stored) const;
  // The same, "canLogout" reading the app's refresh-token item.
  SuiteView view(std::optional<std::string_view> error, App& app) const;

  // ---- Actions (actions.cpp)

  // Runs one launcher action ("logout", "load", "open", "quick", "relogin", "login",
  // "select", "compose"); any other text is "invalid_request". Every action but "logout"
  // first makes sure of the account-service client; while the shell must be updated, only
  // "logout" and "load" run.
  boost::asio::awaitable<Code> action(App& app, std::string_view action, std::string value);
  // Creates the account-service client when there is none, with the installation id of the
  // data folder's `installation` (a new version-4 id stored when it holds none), and reads the
  // active organisation from `organization`. Codes: "local", or Portal::create's.
  Code connect(App& app);
  // Makes an organisation active: every product view closed and its data removed, the id
  // stored in `organization`, the re-login histories emptied. Code: "local".
  boost::asio::awaitable<Code> select(App& app, std::string id);
  // At most two automatic re-logins of one product within any 60 s; false refuses (and is not
  // counted).
  bool allow_relogin(std::string_view product, base::rt::Clock::Instant now);

  // ---- Opening a product (opening.cpp)

  // Shows the product in its view for "open", "quick", "relogin" or "compose" (`target`: the
  // page to show, for "compose"): the access checks, a session traded at the product's
  // web-session address, a view slot, then the view with the cookie and the page.
  boost::asio::awaitable<Code> open(App& app, ProductViews views, const registry::Product& product,
                                    std::string_view action, std::optional<base::url::Url> target);

  // ---- Sign-out (sign_out.cpp)

  // The suite sign-out: accounts disconnected, installation and refresh token revoked (at most
  // 2 s waited), the launcher cleared. "recording_in_progress" changes nothing.
  boost::asio::awaitable<Code> logout(App& app);
  // Back to the state at start: the record, the refresh token, both data files and every
  // product view with its data. Every step runs; the first failure's code is answered.
  boost::asio::awaitable<Code> clear(App& app);

  // ---- Configuration and profile (loading.cpp)

  // The suite configuration (minimum shell version, switched-off products), then the profile
  // when one is loaded or a refresh token is stored.
  boost::asio::awaitable<Code> load(App& app);
  // The profile, and the organisation that it makes active.
  boost::asio::awaitable<Code> me(App& app);

  // ---- The recorder's identity (recorder.cpp)

  // The profile organisation of this id in which the recorder may work: the recorder product
  // enabled and granted there, no shell update required; null otherwise.
  const Organization* recording_org(std::string_view organization_id) const;
  // Hands the recorder the active organisation's identity (or none) and wakes the upload
  // worker when the subject or the set of recordable organisations changed.
  void publish_recorder(App& app);
};

// The recorder's accounts signed out with the suite: the recorder (Force::Yes: deferred past a
// recording), the app-token cache, the lent identity and the storage account.
boost::asio::awaitable<Code> disconnect_accounts(Launcher& launcher, App& app, Force force);

// The account service's question page for `question` and its registry row; "invalid_request"
// for a blank question or an address that leaves the account service.
std::expected<std::pair<const registry::Product*, base::url::Url>, std::string_view> conversation_target(
    std::string_view question);

// Whether a configured minimum shell version asks for a newer shell than `running`: only a
// semantic version strictly above it (build metadata ignored) does.
bool shell_update_needed(const base::json::Json& config, const base::semver::Version& running);

// The products that the configuration switched off: the "slug" of every element of `apps`
// whose "status" is the text "disabled" and whose "slug" is a text, in order.
std::vector<std::string> switched_off(const base::json::Json& apps);

// With the gate open, the ids of the organisations in which the recorder product is granted;
// with it closed, none.
std::set<std::string> recorder_organizations(const Profile& profile, bool gate);

// The JSON value with the members of every object, at every depth, in ascending byte order.
base::json::Json with_sorted_keys(const base::json::Json& value);

namespace launcher {

// The launcher as it is at start (nothing signed in, nothing open) behind its lock; registered
// once as the application's shared state.
std::shared_ptr<SharedLauncher> setup();

// The launcher's data folder (the shell's application-data folder), created with its missing
// parents and made 0700; "local" when there is none or it cannot be made (a link in its place).
std::expected<std::filesystem::path, std::string_view> dir(App& app);

}  // namespace launcher

// The upload credential of a recording made under a suite organisation (recorder.cpp).
struct RecordingAccess {
  App* app;
  std::string organization_id;
  std::string subject;  // the suite account that may upload it

  // The organisation's recorder app token; Fresh::Yes asks for a new one.
  boost::asio::awaitable<std::expected<std::string, upload::UploadError>> token(
      upload::Fresh fresh) const;
  // The recorder's server refused the token (forget the cached one) or reported the
  // installation revoked (sign everything out).
  boost::asio::awaitable<void> rejected(upload::Refusal refusal) const;
  // An account-level failure applied to the held launcher as after a suite action, and the
  // resulting view sent as "suite://state".
  static boost::asio::awaitable<void> notify(Launcher& launcher, App& app, std::string_view code);
};

// The upload worker's access to the launcher through `app` (kept alive by the handle): the
// identity read under the launcher's lock, and the app tokens of RecordingAccess.
std::shared_ptr<upload::AppHandle> upload_access(std::shared_ptr<App> app);

}  // namespace suite
