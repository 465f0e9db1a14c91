// The host parser: IPv6 and IPv4 addresses (with the old number forms that browsers still
// accept: "0x7f.1", "017700000001", "2130706433"), domains through IDNA, opaque hosts of
// non-special URLs.
#include <array>
#include <cstdint>
#include <vector>

#include "base/url/internal.h"

namespace base::url::detail {
namespace {

// "%" is not in this list, so an opaque host may keep its percent escapes as written.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Applied after percent-decoding and IDNA, so "a%2Fb" has become "a/b" by then and is refused for
// its slash.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_hex_digit(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Has no error value: callers must check is_hex_digit first.
unsigned hex_digit_value(char32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Values above this are all the same to the IPv4 parser: too large for any part.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;

// One part of an IPv4 address: decimal, octal with a leading "0", hexadecimal with "0x".
// An empty part fails; "0x" alone is 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // A lone "0" is too short for either prefix and stays decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_hex_digit(static_cast<unsigned char>(c))) {
      digit = hex_digit_value(static_cast<unsigned char>(c));
    } else {
      return std::nullopt;
    }
    // Refuses "08", whose digit 8 passes the test for decimal digits but does not exist in radix
    // 8.
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Capping at each digit keeps the next multiplication far from 64-bit overflow, however long
    // the input. The cap of 2^40 is still above the largest limit in parse_ipv4, 2^32, so a capped
    // part fails there.
    if (value > kNumberCap) value = kNumberCap;
  }
  return value;
}

// Gives at least one part, even for empty input, so callers may use back() at once. "a..b" gives
// "a", "" and "b". The parts are views into `s` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// True when the last label (ignoring one trailing dot) is a number, so that the whole host
// must be an IPv4 address.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough, even when they are no valid number: "a.09" counts as an address here,
  // and parse_ipv4 then fails it instead of letting it pass as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

// The last part fills all the bytes that the earlier parts leave. "127.1" gives the parts 127 and
// 1, so the result is (127 << 24) + 1 = 2130706433, which is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    // An empty part inside the address, as in "1..2", fails here.
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With n parts the last one has 5 - n bytes: it must be below 2^32 when alone and below 256 when
  // it is the fourth.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Fills the eight pieces from left to right, noting where "::" stood, and moves the pieces after
// it to the end once the input is used up. The input comes without its brackets.
std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
  // Starts as zeros, which the pieces covered by "::" and the IPv4 arithmetic below both rely on.
  Ipv6 address{};
  int piece_index = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0xFFFFFFFF; };
  constexpr char32_t kEof = 0xFFFFFFFF;
  auto is_digit = [](char32_t c) { return c >= '0' && c <= '9'; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" takes up one piece itself, so `compress` is the index of the piece after it.
    compress = ++piece_index;
  }
  while (at(p) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the length of each gap unknown.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex_digit(at(p))) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal were the first decimal part of an embedded IPv4
      // address, so go back and read them again.
      p -= length;
      // The IPv4 address needs two pieces, so it can start at piece 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          unsigned number = at(p) - '0';
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one piece: "192.168" gives 192 * 0x100 + 168 = 0xC0A8. The index
        // therefore moves on after the second and fourth parts.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end has no piece after it.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // For "1::2" the pieces start as 1, 0, 2 with `compress` 2 and piece_index 3. One swap moves
    // the 2 from index 2 to index 7 and leaves zeros between.
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Starting from 1 and comparing strictly leaves a lone zero written as "0" and lets the
    // earlier of two equal runs win.
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kLowerHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece one ":" has already been written, so only a run at the very start
      // needs both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (piece >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is written even when zero: 0x00A0 gives "a0"
      // and 0 gives "0".
      if (digit || started || shift == 0) {
        out += kLowerHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  // Brackets are handled before the opaque case, so non-special URLs get parsed IPv6 addresses
  // too.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) {
    std::string out;
    for (char32_t c : input) {
      if (is_forbidden_host_code_point(c)) return std::nullopt;
      append_encoded(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  // An empty host fails only here; an opaque one has already returned as an empty string.
  if (input.empty()) return std::nullopt;
  // Escapes are decoded before IDNA, so that escaped and plain spellings of a domain give the same
  // host.
  std::string domain = text::to_utf8_lossy(percent_decode(text::encode_utf8(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii)
    if (c >= 0x80 || is_forbidden_domain_code_point(c)) return std::nullopt;
  // This looks at the ASCII result, so digits that IDNA mapped from other forms are also read as
  // an address.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace base::url::detail
