/*
 * Maps each failure kind to a fixed code, viewing string literals that stay valid for the whole
 * program.
 */
#include "base/http/error.h"

namespace base::http {

std::string_view code(TransportErrorKind kind) {
  switch (kind) {
    case TransportErrorKind::InvalidUrl: return "invalid_url";
    case TransportErrorKind::HttpsRequired: return "https_required";
    case TransportErrorKind::InvalidRequest: return "invalid_request";
    case TransportErrorKind::Resolve: return "resolve";
    case TransportErrorKind::Connect: return "connect";
    case TransportErrorKind::Tls: return "tls";
    case TransportErrorKind::Timeout: return "timeout";
    case TransportErrorKind::Io: return "io";
    case TransportErrorKind::Protocol: return "protocol";
    case TransportErrorKind::BodyTooLarge: return "body_too_large";
    case TransportErrorKind::Cancelled: return "cancelled";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind lacks its case.
  return "io";
}

}  // namespace base::http
