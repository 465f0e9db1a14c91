// The basic URL parser of the URL Standard as a state machine over code points, and the
// serialiser and the `URL` getters and setters on its result.
#include "base/url/url.h"

#include "base/text/ascii.h"
#include "base/url/form.h"
#include "base/url/internal.h"

namespace base::url {
namespace {

// Lies outside the Unicode range, so it cannot be mistaken for a code point of the input.
constexpr char32_t kEof = 0xFFFFFFFF;

// A parse without an override starts in SchemeStart; a setter starts directly in the state for its
// own part of the URL.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Accepts "C|" as well as "C:". The path state rewrites the bar to a colon when it stores the
// first segment of a file: URL.
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}
// The letter must stand alone as a segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool iequals(std::string_view a, std::string_view b) { return base::text::ascii_iequals(a, b); }
// Dots are also recognised when escaped, because the path state keeps "%" as it is and "%2E"
// reaches these checks undecoded.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// The input as code points: ill-formed UTF-8 becomes U+FFFD, tabs and new lines go, and
// (for a whole URL, not a setter's value) so do leading and trailing controls and spaces.
std::u32string prepare_input(std::string_view input, bool trim) {
  std::u32string chars = text::decode_utf8_lossy(input);
  if (trim) {
    std::size_t b = 0, e = chars.size();
    while (b < e && chars[b] <= 0x20) ++b;
    while (e > b && chars[e - 1] <= 0x20) --e;
    chars = chars.substr(b, e - b);
  }
  std::erase_if(chars, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });
  return chars;
}

}  // namespace

// Reads the input through a movable pointer and writes the parts straight into the Url's fields. A
// state that meets a code point belonging to the next state steps the pointer back, so that the
// loop in go() delivers it again. One object serves one run; on failure the Url may be half
// written, so callers whose run can fail must work on a Url they can throw away.
class Parser {
 public:
  // Runs the state machine. With `override_state` the URL is modified in place (a setter);
  // without it `url` starts empty.
  static bool run(std::u32string_view input, const Url* base, Url& url,
                  std::optional<State> override_state) {
    Parser p{input, base, url, override_state};
    return p.go();
  }

 private:
  Parser(std::u32string_view input, const Url* base, Url& url, std::optional<State> o)
      : in_(input), base_(base), url_(url), override_(o), state_(o.value_or(State::SchemeStart)) {}

