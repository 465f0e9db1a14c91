// The URL layer against Node's WHATWG URL and URLSearchParams on a few thousand generated
// inputs: every component of every parse, setters, and the form encoder and parser.
//
// This file sits beside the code it checks, so the module's unit-test target compiles it too;
// it is only active in the integration target url_oracle_tests (tests/url_oracle.cmake),
// which defines the path of the Node script.
#ifdef LORVEK_URL_ORACLE_SCRIPT

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/text/utf8.h"
#include "base/url/form.h"
#include "base/url/url.h"
#include "support/files.h"

// The tables below are laid out by hand, one case to a line.
// clang-format off

namespace {

using base::url::Url;
using nlohmann::json;

// A deterministic generator: the same cases on every run and every machine.
class Gen {
 public:
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

  // Upper-cases some ASCII letters.
  std::string shuffle_case(std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z' && chance(30)) c = static_cast<char>(c - 32);
    return s;
  }

  std::string label() {
    static const char* const kLabels[] = {
        "example", "www", "a", "b-c", "-lead", "trail-", "ab--cd", "x_y", "mañana", "bücher",
        "faß", "日本語", "ｅｘａｍｐｌｅ", "☃", "💩", "ΑΒΓ", "пример", "xn--bcher-kva",
        "xn--zca", "XN--MNCHEN-3YA", "xn--a", "xn--", "0", "09", "0x1f", "0X", "255", "4294967295",
        "1e3", "ﬀ", "Ⅷ", "a‍b", "مثال", "עברית", "ä\u0308", "\u0301a", "ǅ", "straße", "℡",
        "ÿ", "ǲ", "ⓐ", "a%41", "%E2%98%83", "%zz", "%", "com", "de", "localhost", "LocalHost",
    };
    return shuffle_case(pick(kLabels));
  }

  std::string host() {
    static const char* const kHosts[] = {
        "example.com", "EXAMPLE.COM", "127.0.0.1", "0x7f.0.0.1", "0177.0.0.1", "2130706433",
        "0x7F000001", "1.2.3", "1.2", "256.0.0.1", "1.256.0.0", "1.2.3.4.", "1.2.3.4..",
        "1.2.3.4.5", "4294967295", "4294967296", "0x100000000", "09.1.1.1", "foo.09", "foo.0x",
        "foo.1.2", "1.2.foo", "0x", "0xg", "00", "[::1]", "[::]", "[0:0:0:0:0:0:0:1]",
        "[::FFFF:192.168.0.1]", "[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7::]", "[::2:3:4:5:6:7:8]",
        "[1::8]", "[1:0:0:2::3]", "[1:0:0:0:2:0:0:3]", "[::1.2.3.4]", "[::1.2.3.04]",
        "[::1.2.3]", "[1:2:3:4:5:6:7:8:9]", "[12345::]", "[::1", "::1]", "[fe80::1%25eth0]",
        "[:1]", "[1:]", "[::0:0:1.2.3.4]", "[0:0::0:0:1]", "exa mple.com", "a<b", "a>b",
        "a^b", "a|b", "a%b", "a%25b", "a%2fb", "a%00b", "ex%41mple.com", "%E2%98%83.com",
        "%ef%bc%a1.com", "%C3%A9", "%FF.com", "xn--bcher-kva.de", "Bücher.DE", "faß.DE",
        "ｅｘａｍｐｌｅ.com", "日本語。ｊｐ", "☃.net", "💩.la", "a..b", "a.b.", ".a", ".",
        "..", "localhost", "LOCALHOST", "a\u00A0b", "a\u3000b", "a\u200Bb", "a\u00ADb",
        "\u2488.com", "a*b", "a$b", "a'b", "a(b)", "a!b", "a~b", "a;b", "a,b", "a=b", "a&b",
        "a+b", "a`b", "a{b}", "a\"b", "a\x01b", "a\x7f" "b", "\xef\xbf\xbd.com",
    };
    if (chance(10)) return ipv6();
    if (chance(10)) return ipv4();
    if (chance(10)) return unicode_label() + "." + label();
    if (chance(45)) return shuffle_case(pick(kHosts));
    std::string h = label();
    std::size_t more = below(3);
    for (std::size_t i = 0; i < more; ++i) h += (chance(90) ? "." : "\u3002") + label();
    return h;
  }

