/*
 * Writes and reads form-encoded text. Writing repairs the UTF-8 first and then encodes byte by
 * byte. Reading splits the raw input in for_each_pair before anything is decoded, so an escaped
 * %26 or %3D stays inside its name or value. form_parse collects every pair, while form_lookup
 * stops at the first match.
 */
#include "base/url/form.h"

#include "base/url/internal.h"

namespace base::url {

std::string form_urlencode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char b : text::to_utf8_lossy(text)) {
    if (b == ' ')
      out += '+';
    else
      detail::append_encoded_byte(out, b, EncodeSet::FormUrlencoded);
  }
  return out;
}

std::string form_urlencode(const FormPairs& pairs) {
  std::string out;
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    out += form_urlencode_component(name);
    out += '=';
    out += form_urlencode_component(value);
  }
  return out;
}

namespace {

std::string decode_form_text(std::string_view text) {
  std::string plus_as_space(text);
  // Must come before percent-decoding, or a real plus sign, sent as %2B, would become a space too.
  for (char& c : plus_as_space)
    if (c == '+') c = ' ';
  // Repaired last, because escapes can produce ill-formed bytes: %FF ends as U+FFFD.
  return text::to_utf8_lossy(percent_decode(plus_as_space));
}

template <typename F>
void for_each_pair(std::string_view input, F&& f) {
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    std::string_view piece = input.substr(start, amp - start);
    // For the last piece this is size + 1, which ends the loop.
    start = amp + 1;
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    // Without "=", eq is npos and substr takes the whole piece.
    std::string_view name = piece.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    if (!f(name, value)) return;
  }
}

}  // namespace

FormPairs form_parse(std::string_view input) {
  FormPairs pairs;
  for_each_pair(input, [&](std::string_view name, std::string_view value) {
    pairs.emplace_back(decode_form_text(name), decode_form_text(value));
    return true;
  });
  return pairs;
}

std::optional<std::string> form_lookup(std::string_view input, std::string_view name) {
  std::optional<std::string> found;
  for_each_pair(input, [&](std::string_view n, std::string_view v) {
    // Names are compared decoded, so "a+b" in the input matches "a b"; returning true moves on to
    // the next pair.
    if (decode_form_text(n) != name) return true;
    found = decode_form_text(v);
    return false;
  });
  return found;
}

}  // namespace base::url