  // Positions outside the input, on either side, give kEof, so states can look ahead without a
  // bounds check.
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? in_[i] : kEof;
  }
  // The code points from the pointer to the end.
  std::u32string_view from_pointer() const {
    return pointer_ >= 0 && pointer_ < static_cast<std::ptrdiff_t>(in_.size())
               ? in_.substr(static_cast<std::size_t>(pointer_))
               : std::u32string_view{};
  }
  // Looks at the scheme stored so far, so states must set scheme_ before they ask.
  bool special() const { return is_special_scheme(url_.scheme_); }

  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
      return;
    if (!path.empty()) path.pop_back();
  }

  std::string buffer_utf8() const { return text::encode_utf8(buffer_); }

  bool go() {
    // After a step the pointer may be one before the start ("start over") or, after a step
    // back, before the end; the machine stops once a step leaves it at the end.
    for (;; ++pointer_) {
      if (!step(at(pointer_))) return false;
      // The end itself is passed to step() as kEof, so each state can finish its work there. The
      // comparison has to be signed: with an unsigned one a pointer of -1 would look like the end.
      if (pointer_ >= static_cast<std::ptrdiff_t>(in_.size())) return true;
    }
  }

  // One step of the state machine at code point c; false on failure.
  bool step(char32_t c) {
    switch (state_) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_ += ascii_lower(c);
          state_ = State::Scheme;
        } else if (!override_) {
          // Nothing has been consumed, so the same code point goes to the NoScheme state.
          state_ = State::NoScheme;
          --pointer_;
        } else {
          return false;
        }
        return true;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += ascii_lower(c);
        } else if (c == ':') {
          // The scheme has to be stored before the branches below, since special() reads it.
          url_.scheme_ = buffer_utf8();
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state_ = State::File;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (at(pointer_ + 1) == '/') {
            state_ = State::PathOrAuthority;
            // Skips the slash that was only looked at; a second slash then means an authority.
            ++pointer_;
          } else {
            // From here on the presence of opaque_path_, even when empty, marks the URL as having
            // no segment list.
            url_.opaque_path_ = "";
            state_ = State::OpaquePath;
          }
        } else if (!override_) {
          buffer_.clear();
          state_ = State::NoScheme;
          // The text was no scheme after all, as in "a/b". The loop adds one to -1, so reading
          // starts over at the first code point with an empty buffer.
          pointer_ = -1;
        } else {
          return false;
        }
        return true;

      case State::NoScheme:
        // Without a base a relative reference has nothing to resolve against, and an opaque path
        // can take only a new fragment.
        if (!base_ || (base_->has_opaque_path() && c != '#')) return false;
        if (base_->has_opaque_path() && c == '#') {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state_ = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state_ = State::Relative;
          --pointer_;
        } else {
          state_ = State::File;
          --pointer_;
        }
        return true;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::Relative;
          --pointer_;
        }
        return true;

      case State::PathOrAuthority:
        if (c == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::Relative:
        // This state is reached only with a base present, so base_ needs no check. The scheme is
        // copied first because special() below decides whether a backslash counts as a slash.
        url_.scheme_ = base_->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state_ = State::RelativeSlash;
        } else {
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          // With empty input the copy is the result, and the base's fragment is left out.
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state_ = State::Path;
            --pointer_;
          }
        }
        return true;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state_ = State::Authority;
        } else {
          // A single slash keeps the base's authority but none of its path.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(pointer_ + 1) == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        return true;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        return true;

      case State::Authority:
        if (c == '@') {
          // An earlier "@" turned out to be part of the user info, so it is put back in escaped
          // form. For "u@v@h" the second "@" finds "v" in the buffer and appends "%40v", which
          // makes the user name "u%40v" and leaves "h" as the host. Userinfo does not escape "%",
          // so the inserted text stays intact.
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          for (char32_t b : buffer_) {
            // Only the first colon separates the name from the password. The flag outlives this
            // loop, so text before a later "@" goes on in the password.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            detail::append_encoded(password_token_seen_ ? url_.password_ : url_.username_, b,
                                   EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_ += c;
        }
        return true;

      case State::Host:
        if (override_ && url_.scheme_ == "file") {
          --pointer_;
          state_ = State::FileHost;
        } else if (c == ':' && !inside_brackets_) {
          // A port without a host fails for non-special schemes too.
          if (buffer_.empty()) return false;
          auto host = detail::parse_host(buffer_, !special());
          if (!host) return false;
          url_.host_ = std::move(*host);
          buffer_.clear();
          state_ = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --pointer_;
          if (special() && buffer_.empty()) return false;
          auto host = detail::parse_host(buffer_, !special());
          if (!host) return false;
          url_.host_ = std::move(*host);
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += c;
        }
        return true;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer_ += c;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') ||
                   override_) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer_) {
              port = port * 10 + (d - '0');
              // Checking after each digit keeps the sum small however many digits follow, and
              // leading zeros do no harm.
              if (port > 65535) return false;
            }
            if (default_port(url_.scheme_) == port)
              url_.port_.reset();
            else
              url_.port_ = static_cast<std::uint16_t>(port);
            buffer_.clear();
          }
          state_ = State::PathStart;
          --pointer_;
        } else {
          return false;
        }
        return true;

      case State::File:
        url_.scheme_ = "file";
        url_.host_ = "";
        if (c == '/' || c == '\\') {
          state_ = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::Fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer()))
              shorten_path();
            else
              url_.path_.clear();
            state_ = State::Path;
            --pointer_;
          }
        } else {
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0]))
              url_.path_.push_back(base_->path_[0]);
          }
          state_ = State::Path;
          --pointer_;
        }
        return true;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          // The terminator is read again in the path state, which then stores this text as a
          // finished segment.
          if (!override_ && is_windows_drive_letter(std::u32string_view(buffer_))) {
            // "//C:/x" against a file: URL: the drive letter is the path's first segment.
            path_buffer_ = buffer_utf8();
            buffer_.clear();
            state_ = State::Path;
          } else if (buffer_.empty()) {
            url_.host_ = "";
            state_ = State::PathStart;
          } else {
            auto host = detail::parse_host(buffer_, !special());
            if (!host) return false;
            // Compared after host parsing, which lower-cases, so "LOCALHOST" is also stored as the
            // empty host.
            if (*host == "localhost") host->clear();
            url_.host_ = std::move(*host);
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_ += c;
        }
        return true;

      case State::PathStart:
        if (special()) {
          state_ = State::Path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (!override_ && c == '?') {
          url_.query_ = "";
          state_ = State::Query;
        } else if (!override_ && c == '#') {
          url_.fragment_ = "";
          state_ = State::Fragment;
        } else if (c != kEof) {
          state_ = State::Path;
          if (c != '/') --pointer_;
        } else if (override_ && !url_.host_) {
          url_.path_.emplace_back();
        }
        return true;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') ||
            (!override_ && (c == '?' || c == '#'))) {
          // In a setter "?" and "#" do not end the path. They reach the encoding branch below and
          // become "%3F" and "%23".
          bool slash = c == '/' || (special() && c == '\\');
          if (is_double_dot(path_buffer_)) {
            shorten_path();
            // Dots at the end leave a trailing slash: "/a/b/.." drops "b" and adds an empty
            // segment, giving "/a/". With a slash after the dots, the next segment takes that
            // place.
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot(path_buffer_) && !slash) {
            url_.path_.emplace_back();
          } else if (!is_single_dot(path_buffer_)) {
            // Only the first segment of a file: path can be a drive letter, so "C|" further down
            // keeps its bar.
            if (url_.scheme_ == "file" && url_.path_.empty() &&
                is_windows_drive_letter(std::string_view(path_buffer_)))
              path_buffer_[1] = ':';
            url_.path_.push_back(path_buffer_);
          }
          path_buffer_.clear();
          if (c == '?') {
            url_.query_ = "";
            state_ = State::Query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::Fragment;
          }
        } else {
          detail::append_encoded(path_buffer_, c, EncodeSet::Path);
        }
        return true;

      case State::OpaquePath:
        if (c == '?') {
          url_.query_ = "";
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state_ = State::Fragment;
        } else if (c != kEof) {
          // Spaces are kept as they are, even in front of a "?" or "#".
          detail::append_encoded(*url_.opaque_path_, c, EncodeSet::C0Control);
        }
        return true;

      case State::Query:
        if ((!override_ && c == '#') || c == kEof) {
          auto set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          // Appends through query_, so every transition into this state must first set it to an
          // empty string. The same goes for fragment_ and the Fragment state. Text is encoded only
          // now, when the whole query has been collected.
          for (char32_t b : buffer_) detail::append_encoded(*url_.query_, b, set);
          buffer_.clear();
          if (c == '#') {
            url_.fragment_ = "";
            state_ = State::Fragment;
          }
        } else {
          buffer_ += c;
        }
        return true;

      case State::Fragment:
        // "#" is not in this set, so further ones stay as they are in the fragment.
        if (c != kEof) detail::append_encoded(*url_.fragment_, c, EncodeSet::Fragment);
        return true;
    }
    return false;
  }

  // A view only: the caller's text must live until run() returns.
  std::u32string_view in_;
  // Null when there is no base, as in the setters.
  const Url* base_;
  Url& url_;
  std::optional<State> override_;
  State state_;
  // Signed, because stepping back from the first code point gives -1.
  std::ptrdiff_t pointer_ = 0;
  // Holds raw code points of the part being read; a state empties it before handing over to the
  // next.
  std::u32string buffer_;
  // The path state collects its segment already percent-encoded.
  std::string path_buffer_;
  bool at_sign_seen_ = false;
  // Tells the host state whether a colon is part of an address or starts the port.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// Nullopt for "file" and for schemes not listed, which therefore have no port to leave out.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  // `chars` has to stay alive during the run, because the parser keeps only a view of it.
  std::u32string chars = prepare_input(input, true);
  Url url;
  if (!Parser::run(chars, base, url, std::nullopt)) return std::nullopt;
  url.serialize();
  return url;
}

