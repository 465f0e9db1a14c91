// 128-bit UUIDs (RFC 9562): random version-4 values, their text and the usual text forms.
//
//   base::uuid::Uuid id = base::uuid::Uuid::v4();
//   std::string text = id.to_string();         // "1f0c6e3a-8d2b-4c55-9a1e-0b7d2f4e6a10"
//   auto back = base::uuid::Uuid::parse(text); // == id
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base::uuid {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID (all zero).
  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A random UUID of version 4 (variant RFC 4122) from the secure generator.
  static Uuid v4();

  // Reads the four accepted text forms, hex digits in either case:
  //   36-character hyphenated  "67e55044-10b1-426f-9247-bb680e5fe0c8"
  //   32 hex digits             "67e5504410b1426f9247bb680e5fe0c8"
  //   braced                    "{67e55044-10b1-426f-9247-bb680e5fe0c8}"
  //   URN                       "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"
  // The whole text must be the UUID: no white space or line break around it. Any version and
  // variant are read; callers that need version 4 check `version()`.
  static std::optional<Uuid> parse(std::string_view text);

  // 36 lower-case hyphenated characters.
  std::string to_string() const;

  // The version field (the high nibble of byte 6): 4 for random UUIDs.
  int version() const { return bytes_[6] >> 4; }
  bool is_nil() const { return *this == Uuid(); }
  const Bytes& bytes() const { return bytes_; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace base::uuid

template <>
struct std::hash<base::uuid::Uuid> {
  std::size_t operator()(const base::uuid::Uuid& u) const noexcept {
    std::size_t h = 0;
    for (auto b : u.bytes()) h = h * 131 + b;
    return h;
  }
};