  // "[...]" with random pieces, zero runs compressed or not, an IPv4 tail now and then,
  // and sometimes a flaw.
  std::string ipv6() {
    unsigned pieces[8];
    for (unsigned& p : pieces) p = chance(50) ? 0 : static_cast<unsigned>(below(chance(50) ? 0x10 : 0x10000));
    bool v4_tail = chance(15);
    std::size_t count = v4_tail ? 6 : 8;
    std::size_t run_start = below(count), run_end = run_start;
    bool compress = chance(60);
    if (compress) {
      run_end = run_start + below(count - run_start + 1);
      for (std::size_t i = run_start; i < run_end; ++i) pieces[i] = 0;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
      if (compress && i == run_start) {
        out += i == 0 ? "::" : ":";
        if (run_end == run_start) out += chance(50) ? "" : "0:";  // "::" for no zeros at all
        i = run_end == run_start ? i : run_end - 1;
        if (run_end >= count && !v4_tail) break;
        continue;
      }
      char buf[8];
      std::snprintf(buf, sizeof buf, chance(20) ? "%04X" : "%x", pieces[i]);
      out += buf;
      if (i + 1 < count || v4_tail) out += ':';
    }
    if (v4_tail) out += std::to_string(below(256)) + "." + std::to_string(below(256)) + "." +
                        std::to_string(below(300)) + "." + std::to_string(below(256));
    if (chance(5)) out.insert(1 + below(out.size() - 1), pick({":", ".", "g", "::", "%"}));
    return out + "]";
  }

