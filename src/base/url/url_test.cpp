/*
 * Checks a URL type against the URL Standard, from text to components and back. The first tests
 * are tables: one compares every component of parsed absolute addresses, one lists inputs that
 * parse must refuse, and one resolves references against a single base. Later tests cover origins,
 * ports and host kinds. The last two change one Url in place through its setters, so their steps
 * must stay in order. A refused input shows as an empty optional.
 */
#include "base/url/url.h"

#include <gtest/gtest.h>

namespace {

using base::url::Url;

struct Parts {
  const char* input;
  const char* href;
  const char* host;
  const char* port;
  const char* username;
  const char* password;
  const char* pathname;
  const char* search;
  const char* hash;
  const char* origin;
};

TEST(Url, normalises_absolute_addresses_as_browsers_do) {
  const Parts cases[] = {
      {"HTTPS://User:Pw@Example.COM:443/a/../b?x#y", "https://User:Pw@example.com/b?x#y", "example.com",
       "", "User", "Pw", "/b", "?x", "#y", "https://example.com"},
      {"https://example.com:8443", "https://example.com:8443/", "example.com:8443", "8443", "", "", "/",
       "", "", "https://example.com:8443"},
      {"https://example.com:0443/", "https://example.com/", "example.com", "", "", "", "/", "", "",
       "https://example.com"},
      {"http://example.com:443/", "http://example.com:443/", "example.com:443", "443", "", "", "/", "",
       "", "http://example.com:443"},
      {"https://Bücher.DE/", "https://xn--bcher-kva.de/", "xn--bcher-kva.de", "", "", "", "/", "", "",
       "https://xn--bcher-kva.de"},
      {"https://ＥＸＡＭＰＬＥ。com/", "https://example.com/", "example.com", "", "", "", "/", "", "",
       "https://example.com"},
      {"https://faß.de/", "https://xn--fa-hia.de/", "xn--fa-hia.de", "", "", "", "/", "", "",
       "https://xn--fa-hia.de"},
      {"https://-lead.ab--cd.com/", "https://-lead.ab--cd.com/", "-lead.ab--cd.com", "", "", "", "/", "",
       "", "https://-lead.ab--cd.com"},
      {"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1", "", "", "", "/", "", "", "http://127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1", "", "", "", "/", "", "",
       "http://127.0.0.1"},
      {"http://[0:0::1]:80/", "http://[::1]/", "[::1]", "", "", "", "/", "", "", "http://[::1]"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "[::ffff:c0a8:1]", "", "", "", "/", "",
       "", "http://[::ffff:c0a8:1]"},
      {"https:\\\\example.com\\a\\b", "https://example.com/a/b", "example.com", "", "", "", "/a/b", "",
       "", "https://example.com"},
      {" \thttps://ex\nam\rple.com/ \x01", "https://example.com/", "example.com", "", "", "", "/", "",
       "", "https://example.com"},
      {"https://a@b@example.com/", "https://a%40b@example.com/", "example.com", "", "a%40b", "", "/", "",
       "", "https://example.com"},
      {"https://user:@example.com/", "https://user@example.com/", "example.com", "", "user", "", "/", "",
       "", "https://example.com"},
      {"https://example.com/a b/%2e%2E/é?q=a b'#f g", "https://example.com/%C3%A9?q=a%20b%27#f%20g",
       "example.com", "", "", "", "/%C3%A9", "?q=a%20b%27", "#f%20g", "https://example.com"},
      {"https://example.com/?#", "https://example.com/?#", "example.com", "", "", "", "/", "", "",
       "https://example.com"},
      {"about:blank", "about:blank", "", "", "", "", "blank", "", "", "null"},
      {"data:text/plain,a b", "data:text/plain,a b", "", "", "", "", "text/plain,a b", "", "", "null"},
      {"blob:https://example.com:8443/id", "blob:https://example.com:8443/id", "", "", "", "",
       "https://example.com:8443/id", "", "", "https://example.com:8443"},
      {"foo://Host:99/x", "foo://Host:99/x", "Host:99", "99", "", "", "/x", "", "", "null"},
      {"file:///C:/a/../../b", "file:///C:/b", "", "", "", "", "/C:/b", "", "", "null"},
      {"file://localhost/etc", "file:///etc", "", "", "", "", "/etc", "", "", "null"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/", "", "", "", "", "//not-a-host/", "", "",
       "null"},
      // Ill-formed UTF-8 counts as U+FFFD.
      {"https://example.com/\xFF", "https://example.com/%EF%BF%BD", "example.com", "", "", "",
       "/%EF%BF%BD", "", "", "https://example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = Url::parse(c.input);
    // Stops the test before an empty optional would be dereferenced; the EXPECT lines after it let
    // one row report several wrong parts.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->pathname(), c.pathname);
    EXPECT_EQ(url->search(), c.search);
    EXPECT_EQ(url->hash(), c.hash);
    EXPECT_EQ(url->origin(), c.origin);
    // The serialisation reads back as itself.
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), url->href());
  }
}

