/*
 * Checks the window actions, the product area and the menu handler against a fake shell. A typical
 * test sets up a FakeWindows and a Layout, sends action words through control(), then reads back
 * the bounds, menu items, window calls or events that the fake recorded. Successive calls in a
 * test share both objects, so later expectations often depend on flags or items left by earlier
 * steps. Switches on the fake make operations fail or take the window or submenu away.
 */
#include "suite/windows.h"

#include <gtest/gtest.h>

#include "suite/testing.h"

namespace suite {
namespace {

using base::json::Json;
using testing::FakeWindows;

// ---- The product area

TEST(ProductArea, follows_the_window_size_and_the_three_chrome_flags) {
  // The expected numbers are in logical points: the inner size divided by the scale, less the
  // sidebar width or the top, and at least 1.
  struct Size {
    InnerSize inner;
    double scale;
    // Expected width for the compact (64) and wide (248) sidebar; expected height for the
    // tops 38, 82 and 346.
    double width_compact, width_wide;
    double height_plain, height_banner, height_palette;
  };
  // First row: 900x600 at scale 2 is 450x300 points. The widths are 450-64=386 and 450-248=202,
  // the heights 300-38=262 and 300-82=218. Under the palette 300-346 is negative, so the height
  // becomes 1.
  const Size sizes[] = {
      {{900, 600}, 2.0, 386, 202, 262, 218, 1},
      {{1180, 760}, 1.0, 1116, 932, 722, 678, 414},
      {{2361, 1521}, 2.0, 1116.5, 932.5, 722.5, 678.5, 414.5},
      {{60, 30}, 1.0, 1, 1, 1, 1, 1},  // narrower and lower than the chrome
      {{1000, 700},
       1.5,
       602.6666666666667,
       418.6666666666667,
       428.6666666666667,
       384.6666666666667,
       120.66666666666669},
  };
  struct Flags {
    bool collapse, banner, palette;
    double x, y;
  };
  // All eight combinations of the three flags. With banner and palette both on, the top is 346 and
  // not a sum of the two.
  const Flags flags[] = {
      {true, false, false, 64, 38},  {false, false, false, 248, 38}, {true, true, false, 64, 82},
      {false, true, false, 248, 82}, {true, false, true, 64, 346},   {false, false, true, 248, 346},
      {true, true, true, 64, 346},   {false, true, true, 248, 346},  // the palette wins
  };
  for (const auto& s : sizes) {
    for (const auto& f : flags) {
      // Names the failing combination, since the same expectations run for every pairing of size
      // and flags.
      SCOPED_TRACE(::testing::Message()
                   << s.inner.width << "x" << s.inner.height << "@" << s.scale
                   << " collapse=" << f.collapse << " banner=" << f.banner << " palette=" << f.palette);
      Layout layout;
      layout.collapse = f.collapse;
      layout.banner = f.banner;
      layout.palette = f.palette;
      ProductRect r = product_area(s.inner, s.scale, layout);
      EXPECT_EQ(r.x, f.x);
      EXPECT_EQ(r.y, f.y);
      // Compared with a tolerance of a few units in the last place, because dividing by a scale
      // such as 1.5 gives no exact result.
      EXPECT_DOUBLE_EQ(r.width, f.collapse ? s.width_compact : s.width_wide);
      // The palette is tested first, in line with its precedence over the banner.
      EXPECT_DOUBLE_EQ(r.height, f.palette  ? s.height_palette
                                 : f.banner ? s.height_banner
                                            : s.height_plain);
    }
  }
}

TEST(ProductArea, starts_compact_with_neither_banner_nor_palette) {
  Layout layout;
  // An x of 64 with a width of 450-64 shows that a new layout has collapse set.
  EXPECT_EQ(product_area({900, 600}, 2.0, layout), (ProductRect{64, 38, 386, 262}));
}

// ---- Layout actions and resize

TEST(LayoutActions, only_the_exact_text_true_sets_a_flag) {
  struct Case {
    std::optional<std::string_view> value;
    double x;
  };
  const Case cases[] = {{"true", 64},   {"false", 248},      {"TRUE", 248},
                        {" true", 248}, {std::nullopt, 248}, {"", 248}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<none>"));
    FakeWindows shell;
    shell.add_view("app-docs");
    Layout layout;
    // For "true" the flag starts false, for the other values true. An action that left the flag
    // alone would therefore give the wrong x.
    layout.collapse = !(c.x == 64);  // start from the other state
    EXPECT_EQ(windows::control(shell, layout, "collapse", c.value), Json(nullptr));
    EXPECT_EQ(shell.view("app-docs")->bounds.x, c.x);
  }
}

TEST(LayoutActions, move_only_the_product_views_of_main_at_once) {
  FakeWindows shell;
  shell.add_view("app-docs");
  shell.add_view("app-chat");
  // Lacks the "app-" prefix, so resize() has to pass it over.
  shell.add_view("other");
  Layout layout;

  EXPECT_EQ(windows::control(shell, layout, "banner", "true"), Json(nullptr));
  // The numbers follow from an inner size of 1180x760 at scale 1: 1180-64=1116 and 760-82=678.
  EXPECT_EQ(shell.view("app-docs")->bounds, (ProductRect{64, 82, 1116, 678}));
  EXPECT_EQ(shell.view("app-chat")->bounds, (ProductRect{64, 82, 1116, 678}));
  EXPECT_EQ(windows::control(shell, layout, "palette", "true"), Json(nullptr));
  EXPECT_EQ(shell.view("app-docs")->bounds, (ProductRect{64, 346, 1116, 414}));
  // The palette is still on here, so this step changes the sidebar alone. Turning the palette off
  // next brings back the top of 82, because the banner flag was kept all along.
  EXPECT_EQ(windows::control(shell, layout, "collapse", "false"), Json(nullptr));
  EXPECT_EQ(windows::control(shell, layout, "palette", "false"), Json(nullptr));
  EXPECT_EQ(shell.view("app-chat")->bounds, (ProductRect{248, 82, 932, 678}));

  EXPECT_EQ(shell.view("main")->bounds, ProductRect{}) << "the local web view never moves";
  EXPECT_EQ(shell.view("other")->bounds, ProductRect{});
}

TEST(LayoutActions, store_the_flag_before_main_exists_and_register_the_focus_listener_once_later) {
  FakeWindows shell;
  shell.window = false;
  Layout layout;
  // Without the window the action still answers null and stores the flag, but returns before it
  // registers a listener.
  EXPECT_EQ(windows::control(shell, layout, "banner", "true"), Json(nullptr));
  EXPECT_TRUE(layout.banner.load());
  EXPECT_TRUE(shell.focus_listeners.empty());

  shell.window = true;
  shell.add_view("app-docs");
  // The first action with a window present registers the listener; the second finds the once flag
  // already used.
  windows::control(shell, layout, "collapse", "true");
  windows::control(shell, layout, "palette", "false");
  // The top of 82 comes from the banner flag stored while there was no window.
  EXPECT_EQ(shell.view("app-docs")->bounds, (ProductRect{64, 82, 1116, 678}));
  ASSERT_EQ(shell.focus_listeners.size(), 1u);

  shell.gain_focus();
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].name, "suite://focus");
  EXPECT_EQ(shell.events[0].payload, Json(nullptr));
}

