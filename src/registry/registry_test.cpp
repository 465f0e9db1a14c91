/*
 * Pins the product table and its address and cookie rules by running them on addresses built from
 * the configured hosts. Test patterns carry placeholders that fill() replaces with host names read
 * from the registry, so the expectations follow the build's suite domain. The first two tests fix
 * the rows themselves; the later ones feed parsed addresses and cookie headers to single rows and
 * compare the class, the ownership or the error code. Nothing is changed by a test, so they can
 * run in any order.
 */
#include "registry/registry.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"

namespace {

using base::url::Url;
using suite::registry::NavigationClass;
using suite::registry::Product;
using suite::registry::PRODUCTS;

// These copies are made during static initialisation, so the registry table must already hold its
// rows by then, as it does when it is constant-initialised.
const std::string lorvek_host(suite::registry::recorder().host);
const std::string account_host(suite::registry::account().host);
const std::string account_alias(suite::registry::account().aliases.front());

// Replaces every "{L}" (recorder host), "{A}" (account host) and "{a}" (account alias).
std::string fill(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      char k = pattern[i + 1];
      out += k == 'L' ? lorvek_host : k == 'A' ? account_host : account_alias;
      i += 2;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Patterns passed here must parse, since the result is dereferenced. ASSERT_TRUE is not possible
// in a function that returns a value, so the failure is recorded with the filled text.
Url url(std::string_view pattern) {
  auto u = Url::parse(fill(pattern));
  EXPECT_TRUE(u) << fill(pattern);
  return *u;
}

TEST(Registry, rows_keep_their_fixed_positions_and_shape) {
  ASSERT_EQ(PRODUCTS.size(), 11u);
  // Literal indexes are used instead of the named positions, so moving a row together with its
  // constant still fails here.
  EXPECT_EQ(PRODUCTS[2].id, "lorvek");
  EXPECT_EQ(PRODUCTS[10].id, "account");
  EXPECT_EQ(suite::registry::account().aliases.size(), 1u);

  // The set collapses duplicates, so eleven entries at the end prove that the identifiers are
  // unique.
  std::set<std::string_view> ids;
  std::size_t without_cookie = 0;
  for (const auto& p : PRODUCTS) {
    ids.insert(p.id);
    EXPECT_TRUE(p.aliases.size() == 1 || p.aliases.size() == 2) << p.id;
    EXPECT_TRUE(p.landing_path.starts_with("/")) << p.id;
    // Every host is a lower-case name that parses back to itself.
    auto u = Url::parse("https://" + std::string(p.host) + "/");
    ASSERT_TRUE(u) << p.host;
    EXPECT_EQ(u->hostname(), p.host);
    if (p.session_cookie_name.empty()) ++without_cookie;
    // Compares addresses: find() must return the table's own row, not an equal one.
    EXPECT_EQ(suite::registry::find(p.id), &p);
  }
  EXPECT_EQ(ids.size(), 11u);
  EXPECT_EQ(without_cookie, 2u);
  // The count above says how many rows lack a cookie name; these two lines say which.
  EXPECT_TRUE(suite::registry::storage().session_cookie_name.empty());
  EXPECT_TRUE(suite::registry::website().session_cookie_name.empty());
  // The lookup is case-sensitive, and an empty identifier matches no row.
  EXPECT_EQ(suite::registry::find("Lorvek"), nullptr);
  EXPECT_EQ(suite::registry::find(""), nullptr);
}

TEST(Registry, service_rows_sit_on_the_configured_base_addresses) {
  EXPECT_EQ("https://" + lorvek_host, config::LORVEK_BASE);
  EXPECT_EQ("https://" + account_host, config::ACCOUNT_BASE);
  EXPECT_EQ("https://" + std::string(suite::registry::storage().host), config::STORAGE_BASE);
  // The dot in front of the domain matters: without it, a host that merely ends in the same
  // letters would pass.
  for (const auto& p : PRODUCTS)
    EXPECT_TRUE(p.host.ends_with("." + std::string(config::SUITE_DOMAIN))) << p.host;
}

TEST(Registry, owns_and_classifies_addresses_of_the_recorder) {
  const Product& lorvek = suite::registry::recorder();
  struct Case {
    std::string_view url;
    bool owned;
    NavigationClass nav;
  };
  using enum NavigationClass;
  // Ownership and class are listed apart because they differ: an alias host stays in the web view
  // yet is not owned. Refusal outranks the other classes, so a sign-in page with a user name in
  // its address is Refused, not AccountSignIn.
  const Case cases[] = {
      {"https://{L}/", true, Stay},
      {"https://{L}/meetings/12?x=1#top", true, Stay},
      {"https://{L}:443/a", true, Stay},    // the default port is dropped by the parser
      {"HTTPS://{L}./a", false, External},  // a trailing dot is another host
      {"https://{L}:8443/a", false, External},
      {"https://user@{L}/", false, Refused},
      {"https://:pw@{L}/", false, Refused},
      {"http://{L}/", false, Refused},
      {"wss://{L}/", false, Refused},
      {"about:blank", false, Refused},
      {"data:text/html,<p>x</p>", false, Refused},
      {"https://media.{L}/f.mp3", false, Stay},  // alias: stays, not owned
      {"https://media.{L}:444/f.mp3", false, External},
      {"https://elsewhere.example/", false, External},
      // The account service's sign-in pages, on its host or its alias, default port only.
      {"https://{A}/login", false, AccountSignIn},
      {"https://{A}/login/", false, AccountSignIn},
      {"https://{a}/login//", false, AccountSignIn},
      {"https://{A}/api/auth/oauth2/authorize?client_id=x&state=y", false, AccountSignIn},
      {"https://{a}/api/auth/oauth2/authorize/#f", false, AccountSignIn},
      {"https://{A}:443/login", false, AccountSignIn},
      {"https://{A}/LOGIN", false, External},
      {"https://{A}/", false, External},
      {"https://{A}/login/x", false, External},
      {"https://{A}/loginx", false, External},
      {"https://{A}:8443/login", false, External},
      {"https://{a}:8443/api/auth/oauth2/authorize", false, External},
      {"https://x.{A}/login", false, External},
      {"https://u@{A}/login", false, Refused},
  };
  // EXPECT lets the loop go on after a mismatch, and the printed address tells which case failed.
  for (const auto& c : cases) {
    auto u = url(c.url);
    EXPECT_EQ(lorvek.owns(u), c.owned) << u.href();
    EXPECT_EQ(lorvek.navigation(u), c.nav) << u.href();
  }
}

TEST(Registry, storage_and_website_have_no_sign_in_class_and_the_account_row_has) {
  const Product& account = suite::registry::account();
  using enum NavigationClass;
  for (std::string_view pattern :
       {"https://{A}/login", "https://{a}/login/", "https://{A}/api/auth/oauth2/authorize?q=1"}) {
    auto u = url(pattern);
    // For these two rows the account host is just another https host, so its sign-in pages fall
    // through to External.
    EXPECT_EQ(suite::registry::storage().navigation(u), External) << u.href();
    EXPECT_EQ(suite::registry::website().navigation(u), External) << u.href();
    // The sign-in test comes before ownership, so the account service's own pages are no Stay.
    EXPECT_EQ(account.navigation(u), AccountSignIn) << u.href();
    EXPECT_EQ(PRODUCTS[suite::registry::CONTACTS].navigation(u), AccountSignIn) << u.href();
  }
  // Only the sign-in paths are taken out; the account row's other pages stay, on its alias as
  // well.
  EXPECT_EQ(account.navigation(url("https://{A}/settings")), Stay);
  EXPECT_EQ(account.navigation(url("https://{a}/")), Stay);
  EXPECT_FALSE(account.owns(url("https://{a}/")));
}

TEST(Registry, checked_url_accepts_only_owned_absolute_addresses) {
  const Product& lorvek = suite::registry::recorder();
  // The explicit 443 disappears in parsing, so the returned address is the normalised one, not the
  // input text.
  auto ok = lorvek.checked_url(fill("https://{L}:443/start?x=1"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->href(), fill("https://{L}/start?x=1"));
  EXPECT_EQ(lorvek.checked_url("https://" + lorvek_host + "/")->href(), fill("https://{L}/"));

  // The list mixes text that is no absolute address with well-formed addresses the recorder does
  // not own; both must give the same code.
  for (std::string_view text :
       {"/relative/path", "relative", "", "https://", "not a url", "https://media.{L}/",
        "https://{L}:8443/", "http://{L}/", "https://u:p@{L}/", "https://{A}/"}) {
    auto r = lorvek.checked_url(fill(text));
    // Must be an ASSERT: reading error() from a result that holds a value is undefined.
    ASSERT_FALSE(r) << fill(text);
    EXPECT_EQ(r.error(), "invalid_request");
  }
}

TEST(Registry, session_cookie_accepts_only_the_secure_http_only_host_cookie) {
  const Product& lorvek = suite::registry::recorder();
  const Url from = url("https://{L}/api/mobile/v1/web-session");

  auto ok = lorvek.session_cookie(
      from, "lorvek_session=abc123; Secure; HttpOnly; Path=/; SameSite=Lax; Max-Age=3600");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "lorvek_session");
  EXPECT_EQ(ok->value, "abc123");
  EXPECT_EQ(ok->domain, lorvek_host);
  EXPECT_EQ(ok->path, "/");
  EXPECT_EQ(ok->same_site, base::http::SameSite::Lax);
  EXPECT_EQ(ok->max_age, 3600);

  // Attribute names match in any case, and a missing Path still yields "/".
  auto no_path = lorvek.session_cookie(from, "lorvek_session=v; secure; HTTPONLY");
  ASSERT_TRUE(no_path);
  EXPECT_EQ(no_path->path, "/");
  EXPECT_EQ(no_path->domain, lorvek_host);

  struct Case {
    std::string_view from;
    std::string header;
  };
  // A row departs from an accepted header or source address in one respect, so a failure points at
  // one rule. Domain is refused by its mere presence, even when empty, without a value or equal to
  // the host.
  const Case refused[] = {
      {"https://{L}/", "lorvek_session=v; Secure; HttpOnly; Path=/; Domain=" + lorvek_host},
      {"https://{L}/", "lorvek_session=v; Secure; HttpOnly; Domain="},
      {"https://{L}/", "lorvek_session=v; Secure; HttpOnly; dOmAiN"},
      {"https://{L}/", "lorvek_session=v; Secure; HttpOnly; Path=/app"},
      {"https://{L}/", "lorvek_session=v; Secure; HttpOnly; Path="},
      {"https://{L}/", "lorvek_session=v; Secure; Path=/"},
      {"https://{L}/", "lorvek_session=v; HttpOnly; Path=/"},
      {"https://{L}/", "lorvek_session=; Secure; HttpOnly"},
      {"https://{L}/", "Lorvek_session=v; Secure; HttpOnly"},
      {"https://{L}/", "other=v; Secure; HttpOnly"},
      {"https://{L}/", "lorvek_session; Secure; HttpOnly"},
      {"https://{L}/", "=v; Secure; HttpOnly"},
      {"https://media.{L}/", "lorvek_session=v; Secure; HttpOnly"},  // alias: not owned
      {"https://{L}:8443/", "lorvek_session=v; Secure; HttpOnly"},
      {"https://{A}/", "lorvek_session=v; Secure; HttpOnly"},
  };
  for (const auto& c : refused) {
    auto r = lorvek.session_cookie(url(c.from), c.header);
    ASSERT_FALSE(r) << c.from << " " << c.header;
    EXPECT_EQ(r.error(), "invalid_request");
  }
}

// With an empty cookie name, a bare name comparison would accept the header "=v", whose name is
// empty too. This pins that such rows refuse it, also with a space before the equals sign.
TEST(Registry, a_product_without_a_cookie_name_never_accepts_a_cookie) {
  for (const Product* p : {&suite::registry::storage(), &suite::registry::website()}) {
    // The address is the row's own host, so the refusal cannot come from the ownership rule.
    auto from = Url::parse("https://" + std::string(p->host) + "/");
    ASSERT_TRUE(from);
    for (std::string_view header :
         {"=v; Secure; HttpOnly", " =v; Secure; HttpOnly", "session=v; Secure; HttpOnly"})
      EXPECT_FALSE(p->session_cookie(*from, header)) << p->id << " " << header;
  }
}

}  // namespace
