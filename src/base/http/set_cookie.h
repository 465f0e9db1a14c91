// Reading a Set-Cookie header value (RFC 6265, section 5.2: the user agent's parsing rules).
//
//   auto cookie = base::http::parse_set_cookie("sid=abc; Secure; HttpOnly; Path=/; Max-Age=60");
//   if (cookie && cookie->secure && cookie->http_only) ...
//
// The first ";"-separated part is the name=value pair; the others are attributes whose names
// match in any letter case. Nothing is percent-decoded or unquoted. Attributes this reader does
// not know are skipped; a known attribute with a malformed value is skipped as RFC 6265 says
// (an Expires that is no cookie date, a Max-Age that is no number, an empty Domain); when an
// attribute appears more than once, the last one counts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::http {

enum class SameSite { None, Lax, Strict };

struct Cookie {
  std::string name = {};   // trimmed of spaces and tabs, never empty
  std::string value = {};  // trimmed of spaces and tabs, possibly empty, quotes kept
  std::optional<std::chrono::sys_seconds> expires = {};  // from Expires
  std::optional<std::int64_t> max_age = {};              // from Max-Age, seconds (0 or less: expired)
  std::optional<std::string> domain = {};  // from Domain: leading "." removed, ASCII lower case
  std::optional<std::string> path = {};    // from Path, as written (not checked against "/")
  bool secure = false;
  bool http_only = false;
  std::optional<SameSite> same_site = {};  // "Strict", "Lax" or "None" in any case; others skipped

  // When the cookie runs out, given the current instant: Max-Age wins over Expires; a Max-Age
  // of 0 or less gives the Unix epoch (already past). Nothing for a session cookie.
  std::optional<std::chrono::sys_seconds> expiry(std::chrono::sys_seconds now) const;

  friend bool operator==(const Cookie&, const Cookie&) = default;
};

// Reads one Set-Cookie header value. Nothing when the first part has no "=", when the name is
// empty after trimming, or when the value holds a control character other than the tab.
std::optional<Cookie> parse_set_cookie(std::string_view header);

// Whether any ";"-separated part of the header after the first has the attribute name `name`
// in any letter case. A part's name is its text before the first "=" (the whole part without
// one), trimmed of ASCII white space. This reads the text itself, so it also sees an attribute
// that parse_set_cookie skips, an empty "Domain=" for instance.
bool has_cookie_attribute(std::string_view header, std::string_view name);

// Reads a cookie date (RFC 6265, section 5.1.1), the lenient form that Expires accepts:
// "Wed, 21 Oct 2015 07:28:00 GMT", "Wednesday, 21-Oct-15 07:28:00 GMT", "Wed Oct 21 07:28:00
// 2015" and the like. Nothing when a part is missing or out of range, or the day does not exist.
std::optional<std::chrono::sys_seconds> parse_cookie_date(std::string_view text);

}  // namespace base::http