// Rebuilds href_ from the parts, so anything that changes a part must call this afterwards. A
// present but empty query or fragment still writes its "?" or "#".
void Url::serialize() {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back with a host.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  href_ = std::move(out);
}

// An empty string stands both for no host and for an empty one; href_ tells them apart by its
// "//".
std::string Url::host() const {
  if (!host_) return "";
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

// port_ is empty when the URL names its scheme's default port, so this is the way to get a number
// for it.
std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::string Url::pathname() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) out += "/" + segment;
  return out;
}

std::string Url::search() const {
  // A bare "?" gives an empty string here, although the serialised URL shows it.
  if (!query_ || query_->empty()) return "";
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return "";
  return "#" + *fragment_;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

Origin Url::tuple_origin() const {
  if (scheme_ == "blob") {
    // The origin of a blob: URL is that of the URL it wraps, when that is http(s).
    auto inner = parse(pathname());
    // The inner scheme is http or https, so the call goes no deeper than one level.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->tuple_origin();
    return Origin{};
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp")
    return Origin{false, scheme_, host_.value_or(""), port_};
  return Origin{};
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// An opaque origin is unequal to everything, including itself, so this is not an equivalence
// relation that containers could rely on.
bool operator==(const Origin& a, const Origin& b) {
  if (a.opaque || b.opaque) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

void Url::strip_trailing_spaces_from_opaque_path() {
  // Spaces at the end are kept only while a query or fragment follows, since parsing the
  // serialised URL again would trim them. "data:x #f" without its fragment becomes "data:x".
  // Callers must reset their part before this check.
  if (!opaque_path_ || fragment_ || query_) return;
  while (!opaque_path_->empty() && opaque_path_->back() == ' ') opaque_path_->pop_back();
}

void Url::set_pathname(std::string_view path) {
  // An opaque path cannot be changed by the setter.
  if (opaque_path_) return;
  Url copy = *this;
  // The path state appends segments, so the old ones must go first. Working on a copy leaves this
  // URL untouched when the run fails.
  copy.path_.clear();
  std::u32string chars = prepare_input(path, false);
  if (!Parser::run(chars, nullptr, copy, State::PathStart)) return;
  *this = std::move(copy);
  serialize();
}

void Url::set_search(std::string_view search) {
  // An empty string removes the query, while "?" alone leaves it present but empty.
  if (search.empty()) {
    query_.reset();
    strip_trailing_spaces_from_opaque_path();
    serialize();
    return;
  }
  if (search.front() == '?') search.remove_prefix(1);
  set_query(search);
}

void Url::set_query(std::optional<std::string_view> query) {
  if (!query) {
    query_.reset();
    strip_trailing_spaces_from_opaque_path();
    serialize();
    return;
  }
  query_ = "";
  std::u32string chars = prepare_input(*query, false);
  // The result can be ignored, since the query state does not fail and a setter does not leave it.
  // A "#" in the value becomes "%23".
  Parser::run(chars, nullptr, *this, State::Query);
  serialize();
}

void Url::set_hash(std::string_view hash) {
  if (hash.empty()) {
    fragment_.reset();
    strip_trailing_spaces_from_opaque_path();
    serialize();
    return;
  }
  // Only one "#" is dropped, so "##a" sets the fragment "#a".
  if (hash.front() == '#') hash.remove_prefix(1);
  fragment_ = "";
  std::u32string chars = prepare_input(hash, false);
  Parser::run(chars, nullptr, *this, State::Fragment);
  serialize();
}

std::vector<std::pair<std::string, std::string>> Url::search_params() const {
  if (!query_) return {};
  return form_parse(*query_);
}

void Url::set_search_params(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string encoded = form_urlencode(pairs);
  // An empty list removes the query altogether instead of leaving a bare "?".
  if (encoded.empty()) {
    query_.reset();
    strip_trailing_spaces_from_opaque_path();
  } else {
    // The serializer's output needs no further encoding.
    query_ = std::move(encoded);
  }
  serialize();
}

void Url::append_search_param(std::string_view name, std::string_view value) {
  // The existing query is decoded and written again, so its spelling may change: adding x=1 to
  // "a=b%20c" gives "a=b+c&x=1". Earlier pairs with the same name stay.
  auto pairs = search_params();
  pairs.emplace_back(std::string(name), std::string(value));
  set_search_params(pairs);
}

}  // namespace base::url
