// The suite's web products, compiled in, and the rules that say which addresses belong to one.
//
// Eleven rows in a fixed order; the recorder product is the third and the account service the
// last. Hosts derive from the build's suite domain (the recorder, file-storage and account rows
// from the base addresses of those services), so a test build moves them all at once.
//
//   const auto& lorvek = suite::registry::recorder();
//   auto start = lorvek.checked_url("https://lorvek.morvelin.com/");   // Url or "invalid_request"
//   if (lorvek.navigation(url) == NavigationClass::Stay) ...
//   auto cookie = lorvek.session_cookie(answered_url, set_cookie_value);
//
// Every rule is a pure function of the row and its arguments: no lock, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "base/http/set_cookie.h"
#include "base/url/url.h"

namespace suite::registry {

// The one failure code of the rules, the account-service client's own text for it.
inline constexpr std::string_view INVALID_REQUEST = "invalid_request";

// How a product's web view treats an address it is asked to show.
enum class NavigationClass : std::uint8_t {
  Stay = 0,           // the product's own: shown in its web view
  AccountSignIn = 1,  // the account service's sign-in page: the product's session ran out
  External = 2,       // another https address: not shown in the product's web view
  Refused = 3,        // not https, or carrying a user name or a password
};

struct Product {
  std::string_view id;                        // short lower-case word; view label "app-{id}"
  std::string_view host;                      // primary host, lower case
  std::span<const std::string_view> aliases;  // alias hosts, lower case; one or two
  std::string_view landing_path;
  std::string_view session_cookie_name;  // empty for the file-storage and web-site products

  // https, no explicit port (443 is dropped by the parser), the primary host exactly (aliases
  // do not count), no user name and no password.
  bool owns(const base::url::Url& url) const;

  // `text` parsed as an absolute URL that this product owns; else "invalid_request".
  std::expected<base::url::Url, std::string_view> checked_url(std::string_view text) const;

  // Refused for non-https and credentials; then, except for the file-storage and web-site
  // products, AccountSignIn for "/login" or "/api/auth/oauth2/authorize" (trailing "/"
  // ignored) on an account host without explicit port; then Stay for an owned address or an
  // alias host without explicit port; else External.
  NavigationClass navigation(const base::url::Url& url) const;

  // The product's session cookie from one Set-Cookie value of an answer from `url`: the
  // product owns `url`, the name is session_cookie_name, the value is not empty, Secure and
  // HttpOnly are set, Path is absent or "/", and the header names no Domain attribute at all.
  // The cookie comes back with domain = host and path = "/"; any failure is "invalid_request".
  std::expected<base::http::Cookie, std::string_view> session_cookie(const base::url::Url& url,
                                                                     std::string_view set_cookie) const;
};

// Positions of the rows that other code takes by role.
inline constexpr std::size_t CONTACTS = 0;  // calendars and contacts; main product of EVENTS
inline constexpr std::size_t EVENTS = 1;    // companion entry into CONTACTS (same host)
inline constexpr std::size_t RECORDER = 2;  // Lorvek, the meeting recorder
inline constexpr std::size_t SIGNATURES = 3;
inline constexpr std::size_t PUBLISHING = 4;
inline constexpr std::size_t MONITORING = 5;
inline constexpr std::size_t NOTES = 6;
inline constexpr std::size_t FORMS = 7;
inline constexpr std::size_t WEBSITE = 8;   // no session hand-over, no sign-in class
inline constexpr std::size_t STORAGE = 9;   // file storage; no session hand-over, no sign-in class
inline constexpr std::size_t ACCOUNT = 10;  // the account service's own row

// The registry, in its fixed order.
extern const std::array<Product, 11> PRODUCTS;

inline const Product& recorder() { return PRODUCTS[RECORDER]; }
inline const Product& account() { return PRODUCTS[ACCOUNT]; }
inline const Product& storage() { return PRODUCTS[STORAGE]; }
inline const Product& website() { return PRODUCTS[WEBSITE]; }

// The row whose identifier is exactly `id`, or nullptr.
const Product* find(std::string_view id);

}  // namespace suite::registry