  // A random address in one of the number forms: one to four parts, each decimal, octal or
  // hexadecimal, the last one taking the remaining bytes.
  std::string ipv4() {
    std::uint64_t address = rng_() & 0xFFFFFFFFu;
    if (chance(10)) address += std::uint64_t{1} << 32;  // one too big
    std::size_t parts = 1 + below(4);
    std::string out;
    for (std::size_t i = 0; i < parts; ++i) {
      std::uint64_t value;
      if (i + 1 < parts) {
        value = (address >> (8 * (3 - i))) & 0xFF;
        if (chance(3)) value += 256;  // a part too big
      } else {
        value = address & ((std::uint64_t{1} << (8 * (4 - i))) - 1);
        if (address >> 32) value = address;
      }
      char buf[32];
      switch (below(4)) {
        case 0: std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value)); break;
        case 1: std::snprintf(buf, sizeof buf, "0%llo", static_cast<unsigned long long>(value)); break;
        default: std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
      }
      out += (i ? "." : "") + std::string(buf);
    }
    if (chance(10)) out += ".";
    return out;
  }

  // Code points from many scripts, marks, joiners, compatibility forms and symbols.
  std::string unicode_label() {
    static const std::pair<char32_t, char32_t> kRanges[] = {
        {0x00C0, 0x024F}, {0x0300, 0x036F}, {0x0370, 0x03FF}, {0x0400, 0x04FF},
        {0x0590, 0x05FF}, {0x0600, 0x06FF}, {0x0900, 0x097F}, {0x0E00, 0x0E7F},
        {0x1E00, 0x1EFF}, {0x2000, 0x206F}, {0x2100, 0x214F}, {0x2460, 0x24FF},
        {0x3000, 0x303F}, {0x3040, 0x30FF}, {0x4E00, 0x4E80}, {0xAC00, 0xAC80},
        {0xFB00, 0xFB4F}, {0xFE00, 0xFE0F}, {0xFF01, 0xFF5E}, {0x1F300, 0x1F64F},
        {'a', 'z'},       {'A', 'Z'},       {'0', '9'},
    };
    std::u32string label;
    for (std::size_t n = 1 + below(4); n > 0; --n) {
      const auto& [lo, hi] = kRanges[below(std::size(kRanges))];
      label += static_cast<char32_t>(lo + below(hi - lo + 1));
    }
    return base::text::encode_utf8(label);
  }

  std::string userinfo() {
    static const char* const kUsers[] = {
        "",         "",         "",        "user@",     "user:pass@",    "User:PaSs@",
        ":@",       "@",        "@@",      "a@b@",      "a:b:c@",        ":pass@",
        "user:@",   "u s:p s@", "ü:ß@",    "%41:%zz@", "a/b:c@",         "a;b=c@",
        "a[]^|@",   "`{}'\"@",  "a\\b@",   "a?b@",     "a#b@",           "a%40b:c@",
    };
    return pick(kUsers);
  }

  std::string port() {
    static const char* const kPorts[] = {"",      "",     "",     ":",      ":80",
                                         ":443",  ":21",  ":0",   ":0443",  ":00000000080",
                                         ":8080", ":65535", ":65536", ":99999999999999999999",
                                         ":8a",   ":-1",  ": 80", ":80 ",   ":1.5"};
    return pick(kPorts);
  }

  std::string segment() {
    static const char* const kSegments[] = {
        "a",   "B",    "..",    ".",     "%2e",   "%2E%2e", ".%2E", "%2e.", "...",  "ü",
        "a b", "%zz",  "%41",   "%2F",   "c|",    "C:",     "c:",   "{x}",  "`",    "^",
        "'",   "\"",   "<>",    "~",     "@",     ":",      ";=",   "",     "index.html",
        "日本", "%",   "a\\b",  "#",     "?",     "\x7f",   "\x01", "é",    "💩",   "a|b",
        "[x]", "$&+,", "!*()",
    };
    return pick(kSegments);
  }

  std::string path() {
    std::string p;
    std::size_t n = below(5);
    for (std::size_t i = 0; i < n; ++i) {
      p += chance(80) ? "/" : (chance(50) ? "\\" : "//");
      p += segment();
    }
    if (chance(15)) p += "/";
    return p;
  }

  std::string query() {
    static const char* const kQueries[] = {
        "",       "",          "?",       "?a=1&b=2", "?q=a b",  "?'\"<>`", "?ü=é",
        "?%zz%41", "?a\\b",    "?{}|^",   "??",       "?a=b=c",  "?+%20+",  "?💩",
        "?\x7f",  "?a#b",      "?%",      "?/../x",
    };
    return pick(kQueries);
  }

  std::string fragment() {
    static const char* const kFragments[] = {"",     "",     "#",      "#frag", "#a b",
                                             "#`<>\"", "#ü",  "#%20",  "##",    "#a?b",
                                             "#{}|^", "#\x7f", "#\x01", "#'",   "#💩"};
    return pick(kFragments);
  }

  std::string scheme() {
    static const char* const kSchemes[] = {
        "http",  "https", "https",  "https", "HTTP",  "HtTpS", "ws",   "wss",  "ftp",
        "file",  "FILE",
        "about", "data",  "mailto", "blob",  "foo",   "web+x", "a.b-c", "javascript",
        "h",     "1http", "ht tp",  "ht_tp", "é",
    };
    return pick(kSchemes);
  }

  std::string absolute() {
    std::string s = scheme();
    static const char* const kSeparators[] = {"://", "://", "://", ":/", ":", ":\\\\",
                                              ":///", ":\\/", "://///", ":/\\"};
    std::string lower = s;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((lower == "about" || lower == "data" || lower == "mailto" || lower == "javascript") &&
        chance(70))
      return s + ":" + opaque_rest();
    if (lower == "blob" && chance(70)) return s + ":" + absolute();
    return s + pick(kSeparators) + userinfo() + host() + port() + path() + query() + fragment();
  }

  std::string opaque_rest() {
    static const char* const kRests[] = {
        "blank", "blank#x", "text/plain,hello world", "a  ", "a  ?x", "a  #x",
        "A@B.c", "alert(1)", ",%zz", "\x7f\x01", "ü", "//x", "/x", "a b?c d#e f",
        "", "?q", "#f", "x%20", "{}|^`",
    };
    return pick(kRests);
  }

  std::string relative() {
    static const char* const kStarts[] = {"", "/", "//", "\\", "\\\\", "/\\", "?", "#",
                                          "./", "../", "../../", ".", "..", "x:", "http:",
                                          "https:", "file:", "C:", "c|", "/C:", "//C:"};
    std::string s = pick(kStarts);
    if (chance(50) && (s == "//" || s == "\\\\" || s == "/\\"))
      s += userinfo() + host() + port();
    return s + (chance(70) ? path() : segment()) + query() + fragment();
  }

  // Tabs, new lines and leading or trailing controls and spaces, which the parser removes.
  std::string noise(std::string s) {
    if (chance(15)) {
      static const char* const kNoise[] = {"\t", "\n", "\r"};
      std::size_t at = s.empty() ? 0 : below(s.size());
      // Never inside a multi-byte character.
      while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
      s.insert(at, pick(kNoise));
    }
    if (chance(10)) s = std::string(pick({" ", "\x01", "\x1f ", "\t"})) + s;
    if (chance(10)) s += pick({" ", "\x00", "\n", " \x1f"});
    return s;
  }

  std::string form_text() {
    static const char* const kPieces[] = {
        "a", "Z", "0", " ", "+", "&", "=", "%", "%20", "*", "-", ".", "_", "~", "!", "'",
        "(", ")", "/", "?", "#", "é", "日本", "💩", "\x01", "\x7f", "\t", "\"", "<", ">",
        ",", ";", ":", "@", "$", "[", "]", "^", "`", "{", "|", "}", "\\",
    };
    std::string s;
    std::size_t n = below(6);
    for (std::size_t i = 0; i < n; ++i) s += pick(kPieces);
    return s;
  }

  // ASCII only: Node's URLSearchParams mis-decodes raw non-ASCII text next to percent
  // escapes, and a URL's query never holds raw non-ASCII anyway.
  std::string raw_query() {
    static const char* const kPieces[] = {
        "a", "b", "=", "&", "&&", "+", "%20", "%2B", "%26", "%3D", "%", "%z", "%4", "%41",
        "%C3%A9", "%C3", "%FF", "%E2%82", "%F0%9F%92%A9", " ", "?", "#", "\x01",
        "%00", "%0a", "==",
    };
    std::string s;
    std::size_t n = below(8);
    for (std::size_t i = 0; i < n; ++i) s += pick(kPieces);
    return s;
  }

 private:
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }
  const char* pick(std::initializer_list<const char*> items) {
    return items.begin()[below(items.size())];
  }
  std::mt19937_64 rng_{0x5EEDu};
};

