// The suite's window actions in the real shell, on a private X server and session bus: the
// application's own set-up steps and `suite_action` command, a page in the web view `main`
// that calls it and listens to the suite's events, keys pressed on the window as a user
// presses them, and a plain child web view standing for a product.
//
// Each test makes an application of its own, and GTK takes one registered application per
// process: run one test per process, as ctest does.
#include <gtest/gtest.h>

// Before Xlib, whose macros (None) clash with enumerators.
#include "app/commands_suite.h"
#include "app/product_shell.h"
#include "app/shell_desktop.h"
#include "app/testing.h"
#include "app/tray_shell.h"
#include "app/update.h"
#include "drive/testing.h"
#include "suite/launcher.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <thread>

#include "base/rt/clock.h"
#include "base/rt/runtime.h"
#include "config/config.h"
#include "shell/application.h"
#include "shell/menu.h"
#include "shell_display.h"
#include "shell_program.h"
#include "support/fake_desktop.h"
#include "support/local_view.h"
#include "support/memory_secret_store.h"
#include "support/x_input.h"

namespace {

using shell_test::pump_until;

using namespace std::chrono_literals;
using base::json::Json;

[[maybe_unused]] auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new shell_test::PrivateSession("suite-shell"));

// The one page of the local origin: records every suite event it hears.
constexpr std::string_view kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>suite</title></head>"
    "<body style=\"margin:0;background:#ddd\"></body></html>";

class SuiteShell : public ::testing::Test {
 protected:
  void SetUp() override {
    compressed_ = shell_test::brotli(kPage);
    assets_.push_back({"/index.html", reinterpret_cast<const unsigned char*>(compressed_.data()),
                       compressed_.size(), kPage.size()});

    shell::Application::Options o;
    o.app_id = "com.morvelin.suiteshelltest";
    o.assets = assets_;
    app_ = shell::Application::create(std::move(o));
    app_->set_runtime(&runtime_);
    auto registration = app_->register_instance();
    ASSERT_TRUE(registration) << registration.error().text();
    ASSERT_EQ(*registration, shell::Application::Registration::Primary);

    // The set-up hook's order: the suite's state and menu handler, the commands, the
    // application menu, then the window and its web view.
    // The real shell's product views; fakes for the desktop and the keychain items.
    app::SuiteAppParts parts;
    parts.portal.refresh_store = std::make_shared<test_support::MemorySecretStore>();
    parts.storage.emplace().keychain = std::make_shared<drive::MemoryKeychain>();
    parts.clock = &base::rt::system_clock();
    parts.product_shell =
        std::make_unique<app::ProductShell>(*app_, std::make_shared<test_support::FakeDesktop>());
    app::setup_suite(*app_, nullptr, std::move(parts));
    app::register_suite_action(*app_);
    app_->on_window_event(
        [this](shell::Window& w, shell::WindowEvent& e) { app::relayout_on_window_event(*app_, w, e); });
    app_->menu().set(shell::default_app_menu(config::PRODUCT_NAME));
    auto window = app_->create_window(config::main_window());
    ASSERT_TRUE(window);
    window_ = *window;
    main_ = test_support::open_local_view(*window_, app_->local_url("index.html"),
                                          test_support::loaded_at_its_address);
    ASSERT_TRUE(main_);
    ASSERT_TRUE(pump_until([&] { return window_->inner_size() == shell::PhysicalSize{1180, 760}; }));

    Json listening = settle(
        "Promise.all(['suite://rail','suite://palette','suite://focus'].map(n =>"
        " __SHELL__.listen(n, e => (window.heard ||= []).push([e.event, e.payload]))))"
        ".then(() => 'listening')");
    ASSERT_EQ(listening, (Json{{"ok", "listening"}}));
  }

  void TearDown() override {
    app_.reset();
    pump_until([] { return false; }, 50ms);
  }

  // Runs `promise` (a JavaScript expression giving a promise) in the page: {"ok": value} or
  // {"err": reason}.
  Json settle(const std::string& promise) {
    static int n = 0;
    std::string slot = "__settled" + std::to_string(++n);
    main_->evaluate("window." + slot + "=undefined;Promise.resolve().then(()=>" + promise +
                    ").then(v=>{window." + slot + "={ok:v===undefined?null:v}},e=>{window." + slot +
                    "={err:String(e)}});null");
    std::optional<Json> result;
    pump_until([&] {
      result = eval("window." + slot + "===undefined?null:window." + slot);
      return !result->is_null();
    });
    return result.value_or(Json{{"timeout", true}});
  }

  Json eval(const std::string& script) {
    std::optional<Json> result;
    bool done = false;
    main_->evaluate(script, [&](std::optional<Json> v) {
      result = std::move(v);
      done = true;
    });
    pump_until([&] { return done; });
    return result.value_or(Json("evaluation failed"));
  }

  Json suite_action(const std::string& action, const std::string& value_js) {
    return settle("__SHELL__.invoke('suite_action', {action: '" + action + "', value: " + value_js +
                  "})");
  }

