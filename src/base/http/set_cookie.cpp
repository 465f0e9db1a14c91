/*
 * Turns the text of a Set-Cookie value into a Cookie, and the date text inside it into UTC
 * seconds. parse_set_cookie reads the pair before the first ";" and walks the rest with
 * for_each_attribute, handing Expires and Max-Age to their own parsers. has_cookie_attribute makes
 * the same walk but compares names only. Cookie::expiry weighs the stored lifetimes later, once
 * the caller knows the current time. The helpers work on views into the caller's text and keep no
 * state between calls.
 */
#include "base/http/set_cookie.h"

#include <array>
#include <limits>
#include <vector>

#include "base/http/headers.h"

namespace base::http {

namespace {

using std::chrono::sys_seconds;

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

// Wider than is_wsp: the range from tab to CR also takes in LF, VT and FF. has_cookie_attribute
// needs this because it does not refuse control characters first.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII only, so the result does not depend on the locale and bytes above 0x7F pass unchanged.
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The empty test must come first, since front() and back() are undefined on an empty view. Text
// made up wholly of matching characters ends as an empty view.
std::string_view trim_if(std::string_view s, bool (*pred)(char)) {
  while (!s.empty() && pred(s.front())) s.remove_prefix(1);
  while (!s.empty() && pred(s.back())) s.remove_suffix(1);
  return s;
}

// The attribute's name and value: split at the first "=" (a part without one is all name),
// both trimmed of spaces and tabs.
std::pair<std::string_view, std::string_view> split_attribute(std::string_view part) {
  auto eq = part.find('=');
  if (eq == std::string_view::npos) return {trim_if(part, is_wsp), {}};
  return {trim_if(part.substr(0, eq), is_wsp), trim_if(part.substr(eq + 1), is_wsp)};
}

// Calls fn for every ";"-separated part after the first.
template <typename Fn>
void for_each_attribute(std::string_view header, Fn&& fn) {
  auto semi = header.find(';');
  while (semi != std::string_view::npos) {
    // Empty parts are passed on too: "a=1;;x" gives "" and then "x". After the last ";" find
    // returns npos, so substr takes all that is left and the loop ends.
    header.remove_prefix(semi + 1);
    semi = header.find(';');
    fn(header.substr(0, semi));
  }
}

// Max-Age: an optional "-" then digits, nothing else; a value too large saturates.
std::optional<std::int64_t> parse_max_age(std::string_view v) {
  if (v.empty()) return std::nullopt;
  bool negative = v.front() == '-';
  if (negative) v.remove_prefix(1);
  // Refuses a lone "-".
  if (v.empty()) return std::nullopt;
  std::int64_t n = 0;
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  for (char c : v) {
    if (!is_digit(c)) return std::nullopt;
    int d = c - '0';
    // The test runs before the multiplication, so n never overflows. With n = 922337203685477580,
    // the digit 7 gives exactly the maximum, while 8 lowers the bound to 922337203685477579 and
    // saturates. Once at the maximum, n stays there for the remaining digits.
    n = (n > (max - d) / 10) ? max : n * 10 + d;
  }
  // n lies between 0 and the maximum, so the negation cannot overflow.
  return negative ? -n : n;
}

// --- cookie dates ----------------------------------------------------------------------------

bool is_date_delimiter(unsigned char c) {
  // The colon (0x3A) is left out, so "07:28:00" stays one token, while the hyphen is in, so
  // "21-Oct-15" becomes three.
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Reads 1 to `max_digits` digits at the start of `s`; they must be followed by the end or a
// non-digit. Advances `s` past them.
std::optional<int> leading_number(std::string_view& s, std::size_t min_digits, std::size_t max_digits) {
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) ++n;
  // The whole run of digits is counted before the limit is applied, so "20233" with a maximum of 4
  // is refused, not read as 2023. On refusal `s` is left as it was.
  if (n < min_digits || n > max_digits) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
  s.remove_prefix(n);
  return value;
}

// time = hms-time ( non-digit *OCTET ), hms-time = 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT
std::optional<std::array<int, 3>> match_time(std::string_view token) {
  // Text after the seconds is ignored if it starts with a non-digit: "07:28:00x" matches,
  // "07:28:000" does not.
  std::array<int, 3> hms{};
  for (int i = 0; i < 3; ++i) {
    auto field = leading_number(token, 1, 2);
    if (!field) return std::nullopt;
    hms[i] = *field;
    if (i < 2) {
      if (token.empty() || token.front() != ':') return std::nullopt;
      token.remove_prefix(1);
    }
  }
  return hms;
}

std::optional<int> match_month(std::string_view token) {
  static constexpr std::array<std::string_view, 12> names = {"jan", "feb", "mar", "apr", "may", "jun",
                                                             "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return std::nullopt;
  // Only the first three letters count, so "october" gives 10.
  char prefix[3] = {to_lower(token[0]), to_lower(token[1]), to_lower(token[2])};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (std::string_view(prefix, 3) == names[i]) return static_cast<int>(i) + 1;
  return std::nullopt;
}

}  // namespace

std::optional<sys_seconds> parse_cookie_date(std::string_view text) {
  std::optional<std::array<int, 3>> time;
  std::optional<int> day, month, year;

  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;

    // Each token goes to the first field still unset that accepts it, tried as time, day, month,
    // year. In "21-Oct-15 07:28:00", 21 becomes the day, so 15 is left for the year. Tokens that
    // fit nothing, such as "Wed" or "GMT", are dropped.
    if (!time && (time = match_time(token))) continue;
    if (!day) {
      // leading_number advances the view it is given, so it works on a copy. "2015" has too many
      // digits for a day and falls through to the year.
      std::string_view t = token;
      if ((day = leading_number(t, 1, 2))) continue;
    }
    if (!month && (month = match_month(token))) continue;
    if (!year) {
      std::string_view t = token;
      year = leading_number(t, 2, 4);
    }
  }
  if (!time || !day || !month || !year) return std::nullopt;

