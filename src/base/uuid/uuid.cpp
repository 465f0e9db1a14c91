/*
 * Makes random version-4 UUIDs and converts them to and from text. Parsing picks the form by
 * length alone, strips braces or the URN prefix, and hands the rest to parse_digits, which relies
 * on that length.
 */
#include "base/uuid/uuid.h"

#include "base/crypto/random.h"

namespace base::uuid {

namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, or the 36-character form with hyphens after the 8th, 12th, 16th and 20th
// digit.
std::optional<Uuid> parse_digits(std::string_view s, bool hyphenated) {
  Uuid::Bytes b{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // i counts bytes, two digits each, so 4, 6, 8 and 10 stand for the 8th, 12th, 16th and 20th
    // digit.
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (s[pos] != '-') return std::nullopt;
      ++pos;
    }
    int hi = nibble(s[pos]);
    int lo = nibble(s[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return Uuid(b);
}

}  // namespace

Uuid Uuid::v4() {
  Bytes b;
  crypto::fill_random(b);
  // Byte 6 keeps its low four bits and gets version 4 above them, so 0xAB becomes 0x4B; byte 8
  // keeps six bits under the variant bits 10, so 0xFF becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_digits(text, false);
    case 36: return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      if (!text.starts_with("urn:uuid:")) return std::nullopt;
      return parse_digits(text.substr(9), true);
    default: return std::nullopt;
  }
}

std::string Uuid::to_string() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[bytes_[i] >> 4]);
    out.push_back(kDigits[bytes_[i] & 0x0F]);
  }
  return out;
}

}  // namespace base::uuid
