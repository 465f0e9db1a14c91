/*
 * Turns bytes into Base64 text and back, in a padded standard form and an unpadded URL form. Both
 * encoders run through encode, which packs three bytes into 24 bits and writes four characters;
 * both decoders run through decode_unpadded with the reverse table of their alphabet.
 * base64_decode takes the padding off first, so the shared decoder treats any '=' it meets as a
 * stray character. The tables are constants built at compile time, so calls share no changing
 * state.
 */
#include "base/crypto/base64.h"

#include <array>

namespace base::crypto {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::int8_t, 256>;

// Maps a character's byte value to its 6-bit number, or -1 outside the alphabet: in the standard
// table 'A' gives 0 and '/' gives 63.
constexpr Table reverse(const char* alphabet) {
  Table t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr Table kStandardRev = reverse(kStandard);
constexpr Table kUrlRev = reverse(kUrl);

std::string encode(std::span<const std::uint8_t> in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.push_back(alphabet[v >> 6 & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = in.size() - i;
  // One byte left: 'f' (0x66) gives v = 0x660000, so the indexes are 25 and 32, 'Z' and 'g', and
  // the padded form is "Zg==".
  if (rest == 1) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    std::uint32_t v = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8;
    out.push_back(alphabet[v >> 18 & 63]);
    out.push_back(alphabet[v >> 12 & 63]);
    out.push_back(alphabet[v >> 6 & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

// Decodes characters of the alphabet only (no padding); canonical form required.
std::optional<std::vector<std::uint8_t>> decode_unpadded(std::string_view in, const Table& rev) {
  // A last group of 2 or 3 characters holds 1 or 2 bytes; a lone character holds 6 bits, too few
  // for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(in.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : in) {
    int v = rev[static_cast<unsigned char>(ch)];
    if (v < 0) return std::nullopt;
    // The mask sheds bits already written out; at most 6 waiting bits and the 6 new ones still
    // matter.
    acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // The bits left over after the last full byte must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }
std::string base64_encode(std::string_view bytes) { return base64_encode(bytes_of(bytes)); }

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two come off: "Z===" leaves "Z=", which decode_unpadded refuses.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=')
    pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  return decode_unpadded(text.substr(0, text.size() - pad), kStandardRev);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrl, false); }
std::string base64url_encode(std::string_view bytes) { return base64url_encode(bytes_of(bytes)); }

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  return decode_unpadded(text, kUrlRev);
}

}  // namespace base::crypto
