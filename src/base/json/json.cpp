/*
 * Parses JSON text strictly and reads typed values out of the result. parse_strict drives
 * nlohmann's SAX parser with a StrictBuilder, which builds the tree and stops at the first error.
 * The as_ functions check and convert one value; the get_ functions find a member, convert it with
 * the matching as_ function and put the field name in front of a conversion error. Failures are
 * returned as JsonError values. The object and array getters return pointers into the caller's
 * document, so that document must outlive them and stay unchanged meanwhile.
 */
#include "base/json/json.h"

#include <unordered_set>
#include <utility>
#include <vector>

namespace base::json {

namespace {

JsonError error(JsonErrorKind kind, std::string message) { return JsonError{kind, std::move(message)}; }

// Builds the document while checking what nlohmann's own DOM parser lets through: the same
// member twice in one object, and the nesting depth.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // In these callbacks, true tells the parser to go on and false makes it stop.
  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  // The parser hands over its string by mutable reference, so the text can be moved out instead of
  // copied.
  bool string(string_t& v) { return put(Json(std::move(v))); }
  // The SAX interface demands this callback, though JSON text has no binary values.
  bool binary(binary_t&) {
    fail(error(JsonErrorKind::Syntax, "binary values are not JSON"));
    return false;
  }

  // The size argument is a hint used by binary formats; for text it is unknown, so it is ignored.
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Refuses a repeated name before its value is read. Small objects are searched directly; from
  // kLinearLimit members on, a hash set is used, so that checking a large object does not take
  // quadratic time.
  bool key(string_t& k) {
    Frame& top = stack_.back();
    const auto& members = *top.value->get_ptr<const Json::object_t*>();
    bool seen;
    if (members.size() < kLinearLimit) {
      seen = top.value->contains(k);
    } else {
      // An empty set means the limit has just been reached. At the 33rd name the 32 existing ones
      // are copied in, and from then on each new name is added by the insert below, which fails on
      // a duplicate.
      if (top.keys.empty())
        for (const auto& [name, _] : members) top.keys.insert(name);
      seen = !top.keys.insert(k).second;
    }
    if (seen) {
      fail(error(JsonErrorKind::DuplicateMember, "duplicate field `" + k + "`"));
      return false;
    }
    // Held until the value arrives, when place() uses it up. An object nested as the value is
    // placed before its own first key comes, so the inner key cannot overwrite a name still
    // needed.
    pending_key_ = std::move(k);
    return true;
  }

  // Receives the parser's own errors. Testing for the common start "[json.exception." strips the
  // prefix from other exception kinds as well as parse errors.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the "[json.exception.parse_error.101] " prefix.
    if (auto p = what.find("] "); what.starts_with("[json.exception.") && p != std::string::npos)
      what.erase(0, p + 2);
    fail(error(JsonErrorKind::Syntax, std::move(what)));
    return false;
  }

  // Gives a mutable reference so that parse_strict can both store an error and move it out.
  std::optional<JsonError>& failure() { return error_; }
  Json take() { return std::move(root_); }

 private:
  static constexpr std::size_t kLinearLimit = 32;

  // One open container. The last frame on the stack is the innermost, the one that receives the
  // next value.
  struct Frame {
    // Stays valid while the frame is open: only the innermost container grows, and the containers
    // that hold the open ones do not change until those are closed.
    Json* value;
    std::unordered_set<std::string> keys;  // filled only for large objects
  };

  void fail(JsonError e) {
    // The first error is kept, as it is the cause of the stop.
    if (!error_) error_ = std::move(e);
  }

