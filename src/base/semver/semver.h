// Semantic versions (SemVer 2.0.0): strict reading and ordering.
//
//   auto v = base::semver::parse("1.4.0-beta.2+build.7");
//   bool newer = *v > *base::semver::parse("1.3.9");   // precedence, build metadata ignored
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated pre-release identifiers, "" when none
  std::string build;  // dot-separated build metadata, "" when none

  // "MAJOR.MINOR.PATCH[-pre][+build]".
  std::string to_string() const;
};

// Reads exactly "MAJOR.MINOR.PATCH" with optional "-pre" and "+build": numbers fit 64 bits and
// have no leading zero; identifiers are non-empty runs of [0-9A-Za-z-]; numeric pre-release
// identifiers have no leading zero. No "v" prefix, no white space.
std::optional<Version> parse(std::string_view text);

// SemVer 2.0.0 precedence: major, minor, patch, then pre-release (a version with one ranks
// below the same version without; identifiers compared in order, numeric ones numerically and
// below alphanumeric ones, a shorter list below a longer one that it prefixes). Build metadata
// is ignored.
std::weak_ordering compare(const Version& a, const Version& b);

// Precedence, then build metadata as a tie-break (identifiers compared in order, numeric ones
// numerically and below alphanumeric ones, a shorter list below a longer one): a total order
// that tells apart versions differing only in build metadata.
std::strong_ordering compare_with_build(const Version& a, const Version& b);

// By precedence (`compare`): "1.0.0+a" == "1.0.0+b". Use compare_with_build to tell them apart.
inline std::weak_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }
inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }

}  // namespace base::semver
