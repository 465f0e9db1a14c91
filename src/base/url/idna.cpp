// Domain to ASCII with ICU's UTS #46 implementation, configured as the URL Standard asks:
// non-transitional processing, CheckBidi and CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules
// and VerifyDnsLength off.
#include <unicode/uidna.h>

#include <vector>

#include "base/url/internal.h"

namespace base::url::detail {
namespace {

const UIDNA* uts46() {
  // ICU's UIDNA objects are immutable once opened and safe to share between threads.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return idna;
}

// Errors that belong to the checks the URL Standard turns off.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool needs_idna(std::string_view domain) {
  for (unsigned char c : domain)
    if (c >= 0x80) return true;
  // A label starting with "xn--" must be decoded and checked.
  for (std::size_t start = 0; start <= domain.size();) {
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) dot = domain.size();
    std::string_view label = domain.substr(start, dot - start);
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-')
      return true;
    start = dot + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  if (!needs_idna(domain)) {
    // UTS #46 maps ASCII only by lower-casing it.
    out.reserve(domain.size());
    for (char c : domain) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  } else {
    const UIDNA* idna = uts46();
    if (!idna || domain.size() > 0x7FFFFFF) return std::nullopt;
    std::vector<char> buffer(domain.size() * 4 + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                              buffer.data(), static_cast<int32_t>(buffer.size()), &info,
                                              &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer.resize(static_cast<std::size_t>(length) + 1);
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
      out.assign(buffer.data(), static_cast<std::size_t>(length));
      break;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace base::url::detail
