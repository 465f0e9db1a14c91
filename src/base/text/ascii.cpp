/*
 * Compares two strings byte by byte, folding both sides and stopping at the first mismatch.
 */
#include "base/text/ascii.h"

namespace base::text {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Equal sizes keep b[i] in bounds in the loop.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace base::text
