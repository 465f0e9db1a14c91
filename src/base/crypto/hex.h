// Lower-case hexadecimal text of bytes, and its strict reading.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base::crypto {

// Two lower-case hex digits per byte ("00ff1a").
std::string hex_lower(std::span<const std::uint8_t> bytes);

// Reads hex text of even length, either case; nullopt on any other character or an odd length.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// True when `text` is exactly `length` characters of lower-case hex ("0"-"9", "a"-"f").
bool is_hex_lower(std::string_view text, std::size_t length);

}  // namespace base::crypto
