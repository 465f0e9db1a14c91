// The suite configuration and the profile: the minimum shell version, the switched-off
// products, the signed-in account and the organisation it makes active.

#include "config/config.h"
#include "portal/sign_in.h"
#include "suite/launcher.h"

namespace suite {

namespace {

Code code(std::string_view text) { return std::string(text); }

// The organisation that a new profile makes active: the current one when listed, else the
// first workspace, else the first organisation, else none.
std::string chosen_organization(const Profile& profile, const std::string& active) {
  for (const Organization& o : profile.organizations)
    if (o.id == active) return o.id;
  for (const Organization& o : profile.organizations)
    if (!o.personal()) return o.id;
  if (!profile.organizations.empty()) return profile.organizations.front().id;
  return {};
}

}  // namespace

bool shell_update_needed(const base::json::Json& config, const base::semver::Version& running) {
  const base::json::Json* min_shell = base::json::find_member(config, "min_shell");
  if (min_shell == nullptr) return false;
  const base::json::Json* minimum = base::json::find_member(*min_shell, config::PLATFORM_WORD);
  if (minimum == nullptr || !minimum->is_string()) return false;
  auto version = base::semver::parse(minimum->get_ref<const std::string&>());
  // Build metadata does not rank versions: a minimum of 1.0.11+x is met by 1.0.11.
  return version && base::semver::compare(*version, running) > 0;
}

boost::asio::awaitable<Code> Launcher::load(App& app) {
  auto config = co_await portal->config();
  if (!config) co_return code_of(config.error());

  update_required = shell_update_needed(*config, config::version());
  if (update_required) co_return code(codes::ShellUpdateRequired);

  const base::json::Json* apps = base::json::find_member(*config, "apps");
  if (apps == nullptr || !apps->is_array()) co_return code(codes::InvalidRequest);
  disabled = switched_off(*apps);

  if (profile) co_return co_await me(app);
  std::shared_ptr<auth::SecretStore> store = app.refresh_store();
  if (!store) co_return code(codes::Keychain);
  auto stored = portal::has_refresh(*store);
  if (!stored) co_return code_of(stored.error());
  if (!*stored) co_return std::nullopt;
  co_return co_await me(app);
}

boost::asio::awaitable<Code> Launcher::me(App& app) {
  auto reply = co_await portal->authorized(std::nullopt);
  if (!reply) co_return code_of(reply.error());
  auto fresh = profile_from_value(*reply);
  if (!fresh) co_return code(codes::InvalidRequest);

  std::string chosen = chosen_organization(*fresh, active_org);
  const bool account_changed = profile && profile->user.sub != fresh->user.sub;
  if (account_changed) {
    portal->forget_recording_tokens();
    profile.reset();
  }
  if (chosen == active_org && !account_changed) {
    profile = std::move(*fresh);
    co_return std::nullopt;
  }
  if (Code failed = co_await select(app, std::move(chosen))) co_return failed;
  profile = std::move(*fresh);
  co_return std::nullopt;
}

}  // namespace suite
