// The signed-in suite account as the account service describes it: the user, the
// organisations in the service's order and each organisation's access to the products, read
// strictly from the profile reply.
//
//   auto profile = suite::profile_from_json(body);     // refuses a member given twice
//   if (!profile) return "invalid_request";
//   auto a = profile->organizations[0].access("lorvek");   // "granted", "not_assigned", ... or none
//
// Nothing is trimmed or normalised; members that are not listed here are ignored.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace suite {

struct User {
  std::optional<std::string> name;  // absent or null: none
  std::string email;
  std::string sub;  // the account subject

  friend bool operator==(const User&, const User&) = default;
};

// One product's access status in an organisation.
struct Access {
  std::string slug;    // a product identifier
  std::string access;  // "granted", "not_assigned" or any other status

  friend bool operator==(const Access&, const Access&) = default;
};

// The audience that marks an organisation as a personal space.
inline constexpr std::string_view PERSONAL_AUDIENCE = "individual";

struct Organization {
  std::string id;
  std::string name;
  std::optional<std::string> audience;  // absent or null: none
  std::vector<Access> apps;             // the service's order

  // A personal space (audience "individual").
  bool personal() const { return audience == PERSONAL_AUDIENCE; }

  // The organisation's access status for a product: none in a personal space; "granted" for
  // the account service's own row; the companion row takes its main product's entry; else the
  // first entry of that slug, or none.
  std::optional<std::string_view> access(std::string_view identifier) const;

  friend bool operator==(const Organization&, const Organization&) = default;
};

struct Profile {
  User user;
  std::vector<Organization> organizations;  // the service's order

  friend bool operator==(const Profile&, const Profile&) = default;
};

// The profile from the reply's text: parsed strictly (a member given twice anywhere is
// refused), then read as below.
std::expected<Profile, base::json::JsonError> profile_from_json(std::string_view body);
// The profile from a reply already parsed strictly. A missing required member or a value of
// another JSON type refuses the whole reply.
std::expected<Profile, base::json::JsonError> profile_from_value(const base::json::Json& reply);

}  // namespace suite
