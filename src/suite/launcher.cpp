/*
 * Turns the launcher's record into the suite view that answers its actions, and holds the helpers
 * around it. view() finds the active organisation in the profile, applies the switched-off list
 * and the organisation's access entries to each home product, and fills a SuiteView, which
 * to_json() writes with sorted keys. The remaining functions read the configuration's product
 * list, collect the organisations open to the recorder and prepare the data folder.
 */
#include "suite/launcher.h"

#include <algorithm>

#include "config/config.h"
#include "journal/private_file.h"
#include "portal/sign_in.h"

namespace suite {

using base::json::Json;

namespace {

// The two access answers that view() lists a product for; with any other answer the product is
// left out of the list.
constexpr std::string_view kGranted = "granted";
constexpr std::string_view kNotAssigned = "not_assigned";

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Names each field it sends, so a member added to Profile stays out of the JSON until it is added
// here.
Json profile_json(const Profile& profile) {
  Json organizations = Json::array();
  for (const Organization& org : profile.organizations)
    organizations.push_back(
        Json{{"audience", optional_text(org.audience)}, {"id", org.id}, {"name", org.name}});
  return Json{{"organizations", std::move(organizations)},
              {"user", Json{{"email", profile.user.email}, {"name", optional_text(profile.user.name)}}}};
}

}  // namespace

// ---- The suite view

Json SuiteView::to_json() const {
  Json apps_json = Json::array();
  for (const App& app : apps)
    apps_json.push_back(Json{{"granted", app.granted}, {"quick", app.quick}, {"slug", app.slug}});
  Json doc = Json::object();
  doc["profile"] = profile ? profile_json(*profile) : Json(nullptr);
  doc["active"] = active;
  doc["apps"] = std::move(apps_json);
  doc["version"] = version;
  doc["update"] = update;
  doc["error"] = optional_text(error);
  doc["canOpenAccount"] = can_open_account;
  doc["canLogout"] = can_logout;
  // These two keys are present only when set, while the ones above are always written, with null
  // for a missing profile or error.
  if (fresh) doc["fresh"] = true;
  if (relogin) doc["relogin"] = *relogin;
  return with_sorted_keys(doc);
}

std::string SuiteView::dump() const { return base::json::dump_compact(to_json()); }

// ---- The launcher

const Organization* Launcher::org() const {
  // The result points into profile->organizations, so it must not be used after the profile is
  // replaced or that list changes.
  if (!profile) return nullptr;
  for (const Organization& o : profile->organizations)
    if (o.id == active_org) return &o;
  return nullptr;
}

// The dependence runs one way: switching off CONTACTS also disables EVENTS, while switching off
// EVENTS leaves CONTACTS enabled.
bool Launcher::enabled(const registry::Product& product) const {
  if (contains(disabled, product.id)) return false;
  if (product.id == registry::PRODUCTS[registry::EVENTS].id &&
      contains(disabled, registry::PRODUCTS[registry::CONTACTS].id))
    return false;
  return true;
}

bool Launcher::in_workspace() const {
  const Organization* o = org();
  return o != nullptr && !o->personal();
}

bool Launcher::is_member(std::string_view organization_id) const {
  if (!profile) return false;
  return std::any_of(profile->organizations.begin(), profile->organizations.end(),
                     [&](const Organization& o) { return o.id == organization_id; });
}

SuiteView Launcher::view(std::optional<std::string_view> error,
                         const RefreshTokenStored& refresh_token_stored) const {
  SuiteView v;
  v.profile = profile;
  v.active = active_org;
  v.version = std::string(config::VERSION);
  v.update = update_required;
  if (error) v.error = std::string(*error);

  const Organization* o = org();
  // Without an active organisation, or in a personal space, the product list stays empty, even for
  // the rows that need no access entry.
  if (o != nullptr && !o->personal()) {
    for (const HomeProduct& row : HOME_PRODUCTS) {
      const registry::Product& product = registry::PRODUCTS[row.row];
      if (!enabled(product)) continue;
      std::string slug(product.id);
      if (row.access_free) {
        // Granted without asking the organisation, and with the quick flag always false.
        v.apps.push_back({slug, true, false});
        continue;
      }
      auto access = o->access(product.id);
      if (access == kNotAssigned)
        v.apps.push_back({slug, false, false});
      else if (access == kGranted)
        v.apps.push_back({slug, true, row.has_quick()});
    }
  }

  v.can_open_account = profile && enabled(registry::account()) && in_workspace();
  // The token callback runs only when there is no profile, which spares a read of the secret
  // store; an empty callback counts as no token.
  v.can_logout = profile.has_value() || (refresh_token_stored && refresh_token_stored());
  return v;
}

SuiteView Launcher::view(std::optional<std::string_view> error, App& app) const {
  // The callback captures app by reference, which is sound because the other view() calls it
  // before returning and does not keep it.
  return view(error, [&app] {
    std::shared_ptr<auth::SecretStore> store = app.refresh_store();
    return store && portal::refresh_token(*store).has_value();
  });
}

// ---- Helpers of the configuration and the recorder identity

std::vector<std::string> switched_off(const Json& apps) {
  // Entries that do not fit are skipped without an error: from {"status":"disabled","slug":"a"}
  // and {"status":"active","slug":"b"} only "a" is kept. Anything but an array gives an empty
  // list, so nothing is switched off.
  std::vector<std::string> out;
  if (!apps.is_array()) return out;
  for (const Json& entry : apps) {
    const Json* status = base::json::find_member(entry, "status");
    const Json* slug = base::json::find_member(entry, "slug");
    if (status && slug && status->is_string() && *status == "disabled" && slug->is_string())
      out.push_back(slug->get<std::string>());
  }
  return out;
}

std::set<std::string> recorder_organizations(const Profile& profile, bool gate) {
  std::set<std::string> out;
  if (!gate) return out;
  for (const Organization& o : profile.organizations)
    if (o.access(registry::recorder().id) == kGranted) out.insert(o.id);
  return out;
}

// Arrays keep the order of their elements, and only object members move: {"b":1,"a":{"d":2,"c":3}}
// becomes {"a":{"c":3,"d":2},"b":1}.
Json with_sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& element : value) out.push_back(with_sorted_keys(element));
    return out;
  }
  if (!value.is_object()) return value;
  // Pointers to the keys inside value, not copies; they stay valid because value is not changed
  // while they are in use.
  std::vector<const std::string*> keys;
  for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
  // std::string compares its characters as unsigned bytes.
  std::sort(keys.begin(), keys.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  Json out = Json::object();
  for (const std::string* key : keys) out[*key] = with_sorted_keys(value.at(*key));
  return out;
}

namespace launcher {

std::shared_ptr<SharedLauncher> setup() { return std::make_shared<SharedLauncher>(); }

// The folder is created or checked on each call, so callers need no earlier setup step. Both
// failures give the same code.
std::expected<std::filesystem::path, std::string_view> dir(App& app) {
  std::optional<std::filesystem::path> folder = app.data_dir();
  if (!folder) return std::unexpected(codes::Local);
  // Private to the user, as every folder of the application's data.
  if (!journal::create_private_dir(*folder)) return std::unexpected(codes::Local);
  return *folder;
}

}  // namespace launcher

}  // namespace suite
