// An ordered, multi-valued list of HTTP header fields.
//
//   Headers h;
//   h.append("Set-Cookie", "a=1");
//   h.append("set-cookie", "b=2");
//   h.get_all("Set-Cookie");                     // {"a=1", "b=2"}, in the order received
//   h.set("Authorization", "Bearer x", Sensitive::Yes);
//
// Names compare without regard to ASCII case and keep the case they were given in. Values are
// raw bytes: nothing is trimmed, decoded or checked here (the client refuses, at send time, a
// name that is not an HTTP token and a value holding CR, LF or NUL). A field marked sensitive
// is sent like any other but never written to a log or an error text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::http {

enum class Sensitive { No, Yes };

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;
};

// True when `a` and `b` are equal ignoring ASCII case.
bool iequals(std::string_view a, std::string_view b);

class Headers {
 public:
  Headers() = default;

  // Adds a field after the existing ones, even when the name is already present.
  void append(std::string name, std::string value, Sensitive sensitive = Sensitive::No);
  // Removes every field of that name, then appends this one.
  void set(std::string name, std::string value, Sensitive sensitive = Sensitive::No);
  // Removes every field of that name; gives how many were removed.
  std::size_t remove(std::string_view name);

  bool contains(std::string_view name) const;
  // The value of the first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  // Every value of that name, in order.
  std::vector<std::string> get_all(std::string_view name) const;
  // True when some field of that name is marked sensitive.
  bool is_sensitive(std::string_view name) const;

  const std::vector<Header>& entries() const { return entries_; }
  std::vector<Header>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Header>::const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  friend bool operator==(const Headers&, const Headers&) = default;

 private:
  std::vector<Header> entries_;
};

// Names that are always treated as sensitive, whatever their mark: Authorization,
// Proxy-Authorization, Cookie and Set-Cookie.
bool is_always_sensitive(std::string_view name);

}  // namespace base::http
