// What the storage submenu shows of the file-storage account: whether it is linked, whether
// its server is reachable, and its quota, with the texts of the quota line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tray/texts.h"

namespace tray {

struct Quota {
  std::uint64_t used = 0;               // bytes
  std::optional<std::uint64_t> total;   // bytes, at most 2^63 - 1

  // Row 9 ("{used} … {total}") with a total, else row 8, the amounts written by size().
  static std::string line(const Quota& quota, Locale locale, const Texts& texts);

  friend bool operator==(const Quota&, const Quota&) = default;
};

struct DriveState {
  std::optional<Quota> quota;
  bool online = false;
  bool linked = false;

  friend bool operator==(const DriveState&, const DriveState&) = default;
};

// A byte count in kilobytes and up (1024 each), one decimal rounded half to even, a trailing
// ",0" dropped: "1,5 Go" in French, "1.5 GB" in English, "1,5 GB" in the other languages.
std::string size(std::uint64_t bytes, Locale locale);

}  // namespace tray
