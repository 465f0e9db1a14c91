#include "base/semver/semver.h"

#include <algorithm>

namespace base::semver {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// A version number: digits without a leading zero, at most 2^64 - 1.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; for pre-release, numeric identifiers
// without a leading zero.
bool identifiers(std::string_view s, bool pre) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find('.', start);
    std::string_view id =
        s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    if (pre && id.size() > 1 && id[0] == '0' && all_digits(id)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Numeric identifiers of any length compared by value: leading zeros dropped, then the
// shorter is smaller, then digit by digit; equal values with more leading zeros rank above.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  auto ta = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  auto tb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (auto c = ta.size() <=> tb.size(); c != 0) return c;
  if (auto c = ta.compare(tb) <=> 0; c != 0) return c;
  return a.size() <=> b.size();
}

// Identifier lists in order: numeric below alphanumeric, numeric by value, alphanumeric by
// ASCII; a list that is a prefix of the other ranks below it.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  while (true) {
    if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
    std::size_t ea = std::min(a.find('.'), a.size());
    std::size_t eb = std::min(b.find('.'), b.size());
    std::string_view ia = a.substr(0, ea), ib = b.substr(0, eb);
    bool na = all_digits(ia), nb = all_digits(ib);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb)
      c = compare_numeric(ia, ib);
    else if (na != nb)
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      c = ia.compare(ib) <=> 0;
    if (c != 0) return c;
    a.remove_prefix(std::min(ea + 1, a.size()));
    b.remove_prefix(std::min(eb + 1, b.size()));
    // "1.a." cannot occur: identifiers are never empty.
  }
}

}  // namespace

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<Version> parse(std::string_view text) {
  Version v;
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers(v.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  std::size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, d1));
  auto minor = number(text.substr(d1 + 1, d2 - d1 - 1));
  auto patch = number(text.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::weak_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // No pre-release ranks above any pre-release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering compare_with_build(const Version& a, const Version& b) {
  std::weak_ordering p = compare(a, b);
  if (p < 0) return std::strong_ordering::less;
  if (p > 0) return std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build);
}

}  // namespace base::semver