TEST(Resize, does_nothing_for_another_window_or_an_unreadable_size) {
  FakeWindows shell;
  shell.add_view("app-docs");
  Layout layout;
  windows::resize(shell, layout, "settings");
  EXPECT_EQ(shell.view("app-docs")->bounds, ProductRect{});

  shell.size_fails = true;
  windows::resize(shell, layout, MAIN);
  EXPECT_EQ(shell.view("app-docs")->bounds, ProductRect{});
  shell.size_fails = false;
  // The size is readable again, so this reaches the second early return in area(), the one for the
  // scale.
  shell.scale_fails = true;
  windows::resize(shell, layout, MAIN);
  EXPECT_EQ(shell.view("app-docs")->bounds, ProductRect{});
  EXPECT_FALSE(windows::area(shell, layout, MAIN).has_value());

  shell.scale_fails = false;
  shell.size = {900, 600};
  shell.scale = 2.0;
  // The same view does move once both values can be read, which shows that the failures were what
  // held it back.
  windows::resize(shell, layout, MAIN);
  EXPECT_EQ(shell.view("app-docs")->bounds, (ProductRect{64, 38, 386, 262}));
}

// ---- Menu items

std::vector<std::string> texts(const FakeWindows& shell) {
  std::vector<std::string> out;
  for (const auto& i : shell.items) out.push_back(i.text);
  return out;
}

