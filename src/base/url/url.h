// URLs as the WHATWG URL Standard parses and serialises them.
//
// A `Url` is always the result of a successful parse: an absolute address whose parts are
// already normalised the way browsers do it (scheme and host lower-cased, internationalised
// host names in their ASCII "xn--" form, IPv4 and IPv6 hosts in canonical form, the scheme's
// default port dropped, "." and ".." segments resolved, the characters that need it
// percent-encoded). The accessors give the same texts as the `URL` object of a browser:
//
//   auto url = base::url::Url::parse("HTTPS://User@Example.COM:443/a/../b?x#y");
//   url->href();      // "https://User@example.com/b?x#y"
//   url->host();      // "example.com"      url->port() == ""
//   url->username();  // "User"             url->origin() == "https://example.com"
//
// Special schemes (http, https, ws, wss, ftp, file) get hosts and hierarchical paths; any
// other scheme keeps its text as written (about:blank, data:..., mailto:...).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::url {

// A URL's origin as a tuple. http, https, ws, wss and ftp URLs have tuple origins, a blob: URL
// has the origin of the http or https URL it wraps; every other origin is opaque, and opaque
// origins are never equal to any origin, themselves included.
struct Origin {
  bool opaque = true;
  std::string scheme;                 // "https"
  std::string host;                   // serialised host: "example.com", "[::1]", "10.0.0.1"
  std::optional<std::uint16_t> port;  // absent when the scheme's default port applies

  // "https://example.com:8443", or "null" for an opaque origin.
  std::string serialize() const;

  // Tuple-origin equality (scheme, host, port); false whenever either side is opaque.
  friend bool operator==(const Origin& a, const Origin& b);
};

class Url {
 public:
  // Parses `input` with the WHATWG "basic URL parser": leading and trailing C0 controls and
  // spaces are stripped, tabs and new lines anywhere are removed, "\" counts as "/" in special
  // URLs. Without `base` the input must be absolute; with it, a relative reference is resolved
  // against `base`. Gives nullopt where a browser's `new URL(input, base)` would throw.
  // `input` is UTF-8; an ill-formed sequence counts as U+FFFD.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  static std::optional<Url> parse(std::string_view input, const Url& base) {
    return parse(input, &base);
  }
  // `input` resolved against this URL.
  std::optional<Url> resolve(std::string_view input) const { return parse(input, this); }

  // The serialisation, fragment included.
  const std::string& href() const { return href_; }
  // The scheme followed by ":" ("https:").
  std::string protocol() const { return scheme_ + ":"; }
  // The scheme without ":" ("https"), always lower case.
  const std::string& scheme() const { return scheme_; }
  // User name and password, percent-encoded as in the href; empty when absent.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Hostname and, when not the default, ":" and the port: "example.com:8443". Empty when the
  // URL has no host.
  std::string host() const;
  // The serialised host alone: "example.com", "xn--bcher-kva.de", "[::1]", "10.0.0.1". Empty
  // when the URL has no host (about:blank) or an empty one (file:///x).
  std::string hostname() const { return host_.value_or(""); }
  // True when the URL has a host, even an empty one (file:///x has, about:blank has not).
  bool has_host() const { return host_.has_value(); }
  // The port in decimal; empty when none was written or it equals the scheme's default.
  std::string port() const;
  // The explicit port, absent when none was written or it equals the scheme's default.
  std::optional<std::uint16_t> port_number() const { return port_; }
  // The explicit port, else the scheme's default port (443 for https); absent for schemes
  // without a default port and no port written.
  std::optional<std::uint16_t> port_or_default() const;
  // The path: "/a/b" for hierarchical URLs, the opaque text for about:blank ("blank").
  std::string pathname() const;
  // "?" and the query, or "" when the query is absent or empty.
  std::string search() const;
  // The query without "?", absent when the URL has none ("http://h/?" has an empty one).
  const std::optional<std::string>& query() const { return query_; }
  // "#" and the fragment, or "" when the fragment is absent or empty.
  std::string hash() const;
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The serialised origin: "https://example.com", "null" when opaque.
  std::string origin() const { return tuple_origin().serialize(); }
  Origin tuple_origin() const;
  bool same_origin(const Url& other) const { return tuple_origin() == other.tuple_origin(); }

  // http, https, ws, wss, ftp or file.
  bool is_special() const;
  // True for a path that is not a list of segments (about:blank, data:..., mailto:x).
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // True when a user name or a password is present.
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }

  // Setters with the effect of the same-named `URL` setters. They never fail; an input that
  // the setter would ignore leaves the URL unchanged.
  //
  // Replaces the path ("/new"); ignored for an opaque path.
  void set_pathname(std::string_view path);
  // Replaces the query; a leading "?" is dropped, and "" removes the query. The text is
  // percent-encoded as needed, never decoded.
  void set_search(std::string_view search);
  // Sets the raw query (without "?"), percent-encoding as needed; nullopt removes it.
  void set_query(std::optional<std::string_view> query);
  // Replaces the fragment; a leading "#" is dropped, and "" removes the fragment.
  void set_hash(std::string_view hash);
  // Removes the fragment.
  void clear_fragment() { set_hash(""); }

  // The query read as application/x-www-form-urlencoded pairs (as `url.searchParams`).
  std::vector<std::pair<std::string, std::string>> search_params() const;
  // Replaces the query by the pairs, form-urlencoded in order; an empty list removes the
  // query (as updating `url.searchParams` does).
  void set_search_params(const std::vector<std::pair<std::string, std::string>>& pairs);
  // `url.searchParams.append(name, value)`: the existing query is read as pairs, the pair is
  // appended and the whole list is written back form-urlencoded.
  void append_search_param(std::string_view name, std::string_view value);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  Url() = default;
  friend class Parser;
  void serialize();
  void strip_trailing_spaces_from_opaque_path();

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> opaque_path_;  // set for URLs with an opaque path
  std::vector<std::string> path_;           // the segments otherwise
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  std::string href_;
};

// The default port of a special scheme (80, 443, 21 ...); absent for others and for file.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace base::url
