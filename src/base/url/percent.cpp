/*
 * Turns bytes into "%XX" escapes and back. Every encoder ends in one byte-level step that asks
 * in_encode_set whether to escape; append_encoded first spreads a code point over its UTF-8 bytes,
 * while percent_encode takes its bytes as given. The decoder works independently of the encode
 * sets.
 */
#include "base/url/percent.h"

#include "base/url/internal.h"

namespace base::url {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace detail {

bool in_encode_set(unsigned char b, EncodeSet set) {
  if (b < 0x20 || b > 0x7E) return true;
  // Each set adds its own characters to the set before it.
  switch (set) {
    case EncodeSet::FormUrlencoded:
      // The larger sets fall through to the smaller ones, so the order of these cases matters.
      if (b == '!' || b == '\'' || b == '(' || b == ')' || b == '~') return true;
      [[fallthrough]];
    case EncodeSet::Component:
      if (b == '$' || b == '%' || b == '&' || b == '+' || b == ',') return true;
      [[fallthrough]];
    case EncodeSet::Userinfo:
      // The range from "[" to "^" also covers the backslash and "]".
      if (b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|')
        return true;
      [[fallthrough]];
    case EncodeSet::Path:
      if (b == '?' || b == '`' || b == '{' || b == '}') return true;
      [[fallthrough]];
    case EncodeSet::Query: return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case EncodeSet::SpecialQuery:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
    // Stands apart from the chain, since it has "`" but not "#".
    case EncodeSet::Fragment: return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::C0Control: return false;
  }
  return false;
}

void append_encoded_byte(std::string& out, unsigned char b, EncodeSet set) {
  if (in_encode_set(b, set)) {
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  } else {
    out += static_cast<char>(b);
  }
}

void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (c < 0x80) {
    append_encoded_byte(out, static_cast<unsigned char>(c), set);
    return;
  }
  // U+00E9 becomes the bytes C3 A9 and so "%C3%A9".
  std::string bytes;
  text::append_utf8(bytes, c);
  for (unsigned char b : bytes) append_encoded_byte(out, b, set);
}

}  // namespace detail

std::string percent_encode(std::string_view bytes, EncodeSet set) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) detail::append_encoded_byte(out, b, set);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A broken escape gives up only its "%", so a good one right after it still counts: "%4%41"
    // gives "%4A". Output is not scanned again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace base::url
