// How much space the storage account uses, read from the server's OCS user document, the
// state that the tray's storage submenu shows, and its quota line in the five languages.
//
//   auto q = drive::quota(document);                        // from "/ocs/data/quota"
//   drive::size(1536, 0);                                   // "1,5 Ko"
//   drive::Quota::line(*q, locale, {texts.quota_used, texts.quota_used_of_total});
//
// Languages are the tray's language indexes: 0 French, 1 English, 2 Italian, 3 German, 4 Dutch;
// an index above 4 reads as French.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace drive {

// The tray's two quota labels of one language. "{used}" and "{total}" are replaced.
struct QuotaLabels {
  std::string_view used;           // "{used} used"
  std::string_view used_of_total;  // "{used} used of {total}"
};

struct Quota {
  std::uint64_t used = 0;              // bytes
  std::optional<std::uint64_t> total;  // bytes, at most 2^63 - 1

  // With a total: `used_of_total` with every "{total}" replaced by size(total), then every
  // "{used}" by size(used); without: `used` with "{used}" replaced.
  static std::string line(const Quota& quota, std::uint8_t locale, QuotaLabels labels);

  friend bool operator==(const Quota&, const Quota&) = default;
};

// What the storage submenu shows; the storage runs write it (Control::state()).
struct DriveState {
  std::optional<Quota> quota;
  bool online = false;  // the server answered its status as installed and not in maintenance
  bool linked = false;  // credentials are in the keychain

  friend bool operator==(const DriveState&, const DriveState&) = default;
};

// The quota at the JSON pointer "/ocs/data/quota". "used" must be an integer written without
// fraction or exponent, 0 to 2^64 - 1, else there is no quota at all. "total" is taken when it
// is such an integer that fits a signed 64-bit value (a negative one means no total, and then
// "quota" is not looked at); otherwise "quota" gives the total when it is an integer from 0 to
// 2^63 - 1, and anything else gives none.
std::optional<Quota> quota(const base::json::Json& document);

// A byte count in KB, MB, GB or TB (Ko, Mo, Go, To in French) with at most one decimal, ties
// to the even digit, no trailing ",0"; the decimal point is "." in English and "," otherwise.
// The first unit is used below 1 KB, the fourth above 1024 TB: size(512, 1) == "0.5 KB".
std::string size(std::uint64_t bytes, std::uint8_t locale);

}  // namespace drive