TEST(Url, refuses_what_browsers_refuse) {
  // Some rows sit just past a limit: 65536 is one more than a 16-bit port holds, and 4294967296 is
  // 2^32, one more than an IPv4 address holds. A host whose last label is numeric must be a valid
  // IPv4 address, so foo.09 fails instead of passing as a name. Escapes are decoded before the
  // host is checked, so %20 is refused like a plain space.
  const char* const cases[] = {
      "",
      "relative/path",
      "/absolute/path",
      "https://",
      "https://:443/",
      "https://user@/",
      "https://exa mple.com/",
      "https://exa%20mple.com/",
      "https://a<b/",
      "https://a%25b/",
      "https://example.com:65536/",
      "https://example.com:8a/",
      "https://example.com:-1/",
      "http://[::1/",
      "http://[1:2:3:4:5:6:7:8:9]/",
      "http://[::1.2.3.04]/",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "http://4294967296/",
      "http://foo.09/",
      "http://xn--a.com/",
      "http://a\xE2\x80\x8D"
      "b.com/",                                           // a joiner outside its context
      "http://trail-.\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84/",  // bidi rule broken by "trail-"
      "http://\xEF\xBF\xBD.com/",
      "foo://ex ample/",
      "1http://example.com/",
  };
  for (const char* input : cases) EXPECT_FALSE(Url::parse(input).has_value()) << input;
}

TEST(Url, resolves_references_against_a_base) {
  // The base has a path, a query and a fragment so that the rows show which parts are inherited.
  // An empty reference keeps path and query but not the fragment; "other" replaces only "page";
  // surplus ".." steps stop at the root. "https:x" shares the base's scheme and is read as
  // relative, while "http:x" becomes an absolute address with host x.
  auto base = Url::parse("https://lorvek.example.com/dir/page?q=1#f");
  ASSERT_TRUE(base.has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"/meetings/abc", "https://lorvek.example.com/meetings/abc"},
      {"/", "https://lorvek.example.com/"},
      {"", "https://lorvek.example.com/dir/page?q=1"},
      {"other", "https://lorvek.example.com/dir/other"},
      {"../../../x", "https://lorvek.example.com/x"},
      {"/a/%2e%2E/b/./c/..", "https://lorvek.example.com/b/"},
      {"?x=2", "https://lorvek.example.com/dir/page?x=2"},
      {"#top", "https://lorvek.example.com/dir/page?q=1#top"},
      {"//other.example.com/x", "https://other.example.com/x"},
      {"/\t/other.example.com/x", "https://other.example.com/x"},
      {"\\\\other.example.com\\x", "https://other.example.com/x"},
      {"https:x", "https://lorvek.example.com/dir/x"},
      {"http:x", "http://x/"},
      {"about:blank", "about:blank"},
  };
  for (const auto& [input, href] : cases) {
    auto url = base->resolve(input);
    ASSERT_TRUE(url.has_value()) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
}

// Where Node's parser departs from the URL Standard, these are the standard's answers.
TEST(Url, follows_the_standard_where_node_departs_from_it) {
  // An opaque path has no segments to resolve against, so only a reference that begins with "#" is
  // accepted; "./#x" has a path part and fails.
  auto blank = Url::parse("about:blank");
  ASSERT_TRUE(blank.has_value());
  EXPECT_FALSE(blank->resolve("x").has_value());
  EXPECT_FALSE(blank->resolve("./#x").has_value());
  EXPECT_EQ(blank->resolve("#x")->href(), "about:blank#x");

  EXPECT_EQ(Url::parse("foo://h/..")->href(), "foo://h/");
  // The base's last segment, b, goes when the reference is merged, the first ".." removes a, and
  // the other two find nothing left to remove.
  EXPECT_EQ(Url::parse("foo://h/a/b")->resolve("../../..")->href(), "foo://h/");
  EXPECT_EQ(Url::parse("https://h/?")->resolve("#f")->href(), "https://h/?#f");
  // Only a first segment of one letter and a colon counts as a drive letter. "a:b" is an ordinary
  // segment and is removed, while "a:" on the next line stays however many ".." steps follow.
  EXPECT_EQ(Url::parse("file:///a:b/")->resolve("../x")->href(), "file:///x");
  EXPECT_EQ(Url::parse("file:///a:/b/")->resolve("../../x")->href(), "file:///a:/x");
}

TEST(Url, compares_tuple_origins) {
  auto u = [](const char* s) { return *Url::parse(s); };
  EXPECT_TRUE(u("https://example.com:443/a").same_origin(u("https://EXAMPLE.com/b?c")));
  EXPECT_TRUE(u("https://user:pw@example.com/").same_origin(u("https://example.com/")));
  // A blob address takes its origin from the address held in its path.
  EXPECT_TRUE(u("blob:https://example.com/id").same_origin(u("https://example.com/")));
  EXPECT_FALSE(u("https://example.com:8443/").same_origin(u("https://example.com/")));
  EXPECT_FALSE(u("http://example.com/").same_origin(u("https://example.com/")));
  EXPECT_FALSE(u("https://a.example.com/").same_origin(u("https://example.com/")));
  // Opaque origins equal nothing, not even themselves.
  EXPECT_FALSE(u("about:blank").same_origin(u("about:blank")));
  EXPECT_FALSE(u("file:///a").same_origin(u("file:///a")));
  EXPECT_FALSE(u("blob:about:blank").same_origin(u("blob:about:blank")));
  EXPECT_EQ(u("file:///a").origin(), "null");
}

