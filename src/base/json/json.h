// JSON on nlohmann-json: a strict reader, typed access that never converts silently, and
// writers that keep the key order in which members were inserted.
//
//   auto doc = base::json::parse_strict(text);          // a member given twice is an error
//   if (!doc) return fail(doc.error().message);
//   auto title = base::json::get_string(*doc, "title");             // required string
//   auto acked = base::json::get_integer<std::uint32_t>(*doc, "acked");  // width-checked
//   auto org   = base::json::get_optional_string(*doc, "organization_id"); // missing/null: none
//
// Nothing here throws.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base::json {

using Json = nlohmann::ordered_json;

enum class JsonErrorKind {
  Syntax,           // not one well-formed JSON value (trailing text, bad UTF-8, a byte order mark)
  DuplicateMember,  // an object names the same member twice
  TooDeep,          // more than kMaxDepth nested arrays and objects
  MissingMember,    // a required member is absent
  WrongType,        // a value of another JSON type (a float where an integer is wanted, ...)
  OutOfRange,       // an integer that does not fit the wanted width
};

struct JsonError {
  JsonErrorKind kind;
  std::string message;  // says what and where, e.g. "duplicate field `title`"
};

// The deepest nesting of arrays and objects that parse_strict accepts.
inline constexpr int kMaxDepth = 128;

// Reads exactly one JSON value, white space around it allowed. Refuses a member given twice
// in any object at any depth, invalid UTF-8, lone surrogate escapes, a byte order mark and
// anything after the value. Object members keep their order. Integers are kept as integers
// (int64 for negatives, uint64 otherwise); numbers with a fraction or exponent, or too large
// for 64 bits, are kept as floating point.
std::expected<Json, JsonError> parse_strict(std::string_view text);

// ---- Typed values. Integers are never taken from floating-point values (not even 1.0).

std::expected<std::string, JsonError> as_string(const Json& v);
std::expected<bool, JsonError> as_bool(const Json& v);
std::expected<std::int64_t, JsonError> as_int64(const Json& v);
std::expected<std::uint64_t, JsonError> as_uint64(const Json& v);
// Integers and floating-point numbers alike.
std::expected<double, JsonError> as_double(const Json& v);

// An integer of exactly the type T, range-checked.
template <std::integral T>
requires(!std::same_as<T, bool>) std::expected<T, JsonError> as_integer(const Json& v) {
  if constexpr (std::is_signed_v<T>) {
    auto i = as_int64(v);
    if (!i) return std::unexpected(std::move(i).error());
    if (*i < std::numeric_limits<T>::min() || *i > std::numeric_limits<T>::max())
      return std::unexpected(
          JsonError{JsonErrorKind::OutOfRange, "integer out of range: " + std::to_string(*i)});
    return static_cast<T>(*i);
  } else {
    auto u = as_uint64(v);
    if (!u) return std::unexpected(std::move(u).error());
    if (*u > std::numeric_limits<T>::max())
      return std::unexpected(
          JsonError{JsonErrorKind::OutOfRange, "integer out of range: " + std::to_string(*u)});
    return static_cast<T>(*u);
  }
}

// ---- Members of an object. `object` that is not an object counts as having no members
// for the find functions and is a wrong_type error for the others. Errors name the member.

// The member, or nullptr when absent.
const Json* find_member(const Json& object, std::string_view key);
// The member (null included), or missing_member.
std::expected<const Json*, JsonError> require_member(const Json& object, std::string_view key);

std::expected<std::string, JsonError> get_string(const Json& object, std::string_view key);
std::expected<bool, JsonError> get_bool(const Json& object, std::string_view key);
std::expected<std::int64_t, JsonError> get_int64(const Json& object, std::string_view key);
std::expected<std::uint64_t, JsonError> get_uint64(const Json& object, std::string_view key);
std::expected<double, JsonError> get_double(const Json& object, std::string_view key);
// The member, which must be an object / an array.
std::expected<const Json*, JsonError> get_object(const Json& object, std::string_view key);
std::expected<const Json*, JsonError> get_array(const Json& object, std::string_view key);

// Missing and null both give nullopt; any other value must have the type.
std::expected<std::optional<std::string>, JsonError> get_optional_string(const Json& object,
                                                                         std::string_view key);
std::expected<std::optional<bool>, JsonError> get_optional_bool(const Json& object,
                                                                std::string_view key);
std::expected<std::optional<std::int64_t>, JsonError> get_optional_int64(const Json& object,
                                                                         std::string_view key);
std::expected<std::optional<std::uint64_t>, JsonError> get_optional_uint64(const Json& object,
                                                                           std::string_view key);
std::expected<const Json*, JsonError> get_optional_object(const Json& object,
                                                          std::string_view key);  // nullptr: none

template <std::integral T>
requires(!std::same_as<T, bool>) std::expected<T, JsonError> get_integer(const Json& object,
                                                                         std::string_view key) {
  auto m = require_member(object, key);
  if (!m) return std::unexpected(std::move(m).error());
  auto v = as_integer<T>(**m);
  if (!v)
    return std::unexpected(
        JsonError{v.error().kind, "field `" + std::string(key) + "`: " + v.error().message});
  return v;
}

template <std::integral T>
requires(!std::same_as<T, bool>) std::expected<std::optional<T>, JsonError> get_optional_integer(
    const Json& object, std::string_view key) {
  const Json* m = find_member(object, key);
  if (m == nullptr || m->is_null()) return std::optional<T>{};
  auto v = as_integer<T>(*m);
  if (!v)
    return std::unexpected(
        JsonError{v.error().kind, "field `" + std::string(key) + "`: " + v.error().message});
  return std::optional<T>{*v};
}

// ---- Writers. Members in insertion order, strings as UTF-8 with only the escapes JSON
// requires (quote, backslash, control characters); ill-formed UTF-8 in a string is written
// as U+FFFD.

// No white space at all: {"a":1,"b":[true,null]}
std::string dump_compact(const Json& v);
// Two spaces per level, ": " between key and value, "[]" and "{}" when empty, no final line
// break.
std::string dump_pretty(const Json& v);

}  // namespace base::json