TEST(RailItems, follow_the_list_of_names_up_to_nine) {
  FakeWindows shell;
  // An item from outside the rail, which has to keep its place and text through all the updates.
  shell.items.push_back({"minimize", "Réduire", "CmdOrCtrl+M"});
  Layout layout;

  EXPECT_EQ(windows::control(shell, layout, "rail", R"(["A","B","C","D","E"])"), Json(nullptr));
  EXPECT_EQ(shell.item_ids(),
            (std::vector<std::string>{"minimize", "rail-0", "rail-1", "rail-2", "rail-3", "rail-4"}));
  EXPECT_EQ(shell.item("rail-0")->accelerator, "Cmd+1");
  EXPECT_EQ(shell.item("rail-4")->accelerator, "Cmd+5");

  // Two fewer names: slots 0 to 2 are renamed in place, slots 3 and 4 are removed.
  windows::control(shell, layout, "rail", R"(["a","b","c"])");
  EXPECT_EQ(shell.item_ids(), (std::vector<std::string>{"minimize", "rail-0", "rail-1", "rail-2"}));
  EXPECT_EQ(texts(shell), (std::vector<std::string>{"Réduire", "a", "b", "c"}));

  windows::control(shell, layout, "rail", R"(["1","2","3","4","5","6","7","8","9","10","11","12"])");
  // Nine rail items plus "minimize"; the names "10" to "12" find no slot.
  ASSERT_EQ(shell.items.size(), 10u);
  EXPECT_EQ(shell.items.back().id, "rail-8");
  EXPECT_EQ(shell.items.back().text, "9");
  EXPECT_EQ(shell.items.back().accelerator, "Cmd+9");
  EXPECT_EQ(shell.item("rail-9"), nullptr);

  // An empty array is a valid list and clears the rail, unlike the malformed values in the next
  // test, which leave it as it was.
  windows::control(shell, layout, "rail", "[]");
  EXPECT_EQ(shell.item_ids(), (std::vector<std::string>{"minimize"}));
}

TEST(RailItems, change_nothing_for_a_value_that_is_not_an_array_of_texts) {
  // In turn: a mixed array, an object, a bare text, an unclosed array, an array with a null, and
  // no value.
  for (std::optional<std::string_view> value :
       {std::optional<std::string_view>(R"(["x",1])"), std::optional<std::string_view>("{}"),
        std::optional<std::string_view>("\"x\""), std::optional<std::string_view>("[\"x\""),
        std::optional<std::string_view>(R"(["x",null])"), std::optional<std::string_view>()}) {
    SCOPED_TRACE(value.value_or("<none>"));
    FakeWindows shell;
    Layout layout;
    // Fills the rail first, so that a rejected value can be told from one that empties it.
    windows::control(shell, layout, "rail", R"(["A","B"])");
    EXPECT_EQ(windows::control(shell, layout, "rail", value), Json(nullptr));
    EXPECT_EQ(texts(shell), (std::vector<std::string>{"A", "B"}));
  }
}

TEST(RailItems, a_non_plain_item_of_the_same_id_counts_as_absent_and_failures_are_ignored) {
  FakeWindows shell;
  // Since has_plain_item() does not count a check item, the update appends a second "rail-0" and
  // leaves this one's text alone.
  shell.items.push_back({"rail-0", "check", "", FakeWindows::Kind::Check});
  Layout layout;
  windows::control(shell, layout, "rail", R"(["A","B"])");
  EXPECT_EQ(shell.item_ids(), (std::vector<std::string>{"rail-0", "rail-0", "rail-1"}));
  EXPECT_EQ(shell.items[0].text, "check");

  FakeWindows failing;
  failing.menu_ops_fail = true;
  // The results of the menu operations are dropped, so the answer is null just as on success.
  EXPECT_EQ(windows::control(failing, layout, "rail", R"(["A"])"), Json(nullptr));
  EXPECT_EQ(windows::control(failing, layout, "shortcut", "Rechercher"), Json(nullptr));

  FakeWindows no_submenu;
  no_submenu.submenu = false;
  EXPECT_EQ(windows::control(no_submenu, layout, "rail", R"(["A"])"), Json(nullptr));
  EXPECT_TRUE(no_submenu.items.empty());
}

