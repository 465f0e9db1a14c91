// application/x-www-form-urlencoded, as the WHATWG URL Standard writes and reads it.
//
//   form_urlencode({{"q", "a b&c"}, {"lang", "fr"}});  // "q=a+b%26c&lang=fr"
//   form_parse("q=a+b%26c&lang=fr");                   // {{"q", "a b&c"}, {"lang", "fr"}}
//
// The serializer keeps ASCII letters, digits and "*-._", writes a space as "+" and
// percent-encodes every other byte of the UTF-8 text (upper-case hex).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::url {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Names and values joined by "=", pairs by "&", in the order given; an empty list gives "".
// Ill-formed UTF-8 in a name or value is written as U+FFFD.
std::string form_urlencode(const FormPairs& pairs);

// One name or value with the serializer's encoding ("a b" gives "a+b").
std::string form_urlencode_component(std::string_view text);

// Splits at "&", skips empty pieces, splits each at its first "=" (a piece without "=" is a
// name with an empty value), turns "+" into a space, percent-decodes (malformed escapes stay
// as written) and replaces ill-formed UTF-8 by U+FFFD. A leading "?" is not special: pass
// the query without it.
FormPairs form_parse(std::string_view input);

// The decoded value of the first pair whose decoded name equals `name`; later pairs with the
// same name are ignored.
std::optional<std::string> form_lookup(std::string_view input, std::string_view name);

}  // namespace base::url