  // Places a value at the current position and gives its address.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // key() has already refused duplicates, so the name is new and emplace inserts the value.
    auto [it, inserted] =
        parent.get_ptr<Json::object_t*>()->emplace(std::move(pending_key_), std::move(v));
    return &it->second;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    // Tested before the container is placed, so at most kMaxDepth containers are open at once.
    // Plain values inside the deepest one are still accepted.
    if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      fail(error(JsonErrorKind::TooDeep, "nesting deeper than " + std::to_string(kMaxDepth)));
      return false;
    }
    Json* p = place(std::move(container));
    // The frame points at the value inside the tree, not at the moved-from argument, so members
    // land directly in the final document.
    stack_.push_back(Frame{p, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Frame> stack_;
  std::string pending_key_;
  std::optional<JsonError> error_;
};

// Numbers are shown with their value, but other types only by name, so the contents of a string do
// not end up in the error message.
std::string type_of(const Json& v) {
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_number_unsigned() || v.is_number_integer()) return "integer `" + v.dump() + "`";
  return v.type_name();
}

JsonError wrong_type(const Json& v, const char* expected) {
  return error(JsonErrorKind::WrongType, "invalid type: " + type_of(v) + ", expected " + expected);
}

// Changes only the message and keeps the kind. A string under "age" read as an integer gives
// "field `age`: invalid type: string, expected an integer".
template <class T>
std::expected<T, JsonError> in_field(std::string_view key, std::expected<T, JsonError> r) {
  if (!r) r.error().message = "field `" + std::string(key) + "`: " + r.error().message;
  return r;
}

template <class T, class F>
std::expected<T, JsonError> required_member(const Json& object, std::string_view key, F&& convert) {
  auto m = require_member(object, key);
  // Passed on without a prefix, because a missing-field message already names the key.
  if (!m) return std::unexpected(std::move(m).error());
  return in_field<T>(key, convert(**m));
}

template <class T, class F>
std::expected<std::optional<T>, JsonError> optional_member(const Json& object, std::string_view key,
                                                           F&& convert) {
  // find_member also gives null when `object` is not an object, so that case yields an empty
  // optional here, while required_member reports a wrong type. A present member of the wrong type
  // is still an error.
  const Json* m = find_member(object, key);
  if (m == nullptr || m->is_null()) return std::optional<T>{};
  auto v = in_field<T>(key, convert(*m));
  if (!v) return std::unexpected(std::move(v).error());
  return std::optional<T>{std::move(*v)};
}

}  // namespace

std::expected<Json, JsonError> parse_strict(std::string_view text) {
  // Refused here because nlohmann's parser skips a leading UTF-8 byte order mark by itself.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(error(JsonErrorKind::Syntax, "byte order mark before the value"));
  StrictBuilder builder;
  bool ok = false;
  try {
    // Strict makes any text after the value an error, so "1 2" is refused.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    // Turns an exception thrown during the parse into an error value, in place of one the builder
    // may already hold.
    builder.failure() = error(JsonErrorKind::Syntax, e.what());
  }
  // Looked at before `ok`, since the builder's error says what went wrong; the general message
  // below serves only when there is none.
  if (auto& f = builder.failure()) return std::unexpected(std::move(*f));
  if (!ok) return std::unexpected(error(JsonErrorKind::Syntax, "invalid JSON"));
  return builder.take();
}

std::expected<std::string, JsonError> as_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(wrong_type(v, "a string"));
  return v.get_ref<const std::string&>();
}

std::expected<bool, JsonError> as_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(wrong_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::int64_t, JsonError> as_int64(const Json& v) {
  // Tested first because is_number_integer is true for unsigned values too. The parser stores 5 as
  // unsigned and -5 as signed, so both branches are needed.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // 9223372036854775807 passes; 9223372036854775808 is out of range instead of wrapping to a
    // negative number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(error(JsonErrorKind::OutOfRange, "integer out of range: " + v.dump()));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // Floating point values end here even when whole: 1.0 is not taken as 1.
  return std::unexpected(wrong_type(v, "an integer"));
}

std::expected<std::uint64_t, JsonError> as_uint64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Only signed storage gets this far. A negative number is an integer of the wrong size, so it is
  // reported as OutOfRange, not WrongType.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0)
      return std::unexpected(error(JsonErrorKind::OutOfRange, "integer out of range: " + v.dump()));
    return static_cast<std::uint64_t>(i);
  }
  return std::unexpected(wrong_type(v, "a non-negative integer"));
}

