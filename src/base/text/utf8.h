// UTF-8 decoding, encoding and counting.
//
// "Characters" are Unicode scalar values (code points other than surrogates). Well-formed
// UTF-8 is that of RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base::text {

inline constexpr char32_t kReplacement = U'\uFFFD';

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The characters of `bytes`, or nullopt at the first ill-formed sequence.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// The characters of `bytes`, each maximal ill-formed subpart replaced by U+FFFD (the
// practice that Unicode and the WHATWG Encoding standard recommend: "\xE2\x82" gives one
// U+FFFD, "\xC0\xAF" two).
std::u32string decode_utf8_lossy(std::string_view bytes);

// `bytes` with the same replacement, as UTF-8 again; unchanged when already well-formed.
std::string to_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view chars);

// The number of characters in `bytes`, each ill-formed subpart counting as one (as U+FFFD).
std::size_t count_chars(std::string_view bytes);

// One step of decoding: the character at the front of `bytes` and the number of bytes it
// takes, or U+FFFD and the length of the maximal ill-formed subpart (at least 1). `valid`
// tells the two apart. `bytes` must not be empty.
struct DecodedChar {
  char32_t c;
  std::size_t length;
  bool valid;
};
DecodedChar decode_front(std::string_view bytes);

}  // namespace base::text