  int y = *year;
  // Two-digit years turn at 70: 70 becomes 1970 and 69 becomes 2069.
  if (y >= 70 && y <= 99)
    y += 1900;
  else if (y >= 0 && y <= 69)
    y += 2000;
  auto [hour, minute, second] = *time;
  if (*day < 1 || *day > 31 || y < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;

  std::chrono::year_month_day date{std::chrono::year{y},
                                   std::chrono::month{static_cast<unsigned>(*month)},
                                   std::chrono::day{static_cast<unsigned>(*day)}};
  // The range check above lets day 31 pass for every month; this refuses dates such as 31 April or
  // 29 February 2023.
  if (!date.ok()) return std::nullopt;
  return sys_seconds{std::chrono::sys_days{date}} + std::chrono::hours{hour} +
         std::chrono::minutes{minute} + std::chrono::seconds{second};
}

std::optional<sys_seconds> Cookie::expiry(sys_seconds now) const {
  if (max_age) {
    if (*max_age <= 0) return sys_seconds{};
    // Comparing with the seconds left before the largest instant keeps the addition below from
    // overflowing on a saturated Max-Age.
    auto limit = std::chrono::duration_cast<std::chrono::seconds>(sys_seconds::max() - now).count();
    if (*max_age >= limit) return sys_seconds::max();
    return now + std::chrono::seconds{*max_age};
  }
  return expires;
}

std::optional<Cookie> parse_set_cookie(std::string_view header) {
  // A control character other than the tab makes the whole value unusable (CR, LF and NUL
  // would otherwise reach the cookie store).
  for (char c : header) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the cast
    // keeps them acceptable.
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return std::nullopt;
  }

  std::string_view pair = header.substr(0, header.find(';'));
  // Only the first "=" splits, so "a=b=c" has the value "b=c".
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  auto name = trim_if(pair.substr(0, eq), is_wsp);
  if (name.empty()) return std::nullopt;

  Cookie cookie;
  cookie.name = name;
  cookie.value = trim_if(pair.substr(eq + 1), is_wsp);

  for_each_attribute(header, [&](std::string_view part) {
    auto [key, value] = split_attribute(part);
    if (iequals(key, "expires")) {
      // The field is assigned only on success, so a malformed Expires leaves an earlier good one
      // in place. Max-Age works the same way.
      if (auto date = parse_cookie_date(value)) cookie.expires = date;
    } else if (iequals(key, "max-age")) {
      if (auto seconds = parse_max_age(value)) cookie.max_age = seconds;
    } else if (iequals(key, "domain")) {
      // This leaves only the lambda, so an earlier Domain is kept and the walk goes on.
      if (value.empty()) return;
      if (value.front() == '.') value.remove_prefix(1);
      std::string lower(value);
      for (char& c : lower) c = to_lower(c);
      cookie.domain = std::move(lower);
    } else if (iequals(key, "path")) {
      // Unlike Domain, an empty Path is stored and replaces an earlier one.
      cookie.path = std::string(value);
    } else if (iequals(key, "secure")) {
      // Presence is enough: "Secure=no" also sets the flag.
      cookie.secure = true;
    } else if (iequals(key, "httponly")) {
      cookie.http_only = true;
    } else if (iequals(key, "samesite")) {
      if (iequals(value, "strict"))
        cookie.same_site = SameSite::Strict;
      else if (iequals(value, "lax"))
        cookie.same_site = SameSite::Lax;
      else if (iequals(value, "none"))
        cookie.same_site = SameSite::None;
    }
  });
  return cookie;
}

bool has_cookie_attribute(std::string_view header, std::string_view name) {
  bool found = false;
  for_each_attribute(header, [&](std::string_view part) {
    // Without a "=" find returns npos and substr keeps the whole part as the name.
    auto key = trim_if(part.substr(0, part.find('=')), is_ascii_space);
    if (iequals(key, name)) found = true;
  });
  return found;
}

}  // namespace base::http
