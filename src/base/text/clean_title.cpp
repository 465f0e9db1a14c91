/*
 * Works one decoded character at a time through decode_front, so a multi-byte sequence is kept or
 * dropped whole and the limit cannot cut one in half.
 */
#include "base/text/clean_title.h"

#include "base/text/utf8.h"

namespace base::text {

namespace {

constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string clean_title(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0;
  while (!text.empty() && kept < max_chars) {
    DecodedChar d = decode_front(text);
    if (!is_control(d.c)) {
      if (d.valid)
        out.append(text.substr(0, d.length));
      else
        append_utf8(out, kReplacement);
      // Counted only for kept characters, so dropped controls use up none of the limit.
      ++kept;
    }
    text.remove_prefix(d.length);
  }
  return out;
}

}  // namespace base::text