TEST(PaletteItem, is_created_once_and_renamed) {
  FakeWindows shell;
  Layout layout;
  EXPECT_EQ(windows::control(shell, layout, "shortcut", "Rechercher"), Json(nullptr));
  EXPECT_EQ(windows::control(shell, layout, "shortcut", "Search"), Json(nullptr));
  // A missing value keeps the text "Search"; it neither clears nor removes the item.
  EXPECT_EQ(windows::control(shell, layout, "shortcut", std::nullopt), Json(nullptr));
  ASSERT_EQ(shell.items.size(), 1u);
  EXPECT_EQ(shell.items[0].id, "palette");
  EXPECT_EQ(shell.items[0].text, "Search");
  EXPECT_EQ(shell.items[0].accelerator, "CmdOrCtrl+K");
}

// ---- Reveal and local

TEST(Reveal, unminimises_shows_and_focuses_main_in_this_order_and_nothing_without_it) {
  FakeWindows shell;
  Layout layout;
  // "reveal" takes no value, so whatever is passed has no effect.
  EXPECT_EQ(windows::control(shell, layout, "reveal", "ignored"), Json(nullptr));
  EXPECT_EQ(shell.window_calls, (std::vector<std::string>{"unminimize", "show", "focus"}));

  FakeWindows none;
  none.window = false;
  EXPECT_EQ(windows::control(none, layout, "reveal", std::nullopt), Json(nullptr));
  EXPECT_TRUE(none.window_calls.empty());
}

TEST(Local, shows_main_and_hides_the_product_views_or_answers_local) {
  FakeWindows shell;
  shell.add_view("app-docs");
  shell.add_view("app-chat");
  Layout layout;
  EXPECT_EQ(windows::control(shell, layout, "local", std::nullopt), (Json{{"error", nullptr}}));
  // "main" does not carry the product prefix, so activating it hides every product view.
  EXPECT_FALSE(shell.view("app-docs")->visible);
  EXPECT_FALSE(shell.view("app-chat")->visible);
  EXPECT_TRUE(shell.view("main")->visible);
  EXPECT_TRUE(shell.view("main")->focused);

  // One failed step is enough for the "local" answer, though activate() still tries the remaining
  // ones.
  shell.show_view_fails = true;
  EXPECT_EQ(base::json::dump_compact(*windows::control(shell, layout, "local", std::nullopt)),
            R"({"error":"local"})");
}

TEST(Control, other_words_are_not_window_actions) {
  FakeWindows shell;
  Layout layout;
  // The words must match exactly: a capital letter, a trailing space or an empty text is refused.
  for (std::string_view action :
       {"cancel", "Rail", "summary", "Collapse", "login", "", "palette ", "open"}) {
    SCOPED_TRACE(action);
    EXPECT_FALSE(windows::control(shell, layout, action, "true").has_value());
  }
  EXPECT_TRUE(layout.collapse.load());
  // Had "palette " been accepted, the value "true" would have set this flag.
  EXPECT_FALSE(layout.palette.load());
}

// ---- The Window-menu handler

TEST(MenuEvent, sends_rail_and_palette_events_to_main_and_ignores_other_ids) {
  FakeWindows shell;
  shell.add_view("app-docs");
  // Puts the focus on a product view first, so that the last check proves that the palette choice
  // moved it to "main".
  shell.focus_web_view("app-docs");
  windows::menu_event(shell, "rail-4");
  windows::menu_event(shell, "rail-x7");
  // Without the hyphen this is not a rail id. It and "minimize" send nothing, so five calls give
  // three events.
  windows::menu_event(shell, "rail");
  windows::menu_event(shell, "minimize");
  windows::menu_event(shell, "palette");
  ASSERT_EQ(shell.events.size(), 3u);
  EXPECT_EQ(shell.events[0].name, "suite://rail");
  EXPECT_EQ(shell.events[0].payload, Json("4"));
  // The handler does not require a number after the prefix; any rest is sent as it stands.
  EXPECT_EQ(shell.events[1].payload, Json("x7"));
  EXPECT_EQ(shell.events[2].name, "suite://palette");
  EXPECT_EQ(shell.events[2].payload, Json(nullptr));
  EXPECT_TRUE(shell.view("main")->focused);
}

}  // namespace
}  // namespace suite
