// Base64 (RFC 4648 section 4, padded) and base64url (section 5, without padding).
//
// Both decoders are strict: they accept exactly the texts their encoder can produce (no white
// space, no stray characters, the right padding, zero bits after the last full byte) and give
// nullopt for anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base::crypto {

// Standard alphabet ("+", "/"), padded with "=" to a multiple of 4 characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_"), never padded: ceil(4n/3) characters for n bytes.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
// Refuses "=" and any character outside the alphabet, a length of 4k+1, and non-zero
// trailing bits.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace base::crypto
