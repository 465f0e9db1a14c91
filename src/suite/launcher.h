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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/json.h"
#include "base/rt/async_mutex.h"
#include "base/rt/clock.h"
#include "base/rt/oneshot.h"
#include "base/uuid/uuid.h"
#include "suite/profile.h"
#include "suite/registry.h"

namespace suite {

// One row of the home product list: the products that the home and the rail offer, in their
// own order. Rows 1 to 6 have a quick action, rows 9 and 10 are granted without an access
// entry; row 2 is the recorder; row 6 is the companion entry into row 5's product.
struct HomeProduct {
  std::size_t row;  // the product registry's row
  bool quick;
  bool access_free;
};

inline constexpr std::array<HomeProduct, 10> HOME_PRODUCTS = {{
    {registry::NOTES, true, false},
    {registry::RECORDER, true, false},
    {registry::SIGNATURES, true, false},
    {registry::FORMS, true, false},
    {registry::CONTACTS, true, false},
    {registry::EVENTS, true, false},
    {registry::PUBLISHING, false, false},
    {registry::MONITORING, false, false},
    {registry::STORAGE, false, true},
    {registry::WEBSITE, false, true},
}};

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
  // TODO(portal): `std::optional<Portal> portal;`, the account-service client, goes here
  // (between `pending_sign_in` and `profile`) once its module exists.
  std::optional<Profile> profile;
  std::optional<Published> published;
  std::string active_org;  // "" when none; may name an organisation the profile does not list
  std::vector<std::string> disabled;    // product identifiers switched off by the configuration
  std::vector<std::string> open_views;  // "app-<id>" of the product views, oldest first
  std::map<std::string, std::vector<base::rt::Clock::Instant>> relogins;  // by product id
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
};

// The products that the configuration switched off: the "slug" of every element of `apps`
// whose "status" is the text "disabled" and whose "slug" is a text, in order.
std::vector<std::string> switched_off(const base::json::Json& apps);

// With the gate open, the ids of the organisations in which the recorder product is granted;
// with it closed, none.
std::set<std::string> recorder_organizations(const Profile& profile, bool gate);

// The JSON value with the members of every object, at every depth, in ascending byte order.
base::json::Json with_sorted_keys(const base::json::Json& value);

// The launcher's lock around its record.
using SharedLauncher = base::rt::Mutex<Launcher>;

namespace launcher {

// The launcher as it is at start (nothing signed in, nothing open) behind its lock; registered
// once as the application's shared state.
std::shared_ptr<SharedLauncher> setup();

}  // namespace launcher

}  // namespace suite
