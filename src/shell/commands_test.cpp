/*
 * Checks the parts of the shell that work on plain values: commands and their arguments, event
 * listeners and the dispatch script, page origins, and menus. Most tests run a table of inputs
 * through one function and print the failing input with the result. No window or web view is
 * created, and each test builds its own registry, listener set or menu, so the tests share no
 * state and can run in any order.
 */
#include "shell/commands.h"

#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "shell/menu.h"

namespace shell {
namespace {

// Covers several underscores, none at all, and one before a digit, which has no upper case and is
// just joined: "a_1" gives "a1".
TEST(Commands, camel_case_of_parameter_names) {
  EXPECT_EQ(camel_case("client_upload_id"), "clientUploadId");
  EXPECT_EQ(camel_case("path"), "path");
  EXPECT_EQ(camel_case("event_id"), "eventId");
  EXPECT_EQ(camel_case("a_1"), "a1");
}

// The accepted cases show that an undeclared key is dropped and that a missing and a null optional
// value both arrive as null. The refused ones show that the snake_case spelling is not accepted
// from a page, and that a required null counts as missing.
TEST(Commands, arguments_are_read_by_declared_name_and_type) {
  const std::vector<Param> params = {{"client_upload_id", ParamType::String},
                                     {"consent", ParamType::Boolean},
                                     {"path", ParamType::String, true}};
  struct Case {
    const char* args;
    const char* expected;  // the handler's arguments, or the start of the refusal
  };
  const Case cases[] = {
      {R"({"clientUploadId":"u","consent":true})",
       R"({"client_upload_id":"u","consent":true,"path":null})"},
      {R"({"clientUploadId":"u","consent":false,"path":"/x","extra":[1]})",
       R"({"client_upload_id":"u","consent":false,"path":"/x"})"},
      {R"({"clientUploadId":"u","consent":false,"path":null})",
       R"({"client_upload_id":"u","consent":false,"path":null})"},
      {R"({"consent":true})", "command c missing required key clientUploadId"},
      {R"({"client_upload_id":"u","consent":true})", "command c missing required key clientUploadId"},
      {R"({"clientUploadId":null,"consent":true})", "command c missing required key clientUploadId"},
      {R"({"clientUploadId":3,"consent":true})", "invalid args `clientUploadId` for command `c`"},
      {R"({"clientUploadId":"u","consent":"yes"})", "invalid args `consent` for command `c`"},
      {R"({"clientUploadId":"u","consent":true,"path":5})", "invalid args `path` for command `c`"},
      {R"([1,2])", "invalid args for command `c`: not an object"},
      {R"("text")", "invalid args for command `c`: not an object"},
  };
  for (const auto& c : cases) {
    auto args = base::json::parse_strict(c.args);
    // Stops the test here on a bad table entry, since the next line dereferences the parsed value.
    ASSERT_TRUE(args);
    auto r = read_arguments("c", params, *args);
    if (r)
      EXPECT_EQ(base::json::dump_compact(*r), c.expected) << c.args;
    else
      EXPECT_TRUE(r.error().starts_with(c.expected)) << c.args << " gave " << r.error();
  }
}

// Number takes 1.5 where Integer refuses 3.5, and the text "3" is not converted to a number.
TEST(Commands, integer_parameters_refuse_fractions) {
  const std::vector<Param> params = {{"n", ParamType::Integer}, {"x", ParamType::Number, true}};
  EXPECT_TRUE(read_arguments("c", params, Json{{"n", 3}, {"x", 1.5}}));
  EXPECT_FALSE(read_arguments("c", params, Json{{"n", 3.5}}));
  EXPECT_FALSE(read_arguments("c", params, Json{{"n", "3"}}));
}

TEST(Commands, registry_finds_the_last_registration) {
  CommandRegistry r;
  r.register_command("a", {}, [](const Json&) -> CommandResult { return Json(1); });
  r.register_command("a", {}, [](const Json&) -> CommandResult { return Json(2); });
  ASSERT_NE(r.find("a"), nullptr);
  // Both handlers were registered under "a"; the answer 2 proves that the second one is stored.
  EXPECT_EQ(*r.find("a")->sync(Json::object()), Json(2));
  EXPECT_EQ(r.find("b"), nullptr);
  EXPECT_EQ(command_error("local"), (Json{{"code", "local"}}));
}

// Follows one listener set through adding, removing and clearing, then checks the exact script
// text, because the page runs it as it stands.
TEST(Events, names_listeners_and_the_dispatch_script) {
  for (const char* ok : {"lorvek://state", "suite://rail", "morvelin://tray-open-app", "a_b-c/d:e"})
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  // The quote and the semicolon matter for scripts, the empty name for the minimum length, and
  // "a.b" shows that a dot is not among the allowed signs.
  for (const char* bad : {"", "a b", "x\"y", "é", "a;b", "a.b"})
    EXPECT_FALSE(valid_event_name(bad)) << bad;

  EventListeners l;
  l.listen("lorvek://state", 3);
  l.listen("lorvek://state", 1);
  l.listen("suite://focus", 2);
  // The ids went in as 3, then 1, and come back sorted.
  EXPECT_EQ(l.ids("lorvek://state"), (std::vector<std::uint64_t>{1, 3}));
  l.unlisten("lorvek://state", 3);
  // Id 9 was never added; removing it must leave id 1 in place.
  l.unlisten("lorvek://state", 9);
  EXPECT_EQ(l.ids("lorvek://state"), (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(l.ids("other").empty());
  l.clear();
  EXPECT_TRUE(l.ids("suite://focus").empty());

  // The payload is the text "3", not the number, so it must keep its quotes in the script.
  EXPECT_EQ(dispatch_script("suite://rail", Json("3"), {4, 5}),
            R"(window.__SHELL__&&window.__SHELL__.__dispatch("suite://rail","3",[4,5]);)");
  // A payload cannot break out of its argument.
  EXPECT_EQ(dispatch_script("e", Json("\");alert(1);//</script>"), {1}),
            R"(window.__SHELL__&&window.__SHELL__.__dispatch("e","\");alert(1);//</script>",[1]);)");
}

// The scheme is lower-cased, a given port is kept, and user, password, path, query and fragment
// are dropped. An address without a host, or one that is no URL, gives the text "null".
TEST(Bridge, page_origin_is_scheme_host_and_port) {
  struct Case {
    const char* uri;
    const char* origin;
  };
  const Case cases[] = {
      {"morvelin://localhost/index.html", "morvelin://localhost"},
      {"morvelin://localhost/a?b#c", "morvelin://localhost"},
      {"MORVELIN://localhost/", "morvelin://localhost"},
      {"http://morvelin.localhost/", "http://morvelin.localhost"},
      {"https://docs.example.com:8443/x", "https://docs.example.com:8443"},
      {"https://user:pw@example.com/", "https://example.com"},
      {"about:blank", "null"},
      {"data:text/html,hi", "null"},
      {"", "null"},
      {"not a url", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_origin(c.uri), c.origin) << c.uri;
}

// Cmd, CmdOrCtrl, CommandOrControl and Ctrl all become <Control>, and a letter key is lower-cased
// even with Shift. In "Ctrl++" the second plus is the key itself. An unknown modifier, an unknown
// key or a missing key refuses the whole text.
TEST(Menu, accelerators_in_gtk_form) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  };
  const Case cases[] = {
      {"Cmd+1", "<Control>1"},
      {"Cmd+9", "<Control>9"},
      {"CmdOrCtrl+K", "<Control>k"},
      {"CommandOrControl+Shift+Q", "<Control><Shift>q"},
      {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
      {"Alt+F4", "<Alt>F4"},
      {"Super+Space", "<Super>space"},
      {"Ctrl++", "<Control>plus"},
      {"Escape", "Escape"},
      {"Cmd+F25", nullptr},
      {"Hyper+K", nullptr},
      {"Cmd+", nullptr},
      {"", nullptr},
      {"Cmd+Weird", nullptr},
  };
  for (const auto& c : cases) {
    auto r = gtk_accelerator(c.in);
    // A null expectation means that no accelerator may come back at all.
    if (c.out)
      EXPECT_EQ(r, std::optional<std::string>(c.out)) << c.in;
    else
      EXPECT_FALSE(r) << c.in << " gave " << r.value_or("");
  }
}

TEST(Menu, the_default_menu_has_the_window_submenu_and_items_are_found_by_id) {
  auto menu = default_app_menu("Morvelin");
  const MenuItem* window = find_item(menu, kWindowSubmenuId);
  // The checks below read through the pointer, so a failed search has to end the test here.
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->kind, MenuItem::Kind::Submenu);
  const MenuItem* quit = find_item(menu, "quit");
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->kind, MenuItem::Kind::Predefined);
  // The menu keeps the platform-neutral spelling; it is not yet in the form that gtk_accelerator
  // gives.
  EXPECT_EQ(quit->accelerator, "CmdOrCtrl+Q");
  // An id that is not in the default menu gives null, not some other item.
  EXPECT_EQ(find_item(menu, "rail-0"), nullptr);
}

}  // namespace
}  // namespace shell
