// Pieces shared by the URL parser's files; not part of the public interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/text/utf8.h"
#include "base/url/percent.h"

namespace base::url::detail {

bool in_encode_set(unsigned char b, EncodeSet set);
void append_encoded_byte(std::string& out, unsigned char b, EncodeSet set);
// The UTF-8 bytes of `c`, each percent-encoded when in `set`.
void append_encoded(std::string& out, char32_t c, EncodeSet set);

// The host parser: `input` is the text between "//" (or the user info) and the port or path,
// with its percent escapes still in place. Gives the serialised host ("example.com",
// "xn--bcher-kva.de", "10.0.0.1", "[::1]", or for a non-special URL the opaque host as
// percent-encoded text), or nullopt when the host is not valid.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);

// Domain to ASCII with UTS #46 as browsers apply it (non-transitional, no hyphen or length
// checks, bidi and joiner rules checked). `domain` is UTF-8. Gives nullopt on failure and for
// an empty result.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace base::url::detail
