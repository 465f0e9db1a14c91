/*
 * Pins the JSON text of the suite view, the rules that pick the products it lists, and what the
 * profile reader accepts or refuses. Small helpers build organisations and profiles by hand, so a
 * test can fill a Launcher's profile, active organisation and switches directly and ask for a view
 * without contacting the portal. Comparing whole dumps fixes key order, nulls and flags together,
 * while the tables give each row its own Launcher or reply body. The quick flags are compared with
 * the web UI's own source, so that file has to be readable when the tests run.
 */
#include "suite/launcher.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "config/config.h"
#include "support/files.h"

namespace suite {
namespace {

using base::json::Json;

const RefreshTokenStored kNoToken = [] { return false; };
const RefreshTokenStored kToken = [] { return true; };

Organization workspace(std::string id, std::vector<Access> apps,
                       std::optional<std::string> audience = {}) {
  // The name is built before id is moved from; after the move the text of id could no longer be
  // relied on. An id of "o1" gives the name "Org o1", which the expected dumps spell out.
  std::string name = "Org " + id;
  return {std::move(id), std::move(name), std::move(audience), std::move(apps)};
}

Profile profile_of(std::vector<Organization> orgs) {
  return {User{"Ada", "ada@example.org", "sub-1"}, std::move(orgs)};
}

// Keeps the view's order, so comparing the result with a list checks the home order as well as the
// selection.
std::vector<std::string> slugs(const SuiteView& v) {
  std::vector<std::string> out;
  for (const auto& a : v.apps) out.push_back(a.slug);
  return out;
}

// ---- The bytes of the suite view

TEST(SuiteView, signed_out_right_after_set_up) {
  auto shared = launcher::setup();
  auto guard = shared->try_lock();
  // An assertion rather than an expectation, because the guard is dereferenced right below.
  // Nothing else holds the launcher just after set-up, so a single try has to succeed.
  ASSERT_TRUE(guard);
  // The text goes through fmt, so each doubled brace prints as one and the single {} takes the
  // running version. A version bump therefore needs no edit here.
  EXPECT_EQ((*guard)->view(std::nullopt, kNoToken).dump(),
            fmt::format(R"({{"active":"","apps":[],"canLogout":false,"canOpenAccount":false,)"
                        R"("error":null,"profile":null,"update":false,"version":"{}"}})",
                        config::VERSION));
  // A stored refresh token is enough to offer the sign-out.
  EXPECT_TRUE((*guard)->view(std::nullopt, kToken).can_logout);
}

TEST(SuiteView, signed_in_lists_the_active_organisations_products_in_home_order_with_sorted_keys) {
  Launcher l;
  // The access entries are deliberately not in home order. From them, "sign" drops out because it
  // is pending and "forms" because it is switched off below, while "notes" stays with granted
  // false and so quick false. "events" has no entry of its own and follows "contacts"; "drive" and
  // "site" appear without any entry.
  l.profile = profile_of({
      workspace("o1", {{"contacts", "granted"},
                       {"lorvek", "granted"},
                       {"notes", "not_assigned"},
                       {"sign", "pending"},
                       {"forms", "granted"},
                       {"press", "granted"}}),
      workspace("me", {}, "individual"),
  });
  l.active_org = "o1";
  l.disabled = {"forms"};
  SuiteView v = l.view(std::nullopt, kNoToken);
  // Set on the returned view, not on the launcher. The key then sorts between "error" and
  // "profile" in the dump, and the next view from the same launcher lacks it.
  v.fresh = true;
  EXPECT_EQ(v.dump(), fmt::format(R"({{"active":"o1","apps":[)"
                                  R"({{"granted":true,"quick":true,"slug":"lorvek"}},)"
                                  R"({{"granted":true,"quick":true,"slug":"press"}},)"
                                  R"({{"granted":true,"quick":true,"slug":"contacts"}},)"
                                  R"({{"granted":true,"quick":true,"slug":"events"}},)"
                                  R"({{"granted":false,"quick":false,"slug":"notes"}},)"
                                  R"({{"granted":true,"quick":false,"slug":"drive"}},)"
                                  R"({{"granted":true,"quick":false,"slug":"site"}}],)"
                                  R"("canLogout":true,"canOpenAccount":true,"error":null,"fresh":true,)"
                                  R"("profile":{{"organizations":[)"
                                  R"({{"audience":null,"id":"o1","name":"Org o1"}},)"
                                  R"({{"audience":"individual","id":"me","name":"Org me"}}],)"
                                  R"("user":{{"email":"ada@example.org","name":"Ada"}}}},)"
                                  R"("update":false,"version":"{}"}})",
                                  config::VERSION));
  // "fresh" and "relogin" are there only when a caller adds them.
  EXPECT_FALSE(l.view(std::nullopt, kNoToken).to_json().contains("fresh"));
  SuiteView relogin = l.view("login_required", kNoToken);
  relogin.relogin = "notes";
  Json doc = relogin.to_json();
  EXPECT_EQ(doc["relogin"], "notes");
  EXPECT_EQ(doc["error"], "login_required");
}

// The six products whose quick action the web UI's catalogue offers, in its order (the list
// QUICK of web/palette.js).
std::vector<std::string> ui_quick_products() {
  // The path is a macro supplied by the build, so the list is read from the UI source itself
  // instead of being repeated here.
  const std::string source = test_support::read_text(LORVEK_UI_PALETTE);
  std::smatch list;
  // The group takes everything up to the first closing bracket, line breaks included, so the list
  // may span several lines. If the declaration is renamed or written differently, the result is
  // empty and the size check in the caller reports it.
  if (!std::regex_search(source, list, std::regex(R"(export const QUICK = \[([^\]]*)\])"))) return {};
  std::vector<std::string> out;
  const std::string items = list[1];
  // Matches lowercase letters between double quotes only. A slug with a digit or a hyphen, or one
  // in single quotes, would be skipped and show up as a wrong count.
  const std::regex quoted(R"re("([a-z]+)")re");
  // The iterator refers to both the text and the expression without copying them, so both are
  // named locals that outlive the loop.
  for (auto it = std::sregex_iterator(items.begin(), items.end(), quoted); it != std::sregex_iterator();
       ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(SuiteView, quick_flags_are_the_quick_actions_of_the_ui_catalogue_and_each_has_its_landing) {
  std::vector<Access> every;
  // Grants every home row, so a missing quick flag can only come from the product itself and not
  // from its access status.
  for (const HomeProduct& p : HOME_PRODUCTS)
    every.push_back({std::string(registry::PRODUCTS[p.row].id), "granted"});
  Launcher l;
  l.profile = profile_of({workspace("o1", every)});
  l.active_org = "o1";
  const SuiteView v = l.view(std::nullopt, kNoToken);
  std::vector<std::string> quick;
  for (const auto& a : v.apps) {
    if (a.quick) quick.push_back(a.slug);
  }
  const std::vector<std::string> ui = ui_quick_products();
  // Stops the test before the comparison when the list could not be read, so the message names the
  // file instead of showing two unequal lists. Adding or removing a quick product in the UI means
  // changing this count too.
  ASSERT_EQ(ui.size(), 6u) << "QUICK not found in " << LORVEK_UI_PALETTE;
  EXPECT_EQ(quick, ui);

  // A product flagged quick lands somewhere: a path in the product, or the recorder's own page;
  // one without the flag answers "quick" with invalid_request (no path).
  for (const HomeProduct& p : HOME_PRODUCTS) {
    const std::string id(registry::PRODUCTS[p.row].id);
    const bool flagged = std::find(quick.begin(), quick.end(), id) != quick.end();
    // Three outcomes meet here: a flagged product has a path, an unflagged one has none, and the
    // recorder is flagged yet has no path because its quick action does not go through quick_path.
    EXPECT_EQ(quick_path(p.row).has_value(), flagged && p.row != registry::RECORDER) << id;
  }
  EXPECT_EQ(quick_path(registry::CONTACTS), "/contacts/new");
  EXPECT_EQ(quick_path(registry::EVENTS), "/events/new");
  // "/" is a real landing path and differs from having no path, which Launcher::open answers with
  // invalid_request.
  EXPECT_EQ(quick_path(registry::PUBLISHING), "/");
}

TEST(SuiteView, blocked_by_a_required_shell_update_keeps_the_products_and_shows_the_code) {
  Launcher l;
  l.profile = profile_of({workspace("o1", {{"lorvek", "granted"}})});
  // An absent user name has to appear as null in the dump, not as an empty string or a missing
  // key.
  l.profile->user.name.reset();
  l.active_org = "o1";
  // The flag and the error code are supplied separately, just as Launcher::load sets the one and
  // returns the other. The flag shows up as "update":true and does not empty the product list.
  l.update_required = true;
  EXPECT_EQ(l.view("shell_update_required", kNoToken).dump(),
            fmt::format(R"({{"active":"o1","apps":[)"
                        R"({{"granted":true,"quick":true,"slug":"lorvek"}},)"
                        R"({{"granted":true,"quick":false,"slug":"drive"}},)"
                        R"({{"granted":true,"quick":false,"slug":"site"}}],)"
                        R"("canLogout":true,"canOpenAccount":true,"error":"shell_update_required",)"
                        R"("profile":{{"organizations":[{{"audience":null,"id":"o1","name":"Org o1"}}],)"
                        R"("user":{{"email":"ada@example.org","name":null}}}},)"
                        R"("update":true,"version":"{}"}})",
                        config::VERSION));
}

// ---- Which products the view lists

TEST(SuiteView, products_follow_the_access_rules_and_switches) {
  // The defaults cover the common row: active organisation "o1" and an account page that can be
  // opened. A row that differs only in the last field still has to spell out the ones before it,
  // since the values are given by position.
  struct Case {
    const char* name;
    std::vector<Access> apps;
    std::optional<std::string> audience;
    std::vector<std::string> disabled;
    std::string active = "o1";
    std::vector<std::string> expected;
    bool can_open_account = true;
  };
  // Companion example: with "contacts" granted, switching off "contacts" removes "events" too,
  // while switching off "events" leaves "contacts"; an entry for "events" alone lists neither. A
  // personal space, an unlisted organisation and an empty active id also lose "drive" and "site",
  // although those need no access entry.
  const Case cases[] = {
      {"no access entries: only the two access-free rows", {}, {}, {}, "o1", {"drive", "site"}},
      {"first entry of a slug counts",
       {{"notes", "granted"}, {"notes", "not_assigned"}},
       {},
       {},
       "o1",
       {"notes", "drive", "site"}},
      {"other statuses leave the product out",
       {{"notes", "pending"}, {"sign", "revoked"}},
       {},
       {},
       "o1",
       {"drive", "site"}},
      {"the main product's switch removes its companion",
       {{"contacts", "granted"}},
       {},
       {"contacts"},
       "o1",
       {"drive", "site"}},
      {"the companion's own switch removes only it",
       {{"contacts", "granted"}},
       {},
       {"events"},
       "o1",
       {"contacts", "drive", "site"}},
      {"the companion's own entry is not looked at",
       {{"events", "granted"}},
       {},
       {},
       "o1",
       {"drive", "site"}},
      {"switched-off access-free rows go", {}, {}, {"drive", "site"}, "o1", {}},
      {"a personal space lists nothing", {{"notes", "granted"}}, "individual", {}, "o1", {}, false},
      {"an organisation the profile does not list", {{"notes", "granted"}}, {}, {}, "o2", {}, false},
      {"no active organisation", {{"notes", "granted"}}, {}, {}, "", {}, false},
      {"the account row switched off", {}, {}, {"account"}, "o1", {"drive", "site"}, false},
      {"another audience is a workspace",
       {{"notes", "granted"}},
       "team",
       {},
       "o1",
       {"notes", "drive", "site"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so switches and profile cannot carry over from the row before.
    Launcher l;
    l.profile = profile_of({workspace("o1", c.apps, c.audience)});
    l.active_org = c.active;
    l.disabled = c.disabled;
    SuiteView v = l.view(std::nullopt, kNoToken);
    EXPECT_EQ(slugs(v), c.expected);
    EXPECT_EQ(v.can_open_account, c.can_open_account);
    // The active id is echoed even when the profile does not list it, as in the "o2" row, where
    // the product list is empty.
    EXPECT_EQ(v.active, c.active);
  }
}

TEST(Organization, access_of_a_personal_space_the_account_row_and_the_companion) {
  Organization o = workspace("o1", {{"contacts", "not_assigned"}, {"lorvek", "granted"}});
  EXPECT_EQ(o.access("lorvek"), "granted");
  EXPECT_EQ(o.access("account"), "granted") << "without any entry";
  // The answer comes from the "contacts" entry. "not_assigned" is a status that was found, whereas
  // "notes" below has no entry and gives no value.
  EXPECT_EQ(o.access("events"), "not_assigned");
  EXPECT_EQ(o.access("notes"), std::nullopt);
  // Only the audience changes, so the same entries now give no value, and even the account row
  // loses its entry-free grant.
  o.audience = "individual";
  EXPECT_EQ(o.access("lorvek"), std::nullopt);
  EXPECT_EQ(o.access("account"), std::nullopt);
}

TEST(Launcher, recorder_organisations_switched_off_products_and_membership) {
  Profile p =
      profile_of({workspace("b", {{"lorvek", "granted"}}), workspace("a", {{"lorvek", "granted"}}),
                  workspace("c", {{"lorvek", "not_assigned"}}),
                  workspace("d", {{"lorvek", "granted"}}, "individual")});
  // The result is a set, so "b" before "a" in the profile does not matter. "c" lacks the grant and
  // "d" is personal despite having it; with the flag false nothing is returned.
  EXPECT_EQ(recorder_organizations(p, true), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(recorder_organizations(p, false).empty());

  auto config = base::json::parse_strict(
      R"([{"slug":"notes","status":"disabled"},{"slug":"sign","status":"enabled"},)"
      R"({"slug":3,"status":"disabled"},{"status":"disabled"},"forms",)"
      R"({"slug":"press","status":"DISABLED"},{"slug":"drive","status":"disabled"}])");
  ASSERT_TRUE(config);
  // Malformed entries are skipped, not treated as errors: a numeric slug, a missing slug and a
  // bare string all drop out. The status must match exactly, so "DISABLED" leaves "press" on, and
  // the result keeps the input order.
  EXPECT_EQ(switched_off(*config), (std::vector<std::string>{"notes", "drive"}));

  Launcher l;
  EXPECT_FALSE(l.is_member("a"));
  l.profile = p;
  // Membership asks whether the profile lists the organisation, not what it may use: "c" counts
  // although its product is not assigned. Without a profile, nothing is a member.
  EXPECT_TRUE(l.is_member("c"));
  EXPECT_FALSE(l.is_member("z"));
  // "d" is listed but personal, so being a member is not enough to be in a workspace.
  l.active_org = "d";
  EXPECT_FALSE(l.in_workspace());
  l.active_org = "a";
  EXPECT_TRUE(l.in_workspace());
}

// ---- The profile reader

TEST(ProfileFromJson, reads_the_records_in_order_and_ignores_other_members) {
  auto p = profile_from_json(
      R"({"user":{"email":"e@x","sub":"s","extra":1},"more":[],"organizations":[)"
      R"({"id":"o1","name":"One","audience":null,"apps":[{"slug":"notes","access":"granted","x":0},)"
      R"({"slug":"sign","access":"weird"}]},{"id":"o2","name":"Two","audience":"individual","apps":[]}]})");
  ASSERT_TRUE(p.has_value()) << p.error().message;
  // An absent user name reads as no value, and so does the null audience below. The unknown
  // members "extra", "more" and "x" do no harm.
  EXPECT_EQ(p->user, (User{std::nullopt, "e@x", "s"}));
  ASSERT_EQ(p->organizations.size(), 2u);
  // The unfamiliar status "weird" is kept as text; judging statuses is left to the code that uses
  // the profile.
  EXPECT_EQ(p->organizations[0],
            (Organization{"o1", "One", std::nullopt, {{"notes", "granted"}, {"sign", "weird"}}}));
  EXPECT_EQ(p->organizations[1].audience, "individual");
  EXPECT_EQ(
      profile_from_json(R"({"user":{"name":null,"email":" E ","sub":""},"organizations":[]})")->user,
      (User{std::nullopt, " E ", ""}))
      << "nothing trimmed";
}

TEST(ProfileFromJson, refuses_a_reply_that_breaks_the_reading_rules) {
  // Valid pieces for the bodies below, so that each row breaks a single rule and a refusal can be
  // traced to it.
  const std::string org = R"({"id":"o","name":"n","apps":[]})";
  const std::string user = R"({"email":"e","sub":"s"})";
  struct Case {
    const char* name;
    std::string body;
  };
  // Duplicate keys are refused at every depth, where a parser that keeps the last value would
  // accept them. Null is allowed for the user name and the audience but not for email or access.
  // In the row whose second organisation is the string "o2", the first is valid, so one bad
  // element refuses the whole reply.
  const Case cases[] = {
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"user given twice", R"({"user":)" + user + R"(,"user":)" + user + R"(,"organizations":[]})"},
      {"email given twice", R"({"user":{"email":"e","email":"f","sub":"s"},"organizations":[]})"},
      {"slug given twice in an access entry",
       R"({"user":)" + user +
           R"(,"organizations":[{"id":"o","name":"n","apps":[{"slug":"a","slug":"b","access":"granted"}]}]})"},
      {"missing user", R"({"organizations":[]})"},
      {"missing organizations", R"({"user":)" + user + "}"},
      {"missing email", R"({"user":{"sub":"s"},"organizations":[]})"},
      {"missing sub", R"({"user":{"email":"e","name":"n"},"organizations":[]})"},
      {"missing organisation id",
       R"({"user":)" + user + R"(,"organizations":[{"name":"n","apps":[]}]})"},
      {"missing organisation name",
       R"({"user":)" + user + R"(,"organizations":[{"id":"o","apps":[]}]})"},
      {"missing apps", R"({"user":)" + user + R"(,"organizations":[{"id":"o","name":"n"}]})"},
      {"missing access",
       R"({"user":)" + user + R"(,"organizations":[{"id":"o","name":"n","apps":[{"slug":"a"}]}]})"},
      {"missing slug", R"({"user":)" + user +
                           R"(,"organizations":[{"id":"o","name":"n","apps":[{"access":"granted"}]}]})"},
      {"user not an object", R"({"user":"u","organizations":[]})"},
      {"organizations not an array", R"({"user":)" + user + R"(,"organizations":{}})"},
      {"organisation not an object",
       R"({"user":)" + user + R"(,"organizations":[)" + org + R"(,"o2"]})"},
      {"email null", R"({"user":{"email":null,"sub":"s"},"organizations":[]})"},
      {"sub a number", R"({"user":{"email":"e","sub":7},"organizations":[]})"},
      {"name a number", R"({"user":{"name":1,"email":"e","sub":"s"},"organizations":[]})"},
      {"audience a boolean",
       R"({"user":)" + user + R"(,"organizations":[{"id":"o","name":"n","audience":false,"apps":[]}]})"},
      {"id a number", R"({"user":)" + user + R"(,"organizations":[{"id":1,"name":"n","apps":[]}]})"},
      {"apps an object",
       R"({"user":)" + user + R"(,"organizations":[{"id":"o","name":"n","apps":{}}]})"},
      {"access entry not an object",
       R"({"user":)" + user + R"(,"organizations":[{"id":"o","name":"n","apps":["a"]}]})"},
      {"access null",
       R"({"user":)" + user +
           R"(,"organizations":[{"id":"o","name":"n","apps":[{"slug":"a","access":null}]}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(profile_from_json(c.body).has_value()) << c.body;
  }
}

}  // namespace
}  // namespace suite
