// The web UI as the shell serves it, in WebKitGTK on a private X server: the page of the real
// asset table under the real content security policy in the window `main` of the configuration,
// with no policy violation or script error, every web font face loaded, the sizes that the native
// side mirrors (title bar 38 px, banner 44 px, sidebar 248 px or 64 px compact) at 900 and 1280
// px wide, a press in a drag region that moves the window, and screenshots in light and dark,
// expanded and compact (build/artifacts/webkit/).
// The real program, last, opens the same page in a window that carries the application's icon.
//
// Each test makes an application of its own, and GTK takes one registered application per
// process: run one test per process, as ctest does (by hand: --gtest_filter=ONE_TEST).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/rt/runtime.h"
#include "config/config.h"
#include "shell/application.h"
#include "shell/window_icon.h"
#include "shell_display.h"
#include "shell_program.h"
#include "support/local_view.h"
#include "support/program.h"
#include "support/x_input.h"

namespace {

using shell_test::pump_for;
using shell_test::pump_until;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;

std::filesystem::path& g_home = shell_test::program_home();

[[maybe_unused]] auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new shell_test::PrivateSession("web-ui"));

fs::path artifact(const std::string& name) {
  fs::path dir = fs::path(LORVEK_SOURCE_DIR) / "build" / "artifacts" / "webkit";
  fs::create_directories(dir);
  return dir / name;
}

// Put into the page before its own scripts (user scripts are not subject to the page's policy):
// collects policy violations and script errors, as the Chromium harness's trap does.
constexpr const char* kTrap = R"JS(
  window.__problems = [];
  document.addEventListener("securitypolicyviolation",
      (e) => window.__problems.push("CSP violation: " + e.violatedDirective + " " + e.blockedURI));
  window.addEventListener("error", (e) => window.__problems.push("error: " + (e.message || e.target?.src || e.target?.href)), true);
  window.addEventListener("unhandledrejection", (e) => window.__problems.push("rejection: " + e.reason));
)JS";

// The sizes of the layout contract; the sidebar both compact and expanded, the banner shown for
// the measure.
constexpr const char* kMeasure = R"JS((() => {
  const box = (id) => document.getElementById(id).getBoundingClientRect();
  const body = document.body;
  const wasCompact = body.classList.contains("compact");
  const out = { width: innerWidth, titlebar: box("titlebar").height, search: box("title-search").width };
  body.classList.add("compact");
  out.compact = box("sidebar").width;
  body.classList.remove("compact");
  out.expanded = box("sidebar").width;
  const banner = document.getElementById("suite-banner");
  banner.hidden = false;
  out.banner = box("suite-banner").height;
  out.bannerTop = box("suite-banner").top;
  banner.hidden = true;
  body.classList.toggle("compact", wasCompact);
  return out;
})())JS";

class WebUi : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::Application::Options o;
    o.app_id = "com.morvelin.webuitest";
    o.data_stores_dir = g_home / "stores";
    app_ = shell::Application::create(std::move(o));  // the real table and policy
    app_->set_runtime(&runtime_);
    auto registration = app_->register_instance();
    ASSERT_TRUE(registration) << registration.error().text();
    auto window = app_->create_window(config::main_window());
    ASSERT_TRUE(window);
    window_ = *window;
    main_ = test_support::open_local_view(
        *window_, app_->local_url(config::main_window().url), test_support::added,
        config::main_window().transparent ? test_support::Background::Transparent
                                          : test_support::Background::Opaque);
    ASSERT_TRUE(main_);
    // The trap, then the page once more so that it runs from the first script on.
    WebKitUserContentManager* m = webkit_web_view_get_user_content_manager(main_->platform_view());
    WebKitUserScript* trap = webkit_user_script_new(kTrap, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                    nullptr);
    webkit_user_content_manager_add_script(m, trap);
    webkit_user_script_unref(trap);
    main_->navigate(app_->local_url("index.html"));
    ASSERT_TRUE(loaded());
  }

  void TearDown() override {
    app_.reset();
    pump_for(50ms);
  }

  bool loaded() {
    return pump_until([&] {
             return !webkit_web_view_is_loading(main_->platform_view()) &&
                    eval("window.__problems !== undefined && document.readyState === 'complete'") ==
                        Json(true);
           }) &&
           settle("document.fonts.ready.then(() => true)") == Json{{"ok", true}};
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

  // {"ok": value} or {"err": reason} of a promise.
  Json settle(const std::string& promise) {
    static int n = 0;
    std::string slot = "__settled" + std::to_string(++n);
    main_->evaluate("window." + slot + "=undefined;Promise.resolve().then(()=>" + promise +
                    ").then(v=>{window." + slot + "={ok:v===undefined?null:v}},e=>{window." + slot +
                    "={err:String(e)}});null");
    Json result;
    pump_until([&] {
      result = eval("window." + slot + "===undefined?null:window." + slot);
      return !result.is_null();
    });
    return result.is_null() ? Json{{"timeout", true}} : result;
  }

  // Resizes the window's content to `width` x `height` and waits until the page has that width.
  bool resize(int width, int height) {
    gtk_window_resize(window_->platform_window(), width, height);
    return pump_until([&] { return eval("innerWidth") == Json(width); }, 10s);
  }

  unsigned long xid() {
    return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window_->platform_window())));
  }

  base::rt::Runtime runtime_{base::rt::Runtime::Options{.worker_threads = 1, .blocking_threads = 1}};
  std::unique_ptr<shell::Application> app_;
  shell::Window* window_ = nullptr;
  shell::WebView* main_ = nullptr;
};