  Json heard() { return eval("window.heard || []"); }

  // Presses Ctrl + `key` on the window, as a user does, and lets the shell see it.
  void press_ctrl(KeySym key) {
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window_->platform_window())));
    XSetInputFocus(d, xid, RevertToParent, CurrentTime);
    XSync(d, False);  // the focus set before the keys come in on the input's connection
    test_support::XInput input(shell_test::pump_for);
    ASSERT_TRUE(input.ok());
    input.press(key, {XK_Control_L});
  }

  GtkAllocation allocation(shell::WebView* view) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view->platform_view()), &a);
    return a;
  }

  base::rt::Runtime runtime_{base::rt::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  std::vector<shell::Asset> assets_;
  std::string compressed_;
  std::unique_ptr<shell::Application> app_;
  shell::Window* window_ = nullptr;
  shell::WebView* main_ = nullptr;
};

// The labels of the window's menu bar, as GTK shows them.
std::vector<std::string> menu_bar_labels(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) {
    std::vector<std::string> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr; c = c->next) {
      const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
      out.emplace_back(label ? label : "");
    }
    g_list_free(children);
    return out;
  }
  std::vector<std::string> found;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr && found.empty(); c = c->next)
      found = menu_bar_labels(GTK_WIDGET(c->data));
    g_list_free(children);
  }
  return found;
}

TEST_F(SuiteShell, the_window_menu_is_titled_in_the_tray_language_and_follows_it) {
  GtkWidget* window = GTK_WIDGET(window_->platform_window());
  app::install_app_menu(*app_, 1);  // English
  ASSERT_TRUE(pump_until([&] {
    return menu_bar_labels(window) == std::vector<std::string>{"Morvelin", "Window"};
  })) << ::testing::PrintToString(menu_bar_labels(window));
  EXPECT_EQ(app_->menu().find(shell::kMinimizeItemId)->text, "Minimize");
  EXPECT_EQ(app_->menu().find(shell::kQuitItemId)->text, "Quit Morvelin");

  // The language that the page sets for the tray (set_tray_locale) reaches the menu.
  app::ShellDesktop desktop(*app_);
  desktop.set_menu_language(3);  // German
  ASSERT_TRUE(pump_until([&] {
    return menu_bar_labels(window) == std::vector<std::string>{"Morvelin", "Fenster"};
  })) << ::testing::PrintToString(menu_bar_labels(window));
  EXPECT_EQ(app_->menu().find(shell::kCloseWindowItemId)->text, "Fenster schließen");
  EXPECT_NE(app_->menu().find("app-update"), nullptr) << "the update item stays";
}

TEST_F(SuiteShell, rail_and_palette_items_with_their_ctrl_keys_send_their_events_to_main) {
  ASSERT_EQ(suite_action("rail", R"('["A","B","C","D","E","F","G","H","I","J"]')"),
            (Json{{"ok", nullptr}}));
  ASSERT_EQ(suite_action("shortcut", "'Rechercher'"), (Json{{"ok", nullptr}}));

  const shell::MenuItem* window_menu = app_->menu().find(shell::kWindowSubmenuId);
  ASSERT_NE(window_menu, nullptr);
  std::vector<std::string> ids;
  for (const auto& item : window_menu->children) ids.push_back(item.id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"minimize", "close-window", "rail-0", "rail-1", "rail-2", "rail-3",
                                      "rail-4", "rail-5", "rail-6", "rail-7", "rail-8", "palette"}));

  // A product view has the focus when the keys come: the accelerators are the window's.
  shell::WebViewOptions o;
  o.label = "app-test";
  o.url = "about:blank";
  o.bounds = {64, 38, 400, 300};
  auto product = window_->add_child(std::move(o));
  ASSERT_TRUE(product);
  window_->focus();
  (*product)->focus();
  GtkWidget* product_view = GTK_WIDGET((*product)->platform_view());
  ASSERT_TRUE(pump_until(
      [&] { return gtk_widget_get_mapped(product_view) && gtk_widget_is_focus(product_view); }, 30s));

  const KeySym digits[] = {XK_1, XK_2, XK_3, XK_4, XK_5, XK_6, XK_7, XK_8, XK_9};
  for (KeySym k : digits) press_ctrl(k);
  press_ctrl(XK_0);  // no tenth row
  press_ctrl(XK_k);

  Json expected = Json::array();
  for (int i = 0; i < 9; ++i) expected.push_back(Json::array({"suite://rail", std::to_string(i)}));
  expected.push_back(Json::array({"suite://palette", nullptr}));
  EXPECT_TRUE(pump_until([&] { return heard().size() >= expected.size(); }, 30s)) << heard().dump();
  pump_until([] { return false; }, 300ms);  // a short look for an event too many: none may come
  EXPECT_EQ(heard(), expected);
  // The palette item gives the page the keyboard focus back.
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(main_->platform_view())));
}