TEST(Url, reports_ports_and_kinds) {
  auto u = [](const char* s) { return *Url::parse(s); };
  EXPECT_EQ(u("https://h/").port_or_default(), 443);
  // Parsing drops a default port, so the explicit 443 is no longer there to report and only
  // port_or_default still gives it.
  EXPECT_EQ(u("https://h:443/").port_number(), std::nullopt);
  EXPECT_EQ(u("https://h:8443/").port_or_default(), 8443);
  EXPECT_EQ(u("ws://h/").port_or_default(), 80);
  EXPECT_EQ(u("ftp://h/").port_or_default(), 21);
  EXPECT_EQ(u("foo://h/").port_or_default(), std::nullopt);
  EXPECT_EQ(u("foo://h:80/").port_or_default(), 80);
  EXPECT_EQ(u("https://h/").scheme(), "https");
  EXPECT_EQ(u("HTTPS://h/").protocol(), "https:");
  EXPECT_TRUE(u("file:///x").is_special());
  // The host is present but empty, which differs from about:blank, where there is none.
  EXPECT_TRUE(u("file:///x").has_host());
  EXPECT_FALSE(u("about:blank").is_special());
  EXPECT_FALSE(u("about:blank").has_host());
  EXPECT_TRUE(u("about:blank").has_opaque_path());
  EXPECT_FALSE(u("foo:/x").has_opaque_path());
  EXPECT_TRUE(u("https://u@h/").has_credentials());
  EXPECT_TRUE(u("https://:p@h/").has_credentials());
  EXPECT_FALSE(u("https://:@h/").has_credentials());
}

TEST(Url, setters_act_as_the_url_api_setters) {
  auto url = *Url::parse("https://account.example.com/old?x#frag");
  url.set_pathname("/new");
  // The leading "?" is taken as the mark, and "#" is escaped to %23 so that it cannot start a
  // fragment; the existing #frag stays.
  url.set_search("?q=a b#c");
  EXPECT_EQ(url.href(), "https://account.example.com/new?q=a%20b%23c#frag");
  url.set_hash("");
  url.set_search("");
  EXPECT_EQ(url.href(), "https://account.example.com/new");
  // An empty query is kept as a bare "?", where set_search("") above removed it; removal here
  // takes std::nullopt.
  url.set_query("");
  EXPECT_EQ(url.href(), "https://account.example.com/new?");
  url.set_query(std::nullopt);
  url.set_pathname("a/../b c");
  url.set_hash("#x y");
  EXPECT_EQ(url.href(), "https://account.example.com/b%20c#x%20y");
  url.clear_fragment();
  EXPECT_EQ(url.href(), "https://account.example.com/b%20c");

  // An opaque path keeps its value; removing what follows it drops its trailing spaces.
  auto data = *Url::parse("data:a  #x");
  data.set_pathname("/other");
  EXPECT_EQ(data.href(), "data:a  #x");
  data.set_hash("");
  EXPECT_EQ(data.href(), "data:a");
}

TEST(Url, search_params_read_and_write_the_query_form_urlencoded) {
  auto url = *Url::parse("https://lorvek.example.com/api/auth/mobile/oauth-start?stale=1");
  url.set_search_params({{"code_challenge", "abc-_"},
                         {"redirect_uri", "http://127.0.0.1:5173/callback"},
                         {"deviceName", "Morvelin Lorvek (Mac)"}});
  EXPECT_EQ(url.href(),
            "https://lorvek.example.com/api/auth/mobile/oauth-start?code_challenge=abc-_"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5173%2Fcallback"
            "&deviceName=Morvelin+Lorvek+%28Mac%29");
  auto pairs = url.search_params();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[1].second, "http://127.0.0.1:5173/callback");
  EXPECT_EQ(pairs[2].second, "Morvelin Lorvek (Mac)");

  // An empty list removes the query together with its "?".
  url.set_search_params({});
  EXPECT_EQ(url.href(), "https://lorvek.example.com/api/auth/mobile/oauth-start");

  auto account = *Url::parse("https://account.example.com");
  account.set_pathname("/new");
  // With no query yet, this pair starts one. Spaces become "+", and the literal "&" and "%" are
  // escaped, since left bare they would split the pair or read as an escape when parsed back.
  account.append_search_param("q", "où est l'été ? 50% & plus");
  EXPECT_EQ(account.href(),
            "https://account.example.com/new?q=o%C3%B9+est+l%27%C3%A9t%C3%A9+%3F+50%25+%26+plus");
  EXPECT_EQ(account.search_params().at(0).second, "où est l'été ? 50% & plus");
}

}  // namespace
