// The launcher's actions: the dispatch of `Launcher::action`, the account-service client's
// creation, the organisation switch, the re-login limit and the question page. (The limit of
// four product views is windows::reserve, which the product's opening uses.)

#include "base/uuid/uuid.h"
#include "portal/account_api.h"
#include "suite/data_files.h"
#include "suite/launcher.h"

namespace suite {

namespace {

// Wraps the text in an engaged optional, which callers read as a failure whatever the text is.
// Success is std::nullopt and never passes through here.
Code code(std::string_view text) { return std::string(text); }

// The installation id of the file when its whole text is a version-4 UUID in any accepted form.
std::optional<std::string> stored_installation(const std::filesystem::path& path) {
  std::optional<std::string> text = read_data_file(path);
  if (!text) return std::nullopt;
  auto id = base::uuid::Uuid::parse(*text);
  if (!id || id->version() != 4) return std::nullopt;
  // The text goes back as it was stored, not in the parsed id's canonical form, so an upper-case
  // or braced id stays unchanged.
  return text;
}

}  // namespace

// `action` is a view, read again after suspensions, so the caller keeps its text alive until the
// coroutine ends. `value` is owned.
boost::asio::awaitable<Code> Launcher::action(App& app, std::string_view action, std::string value) {
  // Signing out comes before connect, so it is still reached when the data folder or the client
  // cannot be had.
  if (action == "logout") co_return co_await logout(app);
  if (Code failed = connect(app)) co_return failed;
  if (action == "load") co_return co_await load(app);
  // Everything below is refused while an update is required; logout and load have already been
  // dispatched.
  if (update_required) co_return code(codes::ShellUpdateRequired);

  if (action == "open" || action == "quick" || action == "relogin") {
    const registry::Product* product = registry::find(value);
    if (product == nullptr) co_return code(codes::InvalidRequest);
    co_return co_await app.open(*this, *product, action, std::nullopt);
  }
  if (action == "login") co_return profile ? code(codes::InvalidRequest) : code(codes::LoginRequired);
  if (action == "select") {
    if (!is_member(value)) co_return code(codes::InvalidRequest);
    co_return co_await select(app, std::move(value));
  }
  if (action == "compose") {
    auto target = conversation_target(value);
    if (!target) co_return code(target.error());
    co_return co_await app.open(*this, *target->first, "compose", std::move(target->second));
  }
  co_return code(codes::InvalidRequest);
}

// Sets `portal` as its last step, so a failure on the way leaves it empty and the next action
// tries everything again. Once it is set, later calls return at once.
Code Launcher::connect(App& app) {
  if (portal) return std::nullopt;
  auto folder = launcher::dir(app);
  if (!folder) return code(folder.error());

  const std::filesystem::path installation_path = *folder / INSTALLATION_FILE;
  std::optional<std::string> installation = stored_installation(installation_path);
  if (!installation) {
    std::string fresh = base::uuid::Uuid::v4().to_string();
    // The new id is used only after it has been stored; otherwise the next start would present a
    // different one.
    if (!write_data_file(installation_path, fresh)) return code(codes::Local);
    installation = std::move(fresh);
  }

  active_org = read_data_file(*folder / ORGANIZATION_FILE).value_or("");

  auto client = portal::Portal::create(*installation, app.portal_setup());
  if (!client) return code_of(client.error());
  portal.emplace(std::move(*client));
  return std::nullopt;
}

// The order matters: a failed purge leaves the file and the launcher's state as they were, and the
// state changes only once the file holds the new id.
boost::asio::awaitable<Code> Launcher::select(App& app, std::string id) {
  if (Code failed = co_await app.purge()) co_return failed;
  auto folder = launcher::dir(app);
  if (!folder) co_return code(folder.error());
  if (!write_data_file(*folder / ORGANIZATION_FILE, id)) co_return code(codes::Local);
  relogins.clear();
  active_org = std::move(id);
  co_return std::nullopt;
}

// An allowed call uses up one of the product's places, so call it once for each attempt.
bool Launcher::allow_relogin(std::string_view product, base::rt::Clock::Instant now) {
  return relogins.allow(product, now);
}

std::expected<std::pair<const registry::Product*, base::url::Url>, std::string_view> conversation_target(
    std::string_view question) {
  base::url::Url address = portal::question_url(question);
  // question_url returns an address even for a blank question, so the path tells whether there is
  // a question to open.
  if (address.pathname() != "/new") return std::unexpected(codes::InvalidRequest);
  const registry::Product& account = registry::account();
  if (account.navigation(address) != registry::NavigationClass::Stay)
    return std::unexpected(codes::InvalidRequest);
  return std::pair<const registry::Product*, base::url::Url>{&account, std::move(address)};
}

}  // namespace suite
