/*
 * Turns the account service's profile reply into plain structs and answers questions about product
 * access from them. The text entry point parses the body and hands the result to the value entry
 * point, which works down from the user to the organisations and then to the apps of each. A
 * reader that meets a missing or wrongly typed member returns its error at once and each caller
 * passes it on, so a Profile is either complete or not returned.
 */
#include "suite/profile.h"

#include "base/try.h"
#include "registry/registry.h"

namespace suite {

using base::json::Json;
using base::json::JsonError;
using base::json::JsonErrorKind;

namespace {

template <class T>
using Read = std::expected<T, JsonError>;

// An element of an array that must be an object.
Read<const Json*> object_element(const Json& element, std::string_view array) {
  if (!element.is_object())
    return std::unexpected(JsonError{JsonErrorKind::WrongType,
                                     "an element of `" + std::string(array) + "` is not an object"});
  // The pointer refers into the parsed document, so it may be used only while that document lives.
  return &element;
}

Read<User> read_user(const Json& object) {
  User user;
  user.name = TRY(base::json::get_optional_string(object, "name"));
  user.email = TRY(base::json::get_string(object, "email"));
  user.sub = TRY(base::json::get_string(object, "sub"));
  return user;
}

Read<Access> read_access(const Json& element) {
  const Json* object = TRY(object_element(element, "apps"));
  Access access;
  access.slug = TRY(base::json::get_string(*object, "slug"));
  access.access = TRY(base::json::get_string(*object, "access"));
  return access;
}

Read<Organization> read_organization(const Json& element) {
  const Json* object = TRY(object_element(element, "organizations"));
  Organization org;
  org.id = TRY(base::json::get_string(*object, "id"));
  org.name = TRY(base::json::get_string(*object, "name"));
  org.audience = TRY(base::json::get_optional_string(*object, "audience"));
  const Json* apps = TRY(base::json::get_array(*object, "apps"));
  for (const Json& entry : *apps) org.apps.push_back(TRY(read_access(entry)));
  return org;
}

}  // namespace

std::optional<std::string_view> Organization::access(std::string_view identifier) const {
  // This test comes first, so in a personal space even the account service's own row has no
  // status.
  if (personal()) return std::nullopt;
  if (identifier == registry::account().id) return "granted";
  // The companion row has no entry of its own: its main product's counts.
  std::string_view slug = identifier == registry::PRODUCTS[registry::EVENTS].id
                              ? registry::PRODUCTS[registry::CONTACTS].id
                              : identifier;
  // With an entry for the contacts product marked "granted", a question about the events product
  // is answered "granted" from that entry; an entry listed under the events product itself is not
  // looked at. The view returned points into `apps` and must not outlive it.
  for (const Access& a : apps)
    if (a.slug == slug) return a.access;
  return std::nullopt;
}

std::expected<Profile, JsonError> profile_from_json(std::string_view body) {
  auto doc = base::json::parse_strict(body);
  if (!doc) return std::unexpected(std::move(doc).error());
  // The parsed document ends with this call, which is fine because the Profile holds its own
  // strings.
  return profile_from_value(*doc);
}

std::expected<Profile, JsonError> profile_from_value(const Json& reply) {
  if (!reply.is_object())
    return std::unexpected(JsonError{JsonErrorKind::WrongType, "the profile is not an object"});
  Profile profile;
  profile.user = TRY(read_user(*TRY(base::json::get_object(reply, "user"))));
  const Json* organizations = TRY(base::json::get_array(reply, "organizations"));
  for (const Json& element : *organizations)
    profile.organizations.push_back(TRY(read_organization(element)));
  return profile;
}

}  // namespace suite
