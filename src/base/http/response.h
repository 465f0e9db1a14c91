// A complete HTTP reply: status, header fields in the order received, and the whole body.
//
//   if (reply->status == 429) auto wait = reply->headers.get("Retry-After");
//   for (auto& c : reply->set_cookies()) ...   // every Set-Cookie value, in order
//
// The body has always been read whole (up to the client's cap) before the reply is given;
// it is the bytes as sent, after removal of chunked framing. No content coding is undone
// (the client asks for none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/http/headers.h"

namespace base::http {

struct Response {
  std::uint16_t status = 0;
  std::string reason;  // the reason phrase as received ("OK"), possibly empty
  Headers headers;     // never marked sensitive, but Set-Cookie is never logged
  std::string body;

  // Every Set-Cookie value of the reply, in the order received, unchanged.
  std::vector<std::string> set_cookies() const { return headers.get_all("Set-Cookie"); }
  bool is_success() const { return status >= 200 && status <= 299; }
  bool is_redirect() const { return status >= 300 && status <= 399; }
};

}  // namespace base::http
