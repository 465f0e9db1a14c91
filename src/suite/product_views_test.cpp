#include "suite/product_views.h"

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "base/rt/clock.h"
#include "base/rt/runtime.h"
#include "config/config.h"
#include "suite/testing_views.h"

namespace {

using namespace std::chrono_literals;
using base::http::Cookie;
using suite::windows::ProductRect;
using suite::windows::ProductWindows;
using suite::windows::Relogin;
using suite::windows::StoreId;

using suite::testing::FakeShell;

const auto& notes = suite::registry::PRODUCTS[suite::registry::NOTES];
const auto& forms = suite::registry::PRODUCTS[suite::registry::FORMS];
// The origin matches what `product_area` gives for the default flags: 64 beside the compact
// sidebar, 38 without banner or palette.
const ProductRect area{64, 38, 800, 600};

// With `secure` false the name and value still match on reading back, but the flag check in
// `cookie_in_place` fails. That is how a cookie that never arrives is imitated.
Cookie session(bool secure = true) {
  Cookie c;
  c.name = "notes_session";
  c.value = "s3";
  c.domain = std::string(notes.host);
  c.path = "/";
  c.secure = secure;
  c.http_only = true;
  return c;
}

class ProductViews : public ::testing::Test {
 protected:
  // The code under test sleeps on this clock between attempts, and no test advances it by hand.
  ProductViews() { clock.set_auto_advance(true); }
  std::string start(const suite::registry::Product& p, std::string path = "/start") {
    return "https://" + std::string(p.host) + path;
  }
  suite::windows::ViewOutcome show(const suite::registry::Product& p, std::optional<Cookie> c,
                                   Relogin relogin = Relogin::No,
                                   std::optional<ProductRect> rect = area) {
    return rt.block_on(windows.show(p, std::move(c), start(p), relogin, rect));
  }
  base::rt::Runtime rt{base::rt::Runtime::Options{.worker_threads = 1, .blocking_threads = 1}};
  base::rt::ManualClock clock;
  FakeShell shell;
  // Declared after `shell` and `clock` because it keeps references to both: they are built before
  // it and destroyed after it.
  ProductWindows windows{shell, clock, {}};
};

TEST_F(ProductViews, a_new_view_gets_its_store_agent_and_cookie_then_loads_and_comes_forward) {
  // Forms is opened first so that there is a visible view for notes to push aside.
  ASSERT_TRUE(show(forms, std::nullopt));
  ASSERT_TRUE(show(notes, session()));
  const auto& v = shell.views.at("app-notes");
  EXPECT_EQ(v.spec.store, suite::windows::store(notes));
  EXPECT_EQ(v.spec.user_agent, config::product_user_agent());
  EXPECT_TRUE(v.spec.user_agent.ends_with(" (macos; contract 1)"));
  EXPECT_EQ(v.spec.rect, area);
  EXPECT_EQ(v.spec.downloads, "/home/u/Downloads");
  ASSERT_TRUE(v.spec.navigation);
  // The blank page comes from the creation, the second load from the navigation after the cookie
  // check.
  EXPECT_EQ(v.loads, (std::vector<std::string>{"about:blank", start(notes)}));
  // One read is enough when the cookie matches at once, so no pause is taken.
  EXPECT_EQ(shell.cookie_reads, 1);
  EXPECT_TRUE(v.visible);
  EXPECT_TRUE(v.focused);
  EXPECT_FALSE(shell.views.at("app-forms").visible) << "one product view shows at a time";
}

TEST_F(ProductViews, a_reused_view_is_navigated_and_shown_without_a_new_view) {
  ASSERT_TRUE(show(notes, session()));
  // The view goes on owning this object, so an equal address later proves that the handlers were
  // not replaced.
  auto* first = shell.views.at("app-notes").spec.navigation.get();
  // Hides notes, so that its being visible at the end can only come from the second show.
  ASSERT_TRUE(windows.activate("main"));
  EXPECT_FALSE(shell.views.at("app-notes").visible);
  shell.main_window = false;  // not needed for a view that exists
  ASSERT_TRUE(show(notes, session()));
  const auto& v = shell.views.at("app-notes");
  EXPECT_EQ(v.spec.navigation.get(), first) << "the handlers stay those of its creation";
  // Blank page, first start, second start. A view made anew would have only two loads.
  EXPECT_EQ(v.loads.size(), 3u);
  EXPECT_TRUE(v.visible);
}

TEST_F(ProductViews, a_cookie_that_never_comes_back_fails_after_five_reads_and_closes_the_view) {
  // The fake accepts the cookie, so the failure comes from the read-back: all five reads are used
  // up, and the view just created is closed again.
  EXPECT_EQ(show(notes, session(/*secure=*/false)), std::unexpected(suite::windows::LOCAL));
  EXPECT_EQ(shell.cookie_reads, 5);
  EXPECT_FALSE(shell.exists("app-notes"));
}

TEST_F(ProductViews, the_cookie_read_back_must_keep_the_same_site_policy_it_was_given) {
  using base::http::SameSite;
  struct Case {
    std::optional<SameSite> given;
    std::optional<SameSite> stored;  // none: as given
    bool shown;
  };
  const std::vector<Case> cases = {
      {SameSite::Strict, std::nullopt, true}, {SameSite::Strict, SameSite::None, false},
      {SameSite::Lax, std::nullopt, true},    {SameSite::Lax, SameSite::Strict, false},
      {SameSite::None, SameSite::None, true}, {SameSite::None, SameSite::Lax, false},
      {std::nullopt, SameSite::None, true},  // no attribute: kept as SameSite=None
      {std::nullopt, SameSite::Lax, false},
  };
  for (const auto& c : cases) {
    FakeShell fake;
    fake.stored_same_site = c.stored;
    ProductWindows product_windows{fake, clock, {}};
    Cookie cookie = session();
    cookie.same_site = c.given;
    auto shown = rt.block_on(product_windows.show(notes, cookie, start(notes), Relogin::No, area));
    EXPECT_EQ(shown.has_value(), c.shown)
        << "given " << (c.given ? static_cast<int>(*c.given) : -1) << ", stored "
        << (c.stored ? static_cast<int>(*c.stored) : -1);
  }
}

// The first four cases fail before a view exists. The last two fail after creation, where `show`
// itself has to close the view.
TEST_F(ProductViews, failures_answer_local_and_leave_no_new_view_behind) {
  struct Case {
    const char* what;
    std::function<void(FakeShell&)> set;
    std::optional<ProductRect> rect = area;
  };
  const std::vector<Case> cases = {
      {"no Downloads folder", [](FakeShell& s) { s.downloads = false; }},
      {"no window main", [](FakeShell& s) { s.main_window = false; }},
      {"no product rectangle", [](FakeShell&) {}, std::nullopt},
      {"creation refused", [](FakeShell& s) { s.refuse_create = true; }},
      {"cookie refused", [](FakeShell& s) { s.refuse_cookie = true; }},
      {"navigation refused", [](FakeShell& s) { s.refuse_navigate = true; }},
  };
  for (const auto& c : cases) {
    // A new shell for each case keeps one refusal from leaking into the next.
    FakeShell fresh;
    c.set(fresh);
    ProductWindows w(fresh, clock, {});
    auto out = rt.block_on(w.show(notes, session(), start(notes), Relogin::No, c.rect));
    EXPECT_EQ(out, std::unexpected(suite::windows::LOCAL)) << c.what;
    EXPECT_FALSE(fresh.exists("app-notes")) << c.what;
  }
}

TEST_F(ProductViews, with_the_relogin_flag_a_failure_keeps_the_view_and_success_keeps_what_shows) {
  ASSERT_TRUE(show(notes, session()));
  // Leaves forms in front and notes hidden, the state that the re-login of notes must not disturb.
  ASSERT_TRUE(show(forms, std::nullopt));
  ASSERT_TRUE(show(notes, session(), Relogin::Yes));
  EXPECT_FALSE(shell.views.at("app-notes").visible) << "the visible view is unchanged";
  EXPECT_TRUE(shell.views.at("app-forms").visible);
  shell.refuse_navigate = true;
  EXPECT_FALSE(show(notes, session(), Relogin::Yes));
  EXPECT_TRUE(shell.exists("app-notes"));
  // The same refusal as just before, now without the flag, so the flag alone decides whether the
  // view survives.
  EXPECT_FALSE(show(notes, session()));
  EXPECT_FALSE(shell.exists("app-notes")) << "without the flag a reused view is closed too";
}

TEST_F(ProductViews, activate_hides_the_others_and_fails_for_an_unknown_label) {
  ASSERT_TRUE(show(notes, std::nullopt));
  ASSERT_TRUE(show(forms, std::nullopt));
  ASSERT_TRUE(windows.activate("app-notes"));
  EXPECT_TRUE(shell.views.at("app-notes").visible);
  EXPECT_FALSE(shell.views.at("app-forms").visible);
  // Forms was already hidden, so notes is the view that this failing call hides.
  EXPECT_EQ(windows.activate("app-none"), std::unexpected(suite::windows::LOCAL));
  EXPECT_FALSE(shell.views.at("app-notes").visible) << "hidden before the look-up failed";
}

TEST_F(ProductViews, purge_closes_every_view_and_removes_every_store_going_on_past_failures) {
  // With no views and no listed stores both loops skip every row, which counts as success.
  EXPECT_TRUE(rt.block_on(windows.purge())) << "nothing to do";
  ASSERT_TRUE(show(notes, std::nullopt));
  ASSERT_TRUE(show(forms, std::nullopt));
  // An id put straight on the fake's disk, which no product view here created; the purge has to
  // leave it there.
  StoreId foreign{};
  foreign[0] = 0xee;
  shell.disk.insert(foreign);
  // Refused closes alone make the answer "local", while the stores are still removed.
  shell.refuse_close = true;
  shell.store_failures = 3;  // the first store goes on the fourth attempt
  auto t0 = clock.now();
  EXPECT_EQ(rt.block_on(windows.purge()), std::unexpected(suite::windows::LOCAL));
  EXPECT_EQ(shell.disk, std::set<StoreId>{foreign}) << "only registry products' stores go";
  // Three failures and a success for the first store, then one success for the second: five calls.
  // Only the three failures pause, 3 x 100 ms.
  EXPECT_EQ(shell.removals, 5);
  EXPECT_EQ(clock.now() - t0, 300ms);

  shell.refuse_close = false;
  shell.store_failures = 100;
  // The first purge removed this store, so it is put back. Forms' store stays gone and is skipped,
  // so all the removals counted next belong to notes.
  shell.disk.insert(suite::windows::store(notes));
  shell.removals = 0;
  EXPECT_FALSE(rt.block_on(windows.purge()));
  EXPECT_EQ(shell.removals, 5) << "five attempts, then the next row";
  // The views left by the refused closes are closed this time, although the store removal fails.
  EXPECT_TRUE(shell.views.empty());

  // Without a listing the purge ends before the removal loop, hence no attempts at all.
  shell.refuse_listing = true;
  shell.removals = 0;
  EXPECT_FALSE(rt.block_on(windows.purge()));
  EXPECT_EQ(shell.removals, 0);
}

// Each `reserve` is followed by a `show`, as in the launcher. A label without a live view would be
// dropped by the next `reserve`.
TEST_F(ProductViews, at_most_four_views_stay_open_the_oldest_closing_first) {
  std::vector<std::string> open;
  const auto& rows = suite::registry::PRODUCTS;
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(suite::windows::reserve(open, shell, rows[i].id));
    ASSERT_TRUE(show(rows[i], std::nullopt));
  }
  // Reserving again does not move a label to the back: age counts from the first opening, not from
  // the last use.
  ASSERT_TRUE(suite::windows::reserve(open, shell, rows[1].id)) << "already open: no change";
  EXPECT_EQ(open.front(), "app-" + std::string(rows[0].id));
  ASSERT_TRUE(suite::windows::reserve(open, shell, rows[4].id));
  // `reserve` closes the oldest view itself, before the new product's view is made.
  EXPECT_FALSE(shell.exists("app-" + std::string(rows[0].id))) << "the oldest closed";
  EXPECT_EQ(open.size(), 4u);
  EXPECT_EQ(open.back(), "app-" + std::string(rows[4].id));

  // Needed for the refusal below: without a live view this label would be dropped, the list would
  // fall to three, and no close would be tried.
  ASSERT_TRUE(show(rows[4], std::nullopt));
  auto before = open;
  shell.refuse_close = true;
  EXPECT_EQ(suite::windows::reserve(open, shell, rows[5].id), std::unexpected(suite::windows::LOCAL));
  EXPECT_EQ(open, before) << "put back as it was";

  shell.refuse_close = false;
  // Leaves three live labels, so the sixth product fits without a close, and row 1, now the
  // oldest, stays open.
  ASSERT_TRUE(shell.close("app-" + std::string(rows[2].id)));  // closed elsewhere
  ASSERT_TRUE(suite::windows::reserve(open, shell, rows[5].id));
  EXPECT_EQ(open.size(), 4u) << "a gone view's label is dropped first";
  EXPECT_TRUE(shell.exists("app-" + std::string(rows[1].id)));
}

}  // namespace