// Hand-written cases next to the generated ones: the forms the rest of the system meets.
const char* const kFixedAbsolute[] = {
    "https://example.com",
    "https://example.com:443/",
    "HTTPS://EXAMPLE.COM:443/a/./b/../c?x=1#y",
    "https://user:pass@example.com/",
    "https://user@example.com:8443/p",
    "http://[::1]:80/",
    "about:blank",
    "about:blank#top",
    "data:text/html,<p>hi</p>",
    "data:,a  ",
    "javascript:alert(1)",
    "mailto:someone@example.com",
    "blob:https://example.com/uuid",
    "blob:about:blank",
    "file:///C:/a/../../b",
    "file://localhost/etc/passwd",
    "file://host/share",
    "file:c:\\windows",
    "https://example.com\\a\\b",
    "https:\\\\example.com/",
    "https:example.com",
    "http://0x7f.1/",
    "http://%31%32%37.0.0.1/",
    "http://example.com./",
    "http://xn--n3h.com/",
    "http://xn--ls8h.la/",
    "http://a.b:65535",
    "non-special://Host:99/%2e/x",
    "web+demo:/.//not-a-host/",
    "web+demo://",
    "foo://ex ample/",
    "foo://[::1]x/",
    "http://example.com/%2e%2E/x",
    "http://example.com/a/%2e./b",
    "  https://example.com/\t\n ",
    "https://example.com/?a=b c#d e",
    "https://@example.com/",
    "https://:@example.com/",
    "https://a@b@example.com/",
};

