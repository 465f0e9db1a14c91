// An HTTP request ready to be sent, and copied to be sent again.
//
//   auto req = Request::post("https://account.example/api/auth/oauth2/token");
//   req.form({{"grant_type", "refresh_token"}, {"refresh_token", token}});
//   req.set_timeout(std::chrono::seconds(4));
//   auto copy = req;                      // cheap: the body bytes are shared, never mutated
//   copy.bearer(access_token);            // Authorization, marked sensitive
//   auto reply = co_await client.send(std::move(copy));
//
// A request is a plain value: copies are independent (changing the body of one replaces its
// own body only). The address is kept as text and parsed by the client at send time, so a bad
// address is a `TransportError` of kind invalid_url, never a failure here.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/http/headers.h"

namespace base::http {

enum class Method { Get, Head, Post, Put, Patch, Delete, Options };

// "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS".
std::string_view method_name(Method method);

enum class BodyKind {
  Empty,  // no body (a POST or PUT without body is sent with Content-Length: 0)
  Json,   // JSON text, Content-Type "application/json"
  Form,   // application/x-www-form-urlencoded pairs
  Raw,    // bytes with the content type given
};

class Request {
 public:
  Request(Method method, std::string url) : method_(method), url_(std::move(url)) {}

  static Request get(std::string url) { return {Method::Get, std::move(url)}; }
  static Request post(std::string url) { return {Method::Post, std::move(url)}; }
  static Request put(std::string url) { return {Method::Put, std::move(url)}; }

  Method method() const { return method_; }
  // The absolute address as given ("https://host/path?query"); a fragment is never sent.
  const std::string& url() const { return url_; }
  void set_url(std::string url) { url_ = std::move(url); }

  // ---- Header fields, sent after the client's user agent and default headers. A field set
  // here replaces a client default of the same name. Host, Content-Length and
  // Transfer-Encoding are the client's own: set here, they are not sent.
  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  Request& header(std::string name, std::string value, Sensitive sensitive = Sensitive::No);
  // Authorization "Bearer <token>", marked sensitive.
  Request& bearer(std::string_view token);
  // Authorization "Basic <base64(user:password)>", marked sensitive.
  Request& basic(std::string_view user, std::string_view password);

  // ---- Bodies. Each replaces the body and sets Content-Type (a plain, not sensitive field).
  // The value written compactly, in its own key order; invalid UTF-8 becomes U+FFFD.
  Request& json(const nlohmann::ordered_json& value);
  Request& json(const nlohmann::json& value);
  // JSON already serialised.
  Request& json_text(std::string text);
  // The pairs form-urlencoded in the given order (WHATWG serializer); no pairs, empty body.
  Request& form(const std::vector<std::pair<std::string, std::string>>& pairs);
  // Bytes as they are, with this Content-Type (none when empty).
  Request& raw(std::string bytes, std::string_view content_type);
  // The same, sent from these bytes as they are: shared, never copied.
  Request& raw(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::string_view content_type);

  BodyKind body_kind() const { return body_kind_; }
  std::string_view body() const { return body_view_; }

  // ---- Time-outs. This request's total time-out (connect, send and read of the whole reply),
  // in place of the client's; the connect time-out never exceeds it.
  Request& set_timeout(std::chrono::milliseconds timeout) {
    timeout_ = timeout;
    return *this;
  }
  const std::optional<std::chrono::milliseconds>& timeout() const { return timeout_; }

 private:
  Request& set_body(BodyKind kind, std::string bytes, std::string_view content_type);
  Request& set_body(BodyKind kind, std::shared_ptr<const void> owner, std::string_view bytes,
                    std::string_view content_type);

  Method method_;
  std::string url_;
  Headers headers_;
  BodyKind body_kind_ = BodyKind::Empty;
  // The body's bytes and what keeps them: shared between copies, replaced, never changed.
  std::shared_ptr<const void> body_;
  std::string_view body_view_;
  std::optional<std::chrono::milliseconds> timeout_;
};

}  // namespace base::http
