#include "base/http/request.h"

#include <nlohmann/json.hpp>

#include "base/crypto/base64.h"
#include "base/url/form.h"

namespace base::http {

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
    case Method::Options: return "OPTIONS";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "GET";
}

Request& Request::header(std::string name, std::string value, Sensitive sensitive) {
  headers_.set(std::move(name), std::move(value), sensitive);
  return *this;
}

Request& Request::bearer(std::string_view token) {
  std::string value = "Bearer ";
  value += token;
  return header("Authorization", std::move(value), Sensitive::Yes);
}

Request& Request::basic(std::string_view user, std::string_view password) {
  std::string pair;
  pair.reserve(user.size() + 1 + password.size());
  pair += user;
  pair += ':';
  pair += password;
  return header("Authorization", "Basic " + base::crypto::base64_encode(pair), Sensitive::Yes);
}

Request& Request::json(const nlohmann::ordered_json& value) {
  // With the replace handler, dump does not throw on invalid UTF-8, as nlohmann's default handler
  // would.
  return json_text(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Request& Request::json(const nlohmann::json& value) {
  return json_text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Request& Request::json_text(std::string text) {
  return set_body(BodyKind::Json, std::move(text), "application/json");
}

Request& Request::form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  return set_body(BodyKind::Form, base::url::form_urlencode(pairs), "application/x-www-form-urlencoded");
}

Request& Request::raw(std::string bytes, std::string_view content_type) {
  return set_body(BodyKind::Raw, std::move(bytes), content_type);
}

Request& Request::raw(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                      std::string_view content_type) {
  std::string_view view;
  if (bytes) view = {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
  return set_body(BodyKind::Raw, std::move(bytes), view, content_type);
}

Request& Request::set_body(BodyKind kind, std::string bytes, std::string_view content_type) {
  auto owned = std::make_shared<const std::string>(std::move(bytes));
  const std::string_view view = *owned;
  return set_body(kind, std::move(owned), view, content_type);
}

Request& Request::set_body(BodyKind kind, std::shared_ptr<const void> owner, std::string_view bytes,
                           std::string_view content_type) {
  body_kind_ = kind;
  body_ = std::move(owner);
  body_view_ = bytes;
  if (content_type.empty())
    headers_.remove("Content-Type");
  else
    headers_.set("Content-Type", std::string(content_type));
  return *this;
}

}  // namespace base::http
