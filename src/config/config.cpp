/*
 * Derives the program's fixed texts and tables from the compiled-in settings. The grant table is
 * computed at compile time, the policy is formatted anew on each call, and the other derived
 * values are function-local statics, built on first use and then shared, so the views and
 * references handed out stay valid while the program runs. check() belongs before the first
 * version(): it reports a malformed version as text, where version() aborts.
 */
#include "config/config.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "config/sandbox.h"

namespace config {

namespace {

constexpr std::string_view SAFARI_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Safari/605.1.15";

// The size is 15 application commands plus 3 shell commands, 18 in all. A command added to the
// second loop needs the 3 raised with it: `i` would otherwise run past the end, which stops the
// compilation because GRANTS is constexpr.
constexpr std::array<CommandGrant, APP_COMMANDS.size() + 3> make_grants() {
  std::array<CommandGrant, APP_COMMANDS.size() + 3> grants{};
  std::size_t i = 0;
  for (auto command : APP_COMMANDS) grants[i++] = {command, MAIN_LABEL, LOCAL_ORIGIN};
  for (auto command : {LISTEN_COMMAND, UNLISTEN_COMMAND, DRAG_COMMAND})
    grants[i++] = {command, MAIN_LABEL, LOCAL_ORIGIN};
  return grants;
}

constexpr auto GRANTS = make_grants();

bool is_https_origin(std::string_view text) {
  constexpr std::string_view scheme = "https://";
  if (!text.starts_with(scheme)) return false;
  auto rest = text.substr(scheme.size());
  return !rest.empty() && rest.find_first_of("/?#@") == std::string_view::npos;
}

}  // namespace

const base::semver::Version& version() {
  static const base::semver::Version parsed = [] {
    auto v = base::semver::parse(VERSION);
    // The build checks the version; a failure here means a broken build, not a user's fault.
    if (!v) std::abort();
    return *v;
  }();
  return parsed;
}

std::expected<void, std::string> check() {
  if (!base::semver::parse(VERSION))
    return std::unexpected(fmt::format("version « {} » invalide", VERSION));
  for (auto [name, value] :
       {std::pair{"compte", ACCOUNT_BASE}, std::pair{"Lorvek", LORVEK_BASE},
        std::pair{"stockage", STORAGE_BASE}, std::pair{"mises à jour", UPDATE_HOST}}) {
    if (!is_https_origin(value))
      return std::unexpected(fmt::format("adresse {} « {} » invalide", name, value));
  }
  return {};
}

std::string_view lorvek_client() {
  // The template is parsed at run time, so its two placeholders must stay in step with the
  // arguments: version first, then platform word.
  static const std::string text =
      fmt::format(fmt::runtime(LORVEK_CLIENT_TEMPLATE), VERSION, PLATFORM_WORD);
  return text;
}

std::string_view shell_header_value() {
  static const std::string text = fmt::format("{}/{}", PLATFORM_WORD, VERSION);
  return text;
}

std::string_view product_user_agent() {
  static const std::string text = fmt::format("{} MorvelinShell/{} ({}; contract {})", SAFARI_USER_AGENT,
                                              VERSION, PLATFORM_WORD, CONTRACT);
  return text;
}

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
  std::string script_src = "'self'";
  // The format brings the leading space and the single quotes, so callers pass bare hashes; no
  // hashes leaves just 'self'.
  for (auto hash : script_hashes) script_src += fmt::format(" '{}'", hash);
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self'; font-src 'self'; "
      "img-src 'self' data:; connect-src ipc:; object-src 'none'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'; frame-src 'none'",
      script_src);
}

std::span<const CommandGrant> command_grants() { return GRANTS; }

bool admits(std::string_view command, std::string_view window_label, std::string_view page_origin) {
  return std::ranges::any_of(GRANTS, [&](const CommandGrant& g) {
    return g.command == command && g.window_label == window_label && g.origin == page_origin;
  });
}

const UpdaterConfig& updater() {
  // UpdaterConfig holds only views, so the endpoint and the key are statics too, initialised
  // before `settings` refers to them. A sandbox key written after the first call is therefore not
  // picked up until the next start.
  static const std::string endpoint = fmt::format("{}{}", UPDATE_HOST, UPDATE_MANIFEST_PATH);
  // The sandbox build's update host is the sandbox: it trusts the key the sandbox signs with.
  static const std::string sandbox_key = sandbox::release_key();
  static const UpdaterConfig settings{
      .endpoint = endpoint,
      .pubkey = sandbox::enabled ? std::string_view(sandbox_key) : build::UPDATER_PUBKEY,
      .require_signed_version = true,
  };
  return settings;
}

}  // namespace config
