/*
 * Converts the account profile to and from JSON, writing absent fields as null and giving up at
 * the first field that cannot be read.
 */
#include "auth/account.h"

#include "base/try.h"

namespace auth {

namespace {

base::json::Json optional_text(const std::optional<std::string>& value) {
  return value ? base::json::Json(*value) : base::json::Json(nullptr);
}

}  // namespace

base::json::Json AccountInfo::to_json() const {
  base::json::Json v = base::json::Json::object();
  v["name"] = optional_text(name);
  v["email"] = optional_text(email);
  v["organization"] = optional_text(organization);
  return v;
}

std::string AccountInfo::to_json_text() const { return base::json::dump_compact(to_json()); }

std::expected<AccountInfo, base::json::JsonError> AccountInfo::from_json(const base::json::Json& v) {
  if (!v.is_object())
    return std::unexpected(
        base::json::JsonError{base::json::JsonErrorKind::WrongType, "account: not an object"});
  AccountInfo account;
  // TRY returns the helper's error at once, so a partly filled account never reaches the caller.
  account.name = TRY(base::json::get_optional_string(v, "name"));
  account.email = TRY(base::json::get_optional_string(v, "email"));
  account.organization = TRY(base::json::get_optional_string(v, "organization"));
  return account;
}

std::expected<AccountInfo, base::json::JsonError> AccountInfo::from_json_text(std::string_view text) {
  // Repeated keys and trailing text have to be caught while parsing, since from_json sees only the
  // finished value.
  auto doc = TRY(base::json::parse_strict(text));
  return from_json(doc);
}

}  // namespace auth
