#include "base/http/error.h"

namespace base::http {

std::string_view code(TransportErrorKind kind) {
  switch (kind) {
    case TransportErrorKind::invalid_url: return "invalid_url";
    case TransportErrorKind::https_required: return "https_required";
    case TransportErrorKind::invalid_request: return "invalid_request";
    case TransportErrorKind::resolve: return "resolve";
    case TransportErrorKind::connect: return "connect";
    case TransportErrorKind::tls: return "tls";
    case TransportErrorKind::timeout: return "timeout";
    case TransportErrorKind::io: return "io";
    case TransportErrorKind::protocol: return "protocol";
    case TransportErrorKind::body_too_large: return "body_too_large";
    case TransportErrorKind::cancelled: return "cancelled";
  }
  return "io";
}

}  // namespace base::http
