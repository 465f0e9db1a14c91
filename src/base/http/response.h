// A complete HTTP reply: status, header fields in the order received, and the whole body.
//
//   if (reply->status == 429) auto wait = reply->headers.get("Retry-After");
//   for (auto& c : reply->set_cookies()) ...   // every Set-Cookie value, in order
//
// The body has been read whole (up to the client's cap) before the reply is given; it is the
// bytes as sent, after removal of chunked framing. No content coding is undone (the client
// asks for none). The one exception is a reply asked for with `BodyFailure::InReply` whose
// body broke: it has its status and header fields, an empty body and `body_error`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/http/error.h"
#include "base/http/headers.h"

namespace base::http {

struct Response {
  std::uint16_t status = 0;
  std::string reason;  // the reason phrase as received ("OK"), possibly empty
  Headers headers;     // never marked sensitive, but Set-Cookie is never logged
  std::string body;
  // Why the body could not be read although the header arrived whole: the connection closed
  // early (kind io), the body passed the cap (body_too_large), the time-out passed (timeout)
  // or its framing was broken (protocol). The body is then empty and counts as absent. Set
  // only in replies of `Client::send(request, BodyFailure::InReply)`.
  std::optional<TransportError> body_error;

  // Every Set-Cookie value of the reply, in the order received, unchanged.
  std::vector<std::string> set_cookies() const { return headers.get_all("Set-Cookie"); }
  bool is_success() const { return status >= 200 && status <= 299; }
  bool is_redirect() const { return status >= 300 && status <= 399; }
};

}  // namespace base::http