TEST_F(WebUi, the_served_page_loads_under_the_policy_with_its_texts_and_every_font_face) {
  EXPECT_EQ(main_->uri(), "morvelin://localhost/index.html");
  // The language follows the web view's own (French texts for a French system, else English).
  const bool french = eval("navigator.language.toLowerCase().startsWith('fr')") == Json(true);
  EXPECT_EQ(eval("document.documentElement.lang"), Json(french ? "fr" : "en"));
  // This shell answers no command: the page's start-up stops at its first and says so.
  EXPECT_EQ(
      eval("document.getElementById('suite-message').textContent"),
      Json(french ? "Une erreur est survenue. Réessayez." : "Something went wrong. Please try again."));
  EXPECT_EQ(eval("document.body.className"), Json("compact"));
  EXPECT_EQ(eval("getComputedStyle(document.body).fontFamily.startsWith('\"Instrument Sans\"')"),
            Json(true));

  Json faces = settle(R"JS((async () => {
      const out = [];
      for (const face of document.fonts) {
        if (face.family.includes("Fallback")) continue;
        await face.load().catch(() => {});
        out.push(face.family.replaceAll('"', "") + " " + face.style + " " + face.weight + " " + face.status);
      }
      return out.sort();
    })())JS");
  ASSERT_TRUE(faces.contains("ok")) << faces.dump();
  ASSERT_EQ(faces["ok"].size(), 10u) << faces.dump();
  for (const auto& f : faces["ok"]) EXPECT_TRUE(f.get<std::string>().ends_with(" loaded")) << f;

  EXPECT_EQ(eval("window.__problems"), Json::array());
}

TEST_F(WebUi, the_layout_keeps_the_mirrored_sizes_and_is_pictured_light_and_dark) {
  for (int width : {900, 1280}) {
    SCOPED_TRACE(width);
    ASSERT_TRUE(resize(width, width == 900 ? 600 : 760));
    Json m = eval(kMeasure);
    EXPECT_EQ(m["width"], Json(width));
    EXPECT_EQ(m["titlebar"], Json(38));
    EXPECT_EQ(m["compact"], Json(64));
    EXPECT_EQ(m["expanded"], Json(248));
    EXPECT_EQ(m["banner"], Json(44));
    EXPECT_EQ(m["bannerTop"], Json(38));
    EXPECT_EQ(m["search"], Json(width == 900 ? 360 : 512));
  }

  // As a signed-out user first sees it: the welcome section in place of the loading message.
  ASSERT_TRUE(resize(1180, 760));
  eval(
      "document.getElementById('suite-message').hidden = true;"
      "document.getElementById('welcome').hidden = false; 1");
  shell_test::X x;
  for (bool dark : {false, true}) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    ASSERT_TRUE(pump_until(
        [&] { return eval("matchMedia('(prefers-color-scheme: dark)').matches") == Json(dark); }, 10s))
        << "the system's appearance did not reach the page";
    EXPECT_EQ(eval("getComputedStyle(document.documentElement).getPropertyValue('--ground').trim()"),
              Json(dark ? "#090e18" : "#ffffff"));
    for (bool compact : {false, true}) {
      eval(std::string("document.body.classList.toggle('compact', ") + (compact ? "true" : "false") +
           "); 1");
      // Painted: the sidebar's right rule (--line) where this width puts it.
      const auto frame = test_support::Program::frame_of(x, xid());
      ASSERT_TRUE(frame);
      const std::uint32_t line = dark ? 0x272e3b : 0xdfe3ea;
      EXPECT_TRUE(pump_until(
          [&] {
            pump_for(30ms);  // this process paints the window: keep its loop running
            return x.capture(xid()).pixel(*frame + (compact ? 63 : 247), *frame + 300) == line;
          },
          10s))
          << (dark ? "dark" : "light") << (compact ? " compact" : " expanded");
      settle("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))");
      pump_for(200ms);
      std::string name = std::string("webkit-") + (dark ? "dark" : "light") + "-" +
                         (compact ? "compact" : "expanded") + ".png";
      EXPECT_TRUE(x.capture(xid()).save_png(artifact(name))) << name;
    }
  }
  EXPECT_EQ(eval("window.__problems"), Json::array());
}

