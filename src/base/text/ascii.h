// ASCII-only case folding, for protocol tokens (header names, cookie attributes, file
// extensions) whose comparison must not depend on the locale or on Unicode rules.
#pragma once

#include <string_view>

namespace base::text {

// True when `a` and `b` are equal once A–Z are read as a–z; every other byte must match.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace base::text
