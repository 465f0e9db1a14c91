#include "base/text/whitespace.h"

#include "base/text/utf8.h"

namespace base::text {

std::string_view trim_start(std::string_view text) {
  while (!text.empty()) {
    DecodedChar d = decode_front(text);
    if (!d.valid || !is_white_space(d.c)) break;
    text.remove_prefix(d.length);
  }
  return text;
}

std::string_view trim_end(std::string_view text) {
  // White space is at most 3 bytes long in UTF-8: find the start of the last character by
  // stepping back over continuation bytes, then check that it decodes to exactly the tail.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    DecodedChar d = decode_front(text.substr(start));
    if (!d.valid || d.length != text.size() - start || !is_white_space(d.c)) break;
    text.remove_suffix(d.length);
  }
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace base::text