// Integers are accepted as well, but beyond 2^53 they may be rounded: 9007199254740993 becomes
// 9007199254740992.
std::expected<double, JsonError> as_double(const Json& v) {
  if (v.is_number_float()) return v.get<double>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
  return std::unexpected(wrong_type(v, "a number"));
}

// Scans the members one after another, so the cost grows with the size of the object. The pointer
// returned leads into `object`; null stands both for a missing member and for a value that is no
// object.
const Json* find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto& members = *object.get_ptr<const Json::object_t*>();
  for (const auto& [name, value] : members)
    if (name == key) return &value;
  return nullptr;
}

std::expected<const Json*, JsonError> require_member(const Json& object, std::string_view key) {
  // Checked separately because find_member's null cannot tell a wrong type from a missing field.
  if (!object.is_object()) return std::unexpected(wrong_type(object, "an object"));
  if (const Json* m = find_member(object, key)) return m;
  return std::unexpected(
      error(JsonErrorKind::MissingMember, "missing field `" + std::string(key) + "`"));
}

std::expected<std::string, JsonError> get_string(const Json& o, std::string_view key) {
  return required_member<std::string>(o, key, as_string);
}
std::expected<bool, JsonError> get_bool(const Json& o, std::string_view key) {
  return required_member<bool>(o, key, as_bool);
}
std::expected<std::int64_t, JsonError> get_int64(const Json& o, std::string_view key) {
  return required_member<std::int64_t>(o, key, as_int64);
}
std::expected<std::uint64_t, JsonError> get_uint64(const Json& o, std::string_view key) {
  return required_member<std::uint64_t>(o, key, as_uint64);
}
std::expected<double, JsonError> get_double(const Json& o, std::string_view key) {
  return required_member<double>(o, key, as_double);
}

namespace {
// These two give the address of the value instead of a copy, which lets the container getters
// share required_member and optional_member with the scalar ones.
std::expected<const Json*, JsonError> as_object_ptr(const Json& v) {
  if (!v.is_object()) return std::unexpected(wrong_type(v, "an object"));
  return &v;
}
std::expected<const Json*, JsonError> as_array_ptr(const Json& v) {
  if (!v.is_array()) return std::unexpected(wrong_type(v, "an array"));
  return &v;
}
}  // namespace

// The result points into `o`, so a temporary document must not be passed if the pointer is kept.
std::expected<const Json*, JsonError> get_object(const Json& o, std::string_view key) {
  return required_member<const Json*>(o, key, as_object_ptr);
}
std::expected<const Json*, JsonError> get_array(const Json& o, std::string_view key) {
  return required_member<const Json*>(o, key, as_array_ptr);
}

std::expected<std::optional<std::string>, JsonError> get_optional_string(const Json& o,
                                                                         std::string_view key) {
  return optional_member<std::string>(o, key, as_string);
}
std::expected<std::optional<bool>, JsonError> get_optional_bool(const Json& o, std::string_view key) {
  return optional_member<bool>(o, key, as_bool);
}
std::expected<std::optional<std::int64_t>, JsonError> get_optional_int64(const Json& o,
                                                                         std::string_view key) {
  return optional_member<std::int64_t>(o, key, as_int64);
}
std::expected<std::optional<std::uint64_t>, JsonError> get_optional_uint64(const Json& o,
                                                                           std::string_view key) {
  return optional_member<std::uint64_t>(o, key, as_uint64);
}
// Flattens the optional pointer: a missing or null member becomes a null pointer, which is a
// success and must be tested by the caller apart from the error. A member that is found never
// gives null.
std::expected<const Json*, JsonError> get_optional_object(const Json& o, std::string_view key) {
  auto r = optional_member<const Json*>(o, key, as_object_ptr);
  if (!r) return std::unexpected(std::move(r).error());
  return r->value_or(nullptr);
}

std::string dump_compact(const Json& v) {
  // An indent of -1 writes everything on one line, and the replace handler puts U+FFFD for invalid
  // UTF-8 instead of throwing.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace base::json
