/*
 * Holds the suite's constant product table and decides by it which URLs and cookies belong to a
 * product. Hosts and aliases are joined at compile time from the configured addresses, and find()
 * picks a row by its id. owns() is the strict test that checked_url() and session_cookie() build
 * on, while navigation() also accepts aliases and looks for the account sign-in first. Nothing
 * here changes after initialisation.
 */
#include "registry/registry.h"

#include <algorithm>

#include "config/config.h"

namespace suite::registry {

namespace {

// Compile-time concatenation of constant texts, so that every host is a constant derived from
// the suite domain and the registry is constant-initialised.
template <const std::string_view&... Parts>
struct Join {
  // Static storage keeps the characters alive for the whole program, so views of them can be kept
  // in the table. The extra element stays zero as a terminator, and value leaves it out through
  // size() - 1.
  static constexpr auto storage = [] {
    std::array<char, (Parts.size() + ... + 0) + 1> chars{};
    std::size_t i = 0;
    for (std::string_view part : {Parts...})
      for (char c : part) chars[i++] = c;
    return chars;
  }();
  static constexpr std::string_view value{storage.data(), storage.size() - 1};
};

// The host of an https origin "https://host[:port]".
constexpr std::string_view host_of(std::string_view origin) {
  // The origin must contain "://", as the search result is used unchecked. Without a port the
  // second find gives npos and the whole rest is kept; a path would not be cut off.
  auto rest = origin.substr(origin.find("://") + 3);
  return rest.substr(0, rest.find(':'));
}

constexpr std::string_view DOMAIN = config::SUITE_DOMAIN;
// Join takes its parts by reference, so each must be a named constant with static storage, even a
// single dot.
constexpr std::string_view DOT = ".";

// Labels put before the suite domain.
constexpr std::string_view CONTACTS_L = "contacts";
constexpr std::string_view AGENDA_L = "agenda";
// The dot is part of this label because it is joined straight to a service host and not through
// on_domain; "files." works the same way.
constexpr std::string_view MEDIA_L = "media.";
constexpr std::string_view SIGN_L = "sign";
constexpr std::string_view SIGN_FILES_L = "files.sign";
constexpr std::string_view PRESS_L = "press";
constexpr std::string_view PRESS_CDN_L = "cdn.press";
constexpr std::string_view WATCH_L = "watch";
constexpr std::string_view WATCH_STATUS_L = "status.watch";
constexpr std::string_view NOTES_L = "notes";
constexpr std::string_view NOTES_SHARE_L = "share.notes";
constexpr std::string_view FORMS_L = "forms";
constexpr std::string_view FORMS_ANSWER_L = "answer.forms";
constexpr std::string_view SITE_L = "site";
constexpr std::string_view SITE_WWW_L = "www.site";
constexpr std::string_view SITE_PREVIEW_L = "preview.site";
constexpr std::string_view FILES_L = "files.";
constexpr std::string_view LOGIN_L = "login";

template <const std::string_view& Label>
constexpr std::string_view on_domain = Join<Label, DOT, DOMAIN>::value;

// The three rows that are services with their own base address take their host from it.
constexpr std::string_view LORVEK_HOST = host_of(config::LORVEK_BASE);
constexpr std::string_view STORAGE_HOST = host_of(config::STORAGE_BASE);
constexpr std::string_view ACCOUNT_HOST = host_of(config::ACCOUNT_BASE);

// Shared by the "contacts" and "events" rows, so an alias added here applies to both.
constexpr std::array<std::string_view, 1> CONTACTS_ALIASES = {on_domain<AGENDA_L>};
constexpr std::array<std::string_view, 1> LORVEK_ALIASES = {Join<MEDIA_L, LORVEK_HOST>::value};
constexpr std::array<std::string_view, 1> SIGN_ALIASES = {on_domain<SIGN_FILES_L>};
constexpr std::array<std::string_view, 1> PRESS_ALIASES = {on_domain<PRESS_CDN_L>};
constexpr std::array<std::string_view, 1> WATCH_ALIASES = {on_domain<WATCH_STATUS_L>};
constexpr std::array<std::string_view, 1> NOTES_ALIASES = {on_domain<NOTES_SHARE_L>};
constexpr std::array<std::string_view, 1> FORMS_ALIASES = {on_domain<FORMS_ANSWER_L>};
constexpr std::array<std::string_view, 2> SITE_ALIASES = {on_domain<SITE_WWW_L>,
                                                          on_domain<SITE_PREVIEW_L>};
constexpr std::array<std::string_view, 1> STORAGE_ALIASES = {Join<FILES_L, STORAGE_HOST>::value};
constexpr std::array<std::string_view, 1> ACCOUNT_ALIASES = {on_domain<LOGIN_L>};

// Compares with the main host and the first alias only. The account row needs at least one alias,
// and a second one would not be recognised here.
bool is_account_host(std::string_view host) {
  const Product& a = PRODUCTS[ACCOUNT];
  return host == a.host || host == a.aliases.front();
}

// The path without its trailing "/" characters ("/login//" gives "/login", "/" gives "").
std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

// Rows are also reached by position through ACCOUNT, STORAGE and WEBSITE, so reordering them must
// keep those constants in step. constinit makes the build fail if a row stops being a compile-time
// constant.
constinit const std::array<Product, 11> PRODUCTS = {{
    {"contacts", on_domain<CONTACTS_L>, CONTACTS_ALIASES, "/", "contacts_session"},
    // A second entry into the contacts product: same host, same session.
    {"events", on_domain<CONTACTS_L>, CONTACTS_ALIASES, "/events", "contacts_session"},
    {"lorvek", LORVEK_HOST, LORVEK_ALIASES, "/", "lorvek_session"},
    {"sign", on_domain<SIGN_L>, SIGN_ALIASES, "/", "sign_session"},
    {"press", on_domain<PRESS_L>, PRESS_ALIASES, "/", "press_session"},
    {"watch", on_domain<WATCH_L>, WATCH_ALIASES, "/", "watch_session"},
    {"notes", on_domain<NOTES_L>, NOTES_ALIASES, "/", "notes_session"},
    {"forms", on_domain<FORMS_L>, FORMS_ALIASES, "/", "forms_session"},
    {"site", on_domain<SITE_L>, SITE_ALIASES, "/", ""},
    {"drive", STORAGE_HOST, STORAGE_ALIASES, "/", ""},
    {"account", ACCOUNT_HOST, ACCOUNT_ALIASES, "/", "account_session"},
}};

// The match is exact, and an unknown id gives nullptr. The pointer leads into the static table, so
// it stays valid and must not be freed.
const Product* find(std::string_view id) {
  auto it = std::ranges::find(PRODUCTS, id, &Product::id);
  return it == PRODUCTS.end() ? nullptr : &*it;
}

// Aliases are not owned: a URL on one may be navigated to, but checked_url() and session_cookie()
// refuse it. Paths are not compared, so "events" owns the same URLs as "contacts".
bool Product::owns(const base::url::Url& url) const {
  return url.scheme() == "https" && !url.port_number() && url.hostname() == host &&
         !url.has_credentials();
}

std::expected<base::url::Url, std::string_view> Product::checked_url(std::string_view text) const {
  auto url = base::url::Url::parse(text);
  // A text that does not parse and a URL of another host give the same error, so callers cannot
  // tell them apart.
  if (!url || !owns(*url)) return std::unexpected(INVALID_REQUEST);
  return std::move(*url);
}

NavigationClass Product::navigation(const base::url::Url& url) const {
  if (url.scheme() != "https" || url.has_credentials()) return NavigationClass::Refused;
  const std::string host = url.hostname();
  const bool default_port = !url.port_number();

  // For these two products the account's sign-in pages get no special class and go through the
  // ordinary host tests below.
  const bool exempt = id == PRODUCTS[STORAGE].id || id == PRODUCTS[WEBSITE].id;
  // Must come before the owns() test: the account product owns its own "/login", which would
  // otherwise be classed as Stay.
  if (!exempt && default_port && is_account_host(host)) {
    // Kept in a named string because trimmed is only a view into it. "/login//" matches after
    // trimming, "/login/x" does not.
    const std::string path = url.pathname();
    auto trimmed = without_trailing_slashes(path);
    if (trimmed == "/api/auth/oauth2/authorize" || trimmed == "/login")
      return NavigationClass::AccountSignIn;
  }
  if (owns(url)) return NavigationClass::Stay;
  // An alias counts only on the default port; with an explicit port even the product's main host
  // ends up as External.
  if (default_port && std::ranges::find(aliases, host) != aliases.end()) return NavigationClass::Stay;
  return NavigationClass::External;
}

std::expected<base::http::Cookie, std::string_view> Product::session_cookie(
    const base::url::Url& url, std::string_view set_cookie) const {
  auto cookie = base::http::parse_set_cookie(set_cookie);
  if (!cookie) return std::unexpected(INVALID_REQUEST);
  // The response must come from the main host over https; a cookie set by an alias is refused even
  // if its name is right.
  if (!owns(url)) return std::unexpected(INVALID_REQUEST);
  if (cookie->name != session_cookie_name) return std::unexpected(INVALID_REQUEST);
  if (cookie->value.empty()) return std::unexpected(INVALID_REQUEST);
  if (!cookie->secure || !cookie->http_only) return std::unexpected(INVALID_REQUEST);
  // An absent path is accepted as well as "/", and both leave here as "/".
  if (cookie->path && *cookie->path != "/") return std::unexpected(INVALID_REQUEST);
  // Read on the header text: even an empty or malformed Domain attribute refuses the cookie.
  if (base::http::has_cookie_attribute(set_cookie, "domain")) return std::unexpected(INVALID_REQUEST);
  // The domain comes from the table and not from the header, where a Domain attribute has already
  // led to refusal.
  cookie->domain = std::string(host);
  cookie->path.emplace("/");
  return std::move(*cookie);
}

}  // namespace suite::registry