// Presses the first button at (x, y) of the window's content, moves the pointer by (dx, dy) in
// steps and releases it, with this process's loop running all along (it paints and drags).
void drag(unsigned long window, int x, int y, int dx, int dy) {
  test_support::XInput input(pump_for);
  ASSERT_TRUE(input.ok());
  const auto at = input.on_screen(window, x, y);
  ASSERT_TRUE(at);
  input.drag(at->first, at->second, dx, dy);
}

TEST_F(WebUi, a_press_in_a_drag_region_moves_the_window_and_one_on_a_control_does_not) {
  shell_test::X x;
  int wx, wy, w, h;
  ASSERT_TRUE(pump_until([&] { return x.geometry(xid(), wx, wy, w, h) && w > 0; }));
  const int frame = std::max(0, (w - 1180) / 2);
  struct Case {
    const char* where;
    int x, y;
    bool moves;
  };
  const Case cases[] = {
      {"the title bar", 250, 18, true},
      {"the sidebar's brand header, below the collapse button", 6, 80, true},
      {"the palette field in the title bar", 600, 19, false},
      {"the workspace", 600, 400, false},
  };
  for (const auto& c : cases) {
    int x0, y0, x1, y1;
    ASSERT_TRUE(x.geometry(xid(), x0, y0, w, h));
    drag(xid(), frame + c.x, frame + c.y, 120, 60);
    ASSERT_TRUE(x.geometry(xid(), x1, y1, w, h));
    if (c.moves) {
      EXPECT_NEAR(x1 - x0, 120, 4) << c.where;
      EXPECT_NEAR(y1 - y0, 60, 4) << c.where;
    } else {
      EXPECT_EQ(x1, x0) << c.where;
      EXPECT_EQ(y1, y0) << c.where;
    }
  }
  EXPECT_EQ(eval("window.__problems"), Json::array());
}

// The real program: its window `main` opens the page (no test page is named) and carries the
// compiled-in 32 x 32 icon.
TEST(WebUiProgram, the_window_of_the_program_shows_the_page_and_carries_the_icon) {
  test_support::Program program(LORVEK_APP_BINARY, "web-ui-program");
  unsigned long win = program.start_main();
  ASSERT_NE(win, 0u) << program.log_text();
  shell_test::X x;
  const auto frame = test_support::Program::frame_of(x, win);
  ASSERT_TRUE(frame);
  // The title bar's bottom rule and the sidebar's right rule (--line) are drawn where the layout
  // says: the page is the UI, not a test page.
  EXPECT_TRUE(x.wait_pixel(win, *frame + 600, *frame + 37, 0xdfe3eau, 30s));
  EXPECT_TRUE(x.wait_pixel(win, *frame + 63, *frame + 300, 0xdfe3eau, 30s));
  EXPECT_TRUE(x.capture(win).save_png(artifact("program-window.png")));

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Atom icon = XInternAtom(d, "_NET_WM_ICON", False);
  Atom type;
  int format;
  unsigned long items = 0, rest = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(d, win, icon, 0, 1 << 16, False, XA_CARDINAL, &type, &format, &items,
                               &rest, &data),
            Success);
  ASSERT_GE(items, 2u + 32 * 32);
  const long* values = reinterpret_cast<const long*>(data);
  EXPECT_EQ(values[0], 32);
  EXPECT_EQ(values[1], 32);
  // A pixel in the middle of the icon's ground: opaque, the drawing's dark blue.
  const unsigned long centre = static_cast<unsigned long>(values[2 + 4 * 32 + 16]) & 0xffffffffUL;
  auto rgba = shell::window_icon_rgba();
  const std::size_t at = (4 * 32 + 16) * 4;
  EXPECT_EQ(centre, (static_cast<unsigned long>(rgba[at + 3]) << 24) | (rgba[at] << 16) |
                        (rgba[at + 1] << 8) | rgba[at + 2]);
  EXPECT_EQ(centre >> 24, 0xffu);
  XFree(data);
  XCloseDisplay(d);

  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
