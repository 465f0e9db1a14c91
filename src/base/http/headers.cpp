/*
 * Keeps header fields in one vector in insertion order and searches it linearly, so repeated names
 * survive and the first match wins. Name matching goes through `iequals`, which ignores ASCII
 * case. Sensitivity comes from a fixed list of names or from a mark on a stored field.
 */
#include "base/http/headers.h"

#include <algorithm>
#include <array>

#include "base/text/ascii.h"

namespace base::http {

bool iequals(std::string_view a, std::string_view b) { return base::text::ascii_iequals(a, b); }

bool is_always_sensitive(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kNames = {"Authorization", "Proxy-Authorization",
                                                             "Cookie", "Set-Cookie"};
  return std::any_of(kNames.begin(), kNames.end(), [&](std::string_view n) { return iequals(n, name); });
}

void Headers::append(std::string name, std::string value, Sensitive sensitive) {
  entries_.push_back(Header{std::move(name), std::move(value), sensitive == Sensitive::Yes});
}

void Headers::set(std::string name, std::string value, Sensitive sensitive) {
  // Must come before `name` is moved from. The new field lands at the end, not in the old one's
  // place.
  remove(name);
  append(std::move(name), std::move(value), sensitive);
}

std::size_t Headers::remove(std::string_view name) {
  return std::erase_if(entries_, [&](const Header& h) { return iequals(h.name, name); });
}

bool Headers::contains(std::string_view name) const { return get(name).has_value(); }

std::optional<std::string_view> Headers::get(std::string_view name) const {
  // The view points into the stored string, so changing the list can invalidate it; `get_all`
  // returns copies.
  for (const auto& h : entries_)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& h : entries_)
    if (iequals(h.name, name)) values.push_back(h.value);
  return values;
}

bool Headers::is_sensitive(std::string_view name) const {
  // These names count even when absent or appended with `Sensitive::No`.
  if (is_always_sensitive(name)) return true;
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Header& h) { return h.sensitive && iequals(h.name, name); });
}

}  // namespace base::http
