// The profile of the signed-in recorder account: what the UI shows and `account.json` keeps.
//
//   auto text = account.to_json_text();                 // {"name":"Ana","email":null,...}
//   auto back = auth::AccountInfo::from_json_text(text);
//
// The JSON form always has the three keys "name", "email", "organization", in that order, with
// null for an absent value. Reading is lenient about missing keys and strict about the rest.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace auth {

struct AccountInfo {
  std::optional<std::string> name = {};
  std::optional<std::string> email = {};
  std::optional<std::string> organization = {};  // the organisation's name

  // The object {"name", "email", "organization"}, strings or null, in that order.
  base::json::Json to_json() const;
  // The same, compact, without any white space.
  std::string to_json_text() const;

  // An object whose three keys may each be missing or null (both: absent); other keys are
  // ignored. Not an object, a key given twice anywhere, or one of the three holding anything
  // but a string or null: the whole document is refused.
  static std::expected<AccountInfo, base::json::JsonError> from_json(const base::json::Json& v);
  static std::expected<AccountInfo, base::json::JsonError> from_json_text(std::string_view text);

  friend bool operator==(const AccountInfo&, const AccountInfo&) = default;
};

}  // namespace auth