TEST_F(SuiteShell, layout_actions_place_a_product_view_and_the_window_size_moves_it_again) {
  shell::WebViewOptions o;
  o.label = "app-test";
  o.url = "data:text/html,<body style='background:%2300f'></body>";
  o.bounds = {0, 0, 10, 10};
  auto child = window_->add_child(std::move(o));
  ASSERT_TRUE(child);
  shell::WebView* product = *child;
  auto placed_at = [&](int x, int y, int w, int h) {
    return pump_until(
        [&] {
          GtkAllocation a = allocation(product);
          return a.x == x && a.y == y && a.width == w && a.height == h;
        },
        30s);
  };

  struct Step {
    const char* action;
    const char* value;
    int x, y, w, h;
  };
  const Step steps[] = {
      {"collapse", "'false'", 248, 38, 932, 722}, {"banner", "'true'", 248, 82, 932, 678},
      {"palette", "'true'", 248, 346, 932, 414},  {"collapse", "'true'", 64, 346, 1116, 414},
      {"palette", "null", 64, 82, 1116, 678},     {"banner", "'TRUE'", 64, 38, 1116, 722},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.action) + " " + s.value);
    EXPECT_EQ(suite_action(s.action, s.value), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(placed_at(s.x, s.y, s.w, s.h))
        << allocation(product).x << "," << allocation(product).y << " " << allocation(product).width
        << "x" << allocation(product).height;
  }
  EXPECT_EQ(allocation(main_).width, 1180) << "the local web view keeps filling the window";

  // A window action is answered while a launcher action holds the launcher's lock; the
  // launcher's actions wait for it.
  auto held = app_->state<suite::SharedLauncher>()->try_lock();
  ASSERT_TRUE(held);
  main_->evaluate(
      "__SHELL__.invoke('suite_action', {action: 'cancel'}).then(v => window.cancelled = v);null");
  EXPECT_EQ(suite_action("collapse", "'false'"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(placed_at(248, 38, 932, 722));
  EXPECT_EQ(eval("window.cancelled === undefined"), Json(true));
  held.reset();
  ASSERT_TRUE(pump_until([&] { return eval("window.cancelled !== undefined") == Json(true); }));
  Json view = eval("window.cancelled");
  EXPECT_EQ(view["error"], Json(nullptr));
  EXPECT_EQ(view["profile"], Json(nullptr));
  EXPECT_EQ(suite_action("collapse", "'true'"), (Json{{"ok", nullptr}}));

  {
    shell_test::X x;
    unsigned long xid =
        gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window_->platform_window())));
    pump_until([] { return false; }, 500ms);
    x.capture(xid).save_png(std::filesystem::path(LORVEK_BINARY_DIR) / "test-artifacts" /
                            "suite_product_view_layout.png");
  }

  // A resize of the window lays it out again.
  gtk_window_resize(window_->platform_window(), 1300, 800);
  ASSERT_TRUE(pump_until([&] { return window_->inner_size().width != 1180; }, 30s));
  const shell::PhysicalSize now = window_->inner_size();
  EXPECT_TRUE(placed_at(64, 38, static_cast<int>(now.width) - 64, static_cast<int>(now.height) - 38))
      << now.width << "x" << now.height << ": " << allocation(product).width << "x"
      << allocation(product).height;

  // The first layout action registered the focus listener: the window's focus reaches the page.
  Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XSetInputFocus(d, DefaultRootWindow(d), RevertToParent, CurrentTime);
  XFlush(d);
  pump_until([&] { return !gtk_window_is_active(window_->platform_window()); }, 30s);
  ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window_->platform_window())));
  XSetInputFocus(d, xid, RevertToParent, CurrentTime);
  XFlush(d);
  EXPECT_TRUE(pump_until([&] { return heard().size() >= 1; }, 30s));
  EXPECT_EQ(heard()[0], (Json::array({"suite://focus", nullptr})));
}

TEST_F(SuiteShell, a_minimised_window_does_not_hold_back_the_restart_into_a_ready_update) {
  app::testing::InnerFixture fixture;
  auto host = app::make_update_host(fixture.make(), app_.get(), {});
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_->platform_window()));
  ASSERT_TRUE(gdk_window);
  EXPECT_EQ(host->any_window_visible(), true);

  // A window manager minimises a window by unmapping it; with no window manager on this
  // display, another client does so here.
  Display* wm = XOpenDisplay(nullptr);
  ASSERT_TRUE(wm);
  const ::Window xid = gdk_x11_window_get_xid(gdk_window);
  XUnmapWindow(wm, xid);
  XFlush(wm);
  ASSERT_TRUE(pump_until([&] { return window_->is_minimized(); }, 10s));
  EXPECT_TRUE(window_->is_visible()) << "the toolkit still counts the window as shown";
  EXPECT_EQ(host->any_window_visible(), false);

  XMapWindow(wm, xid);
  XFlush(wm);
  ASSERT_TRUE(pump_until([&] { return !window_->is_minimized(); }, 10s));
  EXPECT_EQ(host->any_window_visible(), true);
  XCloseDisplay(wm);
}

}  // namespace