const char* const kFixedBases[] = {
    "https://example.com/a/b/c?q=1#f",
    "https://user:pw@example.com:8443/dir/file",
    "http://example.com",
    "file:///C:/dir/file",
    "file://host/dir/file",
    "file:///",
    "about:blank",
    "data:text/plain,x",
    "foo://host/a/b",
    "foo:/a/b",
    "foo:opaque",
    "https://lorvek.example.com",
};

using test_support::read_text;

json components(const Url& u) {
  return json{{"href", u.href()},         {"protocol", u.protocol()}, {"username", u.username()},
              {"password", u.password()}, {"host", u.host()},         {"hostname", u.hostname()},
              {"port", u.port()},         {"pathname", u.pathname()}, {"search", u.search()},
              {"hash", u.hash()},         {"origin", u.origin()}};
}

json ours_parse(const std::string& input, const json& base_text) {
  std::optional<Url> base;
  if (!base_text.is_null()) {
    base = Url::parse(base_text.get<std::string>());
    if (!base) return nullptr;
  }
  auto url = Url::parse(input, base ? &*base : nullptr);
  if (!url) return nullptr;
  return components(*url);
}

json ours_set(const std::string& href, const std::string& name, const json& value) {
  auto url = Url::parse(href);
  if (!url) return nullptr;
  if (name == "append") {
    url->append_search_param(value[0].get<std::string>(), value[1].get<std::string>());
  } else if (name == "params") {
    url->set_search_params(value.get<base::url::FormPairs>());
  } else if (name == "search") {
    url->set_search(value.get<std::string>());
  } else if (name == "hash") {
    url->set_hash(value.get<std::string>());
  } else if (name == "pathname") {
    url->set_pathname(value.get<std::string>());
  }
  return url->href();
}

bool has_right_to_left(std::string_view text) {
  for (char32_t c : base::text::decode_utf8_lossy(text))
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))
      return true;
  return false;
}

// The first code point the parser looks at: after leading controls and spaces, tabs and
// new lines.
char32_t first_code_point(std::string_view input) {
  for (char32_t c : base::text::decode_utf8_lossy(input))
    if (c > 0x20) return c;
  return 0;
}

bool same_except(const json& a, const json& b, std::initializer_list<const char*> keys) {
  json x = a, y = b;
  for (const char* k : keys) {
    x.erase(k);
    y.erase(k);
  }
  return x == y;
}

// Node 20's parser departs from the URL Standard in a few places, and there the standard
// wins (the unit tests pin the standard's answer for each). Gives the departure a difference
// comes from, or nullptr when it is a real difference.
const char* node_departure(const std::string& input, const json& base_text, const json& node,
                           const json& ours) {
  std::optional<Url> base;
  if (!base_text.is_null()) base = Url::parse(base_text.get<std::string>());
  char32_t first = first_code_point(input);
  // "x" against "about:blank" must fail: only a fragment may follow an opaque path.
  if (base && base->has_opaque_path() && first != '#' && ours.is_null() && !node.is_null())
    return "relative reference against an opaque path";
  // A bidi domain ("a-.مثال") needs every label to pass the bidi rule; Node checks fewer.
  if (ours.is_null() && !node.is_null() && has_right_to_left(input)) return "bidi rule";
  if (ours.is_null() || node.is_null()) return nullptr;
  // "foo://h/.." has the path "/" (a final ".." leaves an empty segment); Node gives "".
  if (ours["pathname"] == "/" && node["pathname"] == "" &&
      same_except(ours, node, {"href", "pathname"}) &&
      ours["href"].get<std::string>().size() == node["href"].get<std::string>().size() + 1)
    return "empty path after a final \"..\" of a non-special URL";
  // "../x" against "file:///a:b/" gives "file:///x": only "a:" alone is a drive letter that
  // ".." cannot remove; Node keeps any first segment starting with one.
  if (base && base->scheme() == "file" && same_except(ours, node, {"href", "pathname"})) {
    std::string base_path = base->pathname();
    std::string first = base_path.substr(0, base_path.find('/', 1));
    if (first.size() > 3 && std::isalpha(static_cast<unsigned char>(first[1])) &&
        first[2] == ':' && node["pathname"] == first + ours["pathname"].get<std::string>())
      return "first segment taken for a drive letter";
  }
  // "#f" against "https://h/?" keeps the base's empty query: "https://h/?#f".
  if (first == '#' && same_except(ours, node, {"href"})) {
    std::string href = ours["href"];
    if (auto at = href.find("?#"); at != std::string::npos && href.erase(at, 1) == node["href"])
      return "empty query of the base dropped";
  }
  return nullptr;
}

