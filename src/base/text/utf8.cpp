/*
 * Decodes, checks, counts and encodes UTF-8. decode_front does the reading: the other readers call
 * it on the front of their view and then remove the length it reports, which is at least 1, so
 * their loops end. append_utf8 does the writing, both for encode_utf8 and for the replacements in
 * to_utf8_lossy. No state is kept between calls.
 */
#include "base/text/utf8.h"

namespace base::text {

DecodedChar decode_front(std::string_view bytes) {
  auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {b0, 1, true};

  // The well-formed sequences (Unicode table 3-7): the number of continuation bytes and the
  // allowed range of the first one, which excludes overlong forms, surrogates and values
  // above U+10FFFF.
  std::size_t need;
  // The narrowed range makes an overlong form fail at its second byte: for E0 80 80, lo is A0, so
  // the first 80 is refused at i = 1 and only E0 is consumed. Each 80 is then read as ill-formed
  // by itself, three replacements in all.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }

  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= bytes.size()) return {kReplacement, i, false};
    auto b = static_cast<unsigned char>(bytes[i]);
    // The length i leaves out the refused byte, which may begin a character of its own: E2 82 78
    // gives a replacement of length 2, and the next call reads "x".
    if (b < lo || b > hi) return {kReplacement, i, false};
    // Only the first continuation byte can have a narrowed range.
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = c << 6 | (b & 0x3F);
  }
  return {c, need + 1, true};
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    auto b = static_cast<unsigned char>(bytes[0]);
    if (b < 0x80) {
      bytes.remove_prefix(1);
      continue;
    }
    DecodedChar d = decode_front(bytes);
    if (!d.valid) return false;
    bytes.remove_prefix(d.length);
  }
  return true;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  std::u32string out;
  // A byte yields at most one character, so the string does not have to grow in the loop.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    DecodedChar d = decode_front(bytes);
    if (!d.valid) return std::nullopt;
    out.push_back(d.c);
    bytes.remove_prefix(d.length);
  }
  return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    DecodedChar d = decode_front(bytes);
    out.push_back(d.c);
    bytes.remove_prefix(d.length);
  }
  return out;
}

std::string to_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // U+FFFD takes three bytes and may stand for a single one, so the result can still outgrow this
  // reserve.
  out.reserve(bytes.size() + 8);
  while (!bytes.empty()) {
    DecodedChar d = decode_front(bytes);
    if (d.valid)
      out.append(bytes.substr(0, d.length));
    else
      append_utf8(out, kReplacement);
    bytes.remove_prefix(d.length);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Must come before the size branches, so that the replacement is written by the three-byte one.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For example, U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::size_t count_chars(std::string_view bytes) {
  std::size_t n = 0;
  while (!bytes.empty()) {
    bytes.remove_prefix(decode_front(bytes).length);
    ++n;
  }
  return n;
}

}  // namespace base::text
