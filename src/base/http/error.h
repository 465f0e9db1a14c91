// Transport failures of the HTTP client, as values.
//
//   auto reply = co_await client.send(request);
//   if (!reply) log->warn("échec : {} ({})", reply.error().text, reply.error().code());
//
// A `TransportError` means that no complete reply was obtained: the address was refused, the
// peer could not be reached or authenticated, a time-out passed, or the reply broke off or was
// too large. A reply with any status, 4xx and 5xx included, is not a transport failure. The
// text is French, for display; it names neither the request's address nor any header value.
#pragma once

#include <string>
#include <string_view>

namespace base::http {

enum class TransportErrorKind {
  InvalidUrl,      // the address cannot be parsed, has no host, or its scheme is not http(s)
  HttpsRequired,   // the client is https-only and the address is not https
  InvalidRequest,  // a header name or value cannot be written (a line break, a control byte)
  Resolve,         // the host name could not be resolved
  Connect,         // no TCP connection could be made
  Tls,             // the TLS handshake failed: untrusted chain, wrong host name, protocol error
  Timeout,         // the connect time-out or the total time-out of the exchange passed
  Io,              // the connection failed or was closed before the reply was complete
  Protocol,        // the reply is not well-formed HTTP/1.1 (or its header is too large)
  BodyTooLarge,    // the reply's body exceeds the client's cap
  Cancelled,       // the awaiting coroutine was cancelled
};

// The snake_case code of a kind ("invalid_url", "timeout", ...).
std::string_view code(TransportErrorKind kind);

struct TransportError {
  TransportErrorKind kind;
  std::string text;  // e.g. "échec TLS : certificat non fiable (unable to get local issuer certificate)"

  std::string_view code() const { return http::code(kind); }
};

}  // namespace base::http