// The request, Node's answers.
struct Oracle {
  json request;
  json answer;
  std::filesystem::path dir;
  json ours = json::object();  // our answers, written beside Node's when something differs
};

class UrlOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Gen gen;
    json urls = json::array();
    for (const char* s : kFixedAbsolute) urls.push_back({s, nullptr});
    for (const char* b : kFixedBases)
      for (const char* r : {"", "/x", "//h/x", "?q", "#f", "..", "../../..", "x/./y/../z", "\\y",
                            "C|/d", "/C:/d", "//C:/d", "https:x", "foo:x", "file:x"})
        urls.push_back({r, b});
    for (int i = 0; i < 4000; ++i) urls.push_back({gen.noise(gen.absolute()), nullptr});
    std::vector<std::string> bases;
    for (int i = 0; i < 60; ++i) bases.push_back(gen.absolute());
    for (int i = 0; i < 2500; ++i) {
      // Mostly the hand-written bases, which parse; the generated ones often do not.
      std::string base = gen.chance(60) ? kFixedBases[gen.below(std::size(kFixedBases))]
                                        : bases[gen.below(bases.size())];
      urls.push_back({gen.noise(gen.relative()), base});
    }

    json setters = json::array();
    std::vector<std::string> hrefs;
    for (const char* s : kFixedAbsolute)
      if (auto u = Url::parse(s)) hrefs.push_back(u->href());
    for (const char* s : kFixedBases) hrefs.push_back(Url::parse(s)->href());
    for (int i = 0; i < 600; ++i) {
      const std::string& href = hrefs[gen.below(hrefs.size())];
      switch (gen.below(5)) {
        case 0:
          setters.push_back({href, "search", gen.noise(gen.query() + gen.fragment())});
          break;
        case 1:
          setters.push_back({href, "hash", gen.noise(gen.fragment() + gen.query())});
          break;
        case 2:
          setters.push_back({href, "pathname", gen.noise(gen.path() + gen.query())});
          break;
        case 3:
          setters.push_back({href, "append", {gen.form_text(), gen.form_text()}});
          break;
        default: {
          json pairs = json::array();
          for (std::size_t n = gen.below(3); n > 0; --n)
            pairs.push_back({gen.form_text(), gen.form_text()});
          setters.push_back({href, "params", pairs});
        }
      }
    }

    json forms = json::array();
    for (int i = 0; i < 600; ++i) {
      json pairs = json::array();
      for (std::size_t n = gen.below(4); n > 0; --n)
        pairs.push_back({gen.form_text(), gen.form_text()});
      forms.push_back(pairs);
    }
    json queries = json::array();
    for (int i = 0; i < 600; ++i) queries.push_back(gen.raw_query());

    oracle_ = new Oracle;
    oracle_->request = {{"urls", urls}, {"setters", setters}, {"forms", forms}, {"queries", queries}};

    char dir_template[] = "/tmp/url_oracle_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::filesystem::path dir = dir_template;
    {
      std::ofstream out(dir / "in.json", std::ios::binary);
      out << oracle_->request.dump(-1, ' ', false, json::error_handler_t::strict);
    }
    const char* node = access("/usr/bin/node", X_OK) == 0 ? "/usr/bin/node" : "node";
    std::string command = std::string(node) + " '" + LORVEK_URL_ORACLE_SCRIPT + "' '" +
                          (dir / "in.json").string() + "' '" + (dir / "out.json").string() + "'";
    int rc = std::system(command.c_str());
    ASSERT_EQ(rc, 0) << command;
    oracle_->answer = json::parse(read_text(dir / "out.json"));
    oracle_->dir = dir;
  }

  static void TearDownTestSuite() {
    // The cases stay on disk when something differed (or LORVEK_URL_ORACLE_KEEP is set), to
    // be replayed by hand.
    if (::testing::UnitTest::GetInstance()->Passed() && !std::getenv("LORVEK_URL_ORACLE_KEEP")) {
      std::filesystem::remove_all(oracle_->dir);
    } else {
      std::ofstream(oracle_->dir / "ours.json") << oracle_->ours.dump();
      std::printf("url oracle cases kept in %s\n", oracle_->dir.c_str());
    }
    delete oracle_;
    oracle_ = nullptr;
  }

  // Reports the first differences in full and counts all of them.
  static void report(std::size_t& differences, const std::string& what, const json& expected,
                     const json& got) {
    if (expected == got) return;
    if (++differences <= 25)
      ADD_FAILURE() << what << "\n  node: " << expected.dump() << "\n  ours: " << got.dump();
  }

  static Oracle* oracle_;
};

