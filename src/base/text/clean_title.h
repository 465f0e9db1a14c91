// Cleaning of short texts shown to people (recording titles, profile strings, menu lines).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base::text {

// Drops every control character of Unicode category Cc (U+0000..U+001F, U+007F..U+009F) and
// keeps at most `max_chars` of the other characters, counted as characters (not bytes). It
// does not trim. Ill-formed UTF-8 in `text` is read as U+FFFD.
std::string clean_title(std::string_view text, std::size_t max_chars);

}  // namespace base::text
