/*
 * Turns a storage quota in a JSON document into bytes and then into display text. Reading walks
 * down to the quota object and accepts integers only: an unusable used count discards the whole
 * quota, while an unusable total costs just the total. Writing scales a byte count to a unit,
 * formats it for the locale and puts it into a label. Nothing is kept between calls.
 */
#include "drive/quota.h"

#include <array>
#include <limits>

#include <fmt/format.h>

namespace drive {
namespace {

namespace json = base::json;

constexpr std::uint8_t kEnglish = 1;
constexpr std::uint8_t kLastLocale = 4;

constexpr std::array<std::string_view, 4> kFrenchUnits = {"Ko", "Mo", "Go", "To"};
constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};

constexpr std::uint64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();

// A member written as an integer (no fraction, no exponent), as the parser keeps it: unsigned
// for 0 and above, signed for negatives. Nothing for anything else.
struct Integer {
  bool negative;
  std::uint64_t magnitude;  // the value when not negative
};

std::optional<Integer> integer_member(const json::Json& object, std::string_view key) {
  const json::Json* m = json::find_member(object, key);
  if (m == nullptr) return std::nullopt;
  // Unsigned is tested first because is_number_integer() is true for unsigned values too, and a
  // count of 2^63 or more would not survive being read as int64_t.
  if (m->is_number_unsigned()) return Integer{false, m->get<std::uint64_t>()};
  if (m->is_number_integer()) {
    const auto v = m->get<std::int64_t>();
    if (v < 0) return Integer{true, 0};
    return Integer{false, static_cast<std::uint64_t>(v)};
  }
  return std::nullopt;
}

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  // The search resumes behind the inserted value, so inserted text is not scanned again and a
  // value containing the placeholder cannot loop forever.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

std::optional<Quota> quota(const json::Json& document) {
  const json::Json* q = &document;
  for (std::string_view step : {"ocs", "data", "quota"}) {
    q = json::find_member(*q, step);
    if (q == nullptr) return std::nullopt;
  }

  auto used = integer_member(*q, "used");
  if (!used || used->negative) return std::nullopt;

  Quota result{.used = used->magnitude, .total = std::nullopt};
  auto total = integer_member(*q, "total");
  // A negative total enters this branch and returns without one; 2^63 or more skips it and lets
  // "quota" decide.
  if (total && (total->negative || total->magnitude <= kMaxSigned)) {
    if (!total->negative) result.total = total->magnitude;
    return result;
  }
  auto fallback = integer_member(*q, "quota");
  if (fallback && !fallback->negative && fallback->magnitude <= kMaxSigned)
    result.total = fallback->magnitude;
  return result;
}

std::string size(std::uint64_t bytes, std::uint8_t locale) {
  if (locale > kLastLocale) locale = 0;
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // The unit is chosen before rounding, so 1048575 bytes stay at 1023.999 KB and print as "1024
  // KB". The bound on unit keeps the index inside the four-entry tables.
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  // Fixed notation rounds the exact binary value, so a true tie goes to the even digit.
  std::string number = fmt::format("{:.1f}", value);
  if (number.ends_with(".0")) number.resize(number.size() - 2);
  if (locale != kEnglish) {
    if (auto dot = number.find('.'); dot != std::string::npos) number[dot] = ',';
  }
  const auto& units = locale == 0 ? kFrenchUnits : kUnits;
  return number + " " + std::string(units[unit]);
}

std::string Quota::line(const Quota& quota, std::uint8_t locale, QuotaLabels labels) {
  if (quota.total) {
    std::string text(labels.used_of_total);
    replace_all(text, "{total}", size(*quota.total, locale));
    replace_all(text, "{used}", size(quota.used, locale));
    return text;
  }
  std::string text(labels.used);
  replace_all(text, "{used}", size(quota.used, locale));
  return text;
}

}  // namespace drive