Oracle* UrlOracle::oracle_ = nullptr;

TEST_F(UrlOracle, parses_every_component_as_node_does) {
  ASSERT_NE(oracle_, nullptr);
  const json& urls = oracle_->request["urls"];
  const json& expected = oracle_->answer["urls"];
  ASSERT_EQ(urls.size(), expected.size());
  std::size_t differences = 0, parsed = 0;
  std::map<std::string, int> departures;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string& input = urls[i][0].get_ref<const std::string&>();
    json got = ours_parse(input, urls[i][1]);
    oracle_->ours["urls"].push_back(got);
    if (!expected[i].is_null()) ++parsed;
    if (got != expected[i]) {
      if (const char* why = node_departure(input, urls[i][1], expected[i], got)) {
        ++departures[why];
        continue;
      }
    }
    report(differences, "input " + urls[i].dump(), expected[i], got);
  }
  EXPECT_EQ(differences, 0u) << "of " << urls.size() << " inputs";
  for (const auto& [why, count] : departures)
    std::printf("  %d inputs where Node departs from the standard: %s\n", count, why.c_str());
  // The generator must mostly produce addresses that parse, or the test proves little.
  EXPECT_GT(parsed, urls.size() / 2);
}

TEST_F(UrlOracle, setters_and_search_params_give_nodes_href) {
  ASSERT_NE(oracle_, nullptr);
  const json& setters = oracle_->request["setters"];
  const json& expected = oracle_->answer["setters"];
  std::size_t differences = 0;
  for (std::size_t i = 0; i < setters.size(); ++i) {
    json got = ours_set(setters[i][0].get<std::string>(), setters[i][1].get<std::string>(),
                        setters[i][2]);
    oracle_->ours["setters"].push_back(got);
    report(differences, "setter " + setters[i].dump(), expected[i], got);
  }
  EXPECT_EQ(differences, 0u) << "of " << setters.size() << " setter calls";
}

TEST_F(UrlOracle, form_encoding_and_parsing_match_url_search_params) {
  ASSERT_NE(oracle_, nullptr);
  std::size_t differences = 0;
  const json& forms = oracle_->request["forms"];
  for (std::size_t i = 0; i < forms.size(); ++i) {
    json got = base::url::form_urlencode(forms[i].get<base::url::FormPairs>());
    oracle_->ours["forms"].push_back(got);
    report(differences, "form " + forms[i].dump(), oracle_->answer["forms"][i], got);
  }
  const json& queries = oracle_->request["queries"];
  for (std::size_t i = 0; i < queries.size(); ++i) {
    // The URLSearchParams constructor drops one leading "?"; form_parse takes the query alone.
    std::string_view query = queries[i].get_ref<const std::string&>();
    if (query.starts_with('?')) query.remove_prefix(1);
    json got = base::url::form_parse(query);
    oracle_->ours["queries"].push_back(got);
    report(differences, "query " + queries[i].dump(), oracle_->answer["queries"][i], got);
  }
  EXPECT_EQ(differences, 0u);
}

}  // namespace

#endif  // LORVEK_URL_ORACLE_SCRIPT
// clang-format on
