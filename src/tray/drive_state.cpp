/*
 * Turns byte counts into short localized amounts and sets them into the quota sentence.
 * Quota::line picks the text row by whether a total is known, and both amounts go through size(),
 * so they share units and rounding.
 */
#include "tray/drive_state.h"

#include <array>
#include <cfenv>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace tray {

namespace {

// Resumes the search behind the inserted text, so a replacement containing the pattern is not
// expanded again. The pattern must not be empty.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

}  // namespace

std::string size(std::uint64_t bytes, Locale locale) {
  static constexpr std::array<std::string_view, 4> kFr = {"Ko", "Mo", "Go", "To"};
  static constexpr std::array<std::string_view, 4> kOther = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < kFr.size()) {
    value /= 1024.0;
    ++unit;
  }
  // Tenths, a tie going to the even digit (the default rounding mode).
  double tenths = std::nearbyint(value * 10.0);
  std::string number = fmt::format("{:.1f}", tenths / 10.0);
  // Runs before the point becomes a comma, since it looks for ".0": 10737418240 bytes give "10.0",
  // then "10".
  if (number.ends_with(".0")) number.resize(number.size() - 2);
  if (locale != Locale::En) replace_all(number, ".", ",");
  return fmt::format("{} {}", number, locale == Locale::Fr ? kFr[unit] : kOther[unit]);
}

std::string Quota::line(const Quota& quota, Locale locale, const Texts& texts) {
  std::string out;
  if (quota.total) {
    out = std::string(texts.row(Label::QuotaUsedOfTotal));
    replace_all(out, "{total}", size(*quota.total, locale));
  } else {
    out = std::string(texts.row(Label::QuotaUsed));
  }
  replace_all(out, "{used}", size(quota.used, locale));
  return out;
}

}  // namespace tray
