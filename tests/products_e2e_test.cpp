// Product web views in a real WebKitGTK window on a private X server: fake product hosts on
// loopback over the test CA, reached under their own names through a CONNECT proxy set on the
// product's website data store, with the test server's certificate allowed for that store
// alone (this test program is the only place that does so).
//
// One GTK application per process: run one test per process, as ctest does.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "app/product_shell.h"
#include "base/rt/clock.h"
#include "base/rt/runtime.h"
#include "config/config.h"
#include "shell/application.h"
#include "shell/gobject.h"
#include "shell/main_thread.h"
#include "shell/paths.h"
#include "shell/product_view.h"
#include "shell_display.h"
#include "shell_program.h"
#include "suite/dispatcher.h"
#include "suite/product_views.h"
#include "suite/relogin.h"
#include "suite/store.h"
#include "suite/testing_app.h"
#include "support/connect_proxy.h"
#include "support/fake_account.h"
#include "support/fake_desktop.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/local_view.h"
#include "support/memory_secret_store.h"

namespace {

using shell_test::pump_for;
using shell_test::pump_until;

using namespace std::chrono_literals;
using test_support::Reply;

std::filesystem::path& g_home = shell_test::program_home();

[[maybe_unused]] auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new shell_test::PrivateSession("products-e2e"));

// The local web UI's page: a side bar and a title bar around the product area (its styles in a
// file of their own, as the content policy wants).
constexpr const char* kMainPage =
    "<!doctype html><html><head><meta charset=utf-8><title>main</title>"
    "<link rel=stylesheet href=main.css></head>"
    "<body><nav></nav><header>Suite</header></body></html>";
constexpr const char* kMainCss =
    "body{margin:0;font:14px sans-serif;background:#eef0f4}"
    "nav{position:fixed;left:0;top:0;bottom:0;width:64px;background:#2b3445}"
    "header{position:fixed;left:64px;right:0;top:0;height:38px;background:#d9dde6;"
    "line-height:38px;padding-left:120px}";

// Files compressed as the build lays the asset table out (paths in order).
struct Assets {
  std::vector<std::string> compressed;
  std::vector<shell::Asset> table;
  std::vector<std::string> paths;
  Assets(std::initializer_list<std::pair<std::string, std::string_view>> files) {
    for (const auto& [path, content] : files) {
      compressed.push_back(shell_test::brotli(content));
      paths.push_back(path);
    }
    for (std::size_t i = 0; i < paths.size(); ++i)
      table.push_back({paths[i].c_str(), reinterpret_cast<const unsigned char*>(compressed[i].data()),
                       compressed[i].size(), std::string_view(files.begin()[i].second).size()});
  }
};

const suite::registry::Product& notes = suite::registry::PRODUCTS[suite::registry::NOTES];
const std::string kHost(notes.host);
const std::string kOrigin = "https://" + kHost;
const std::string kAccountHost(suite::registry::account().host);

std::string page(std::string_view title, std::string_view body) {
  return "<!doctype html><html><head><meta charset=utf-8><title>" + std::string(title) +
         "</title></head><body style='margin:0;padding:12px 24px;font:16px sans-serif;"
         "background:#fdf6e3;border-top:6px solid #c0392b'>" +
         std::string(body) + "</body></html>";
}

Reply html(std::string body) { return Reply::text(200, std::move(body), "text/html; charset=utf-8"); }

Reply attachment(std::string name, std::string body) {
  return Reply::text(200, std::move(body), "application/octet-stream")
      .header("Content-Disposition", "attachment; filename=\"" + name + "\"");
}

class ProductViewsInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    product_host_.route("GET", "/start",
                        html(page("Notes",
                                  "<h1 id=h>Notes du produit</h1>"
                                  "<p>Contenu servi par l'hôte du produit.</p>"
                                  "<a id=out href='https://elsewhere.suite.test/x'>ailleurs</a>"
                                  "<a id=own target=_blank href='/other'>autre</a>")));
    product_host_.route("GET", "/other", html(page("Other", "<p>autre page</p>")));
    product_host_.route("GET", "/to-file", Reply::redirect(302, "file:///etc/passwd"));
    product_host_.route("GET", "/to-script", Reply::redirect(302, "javascript:alert(1)"));
    product_host_.route("GET", "/to-http", Reply::redirect(302, "http://" + kHost + "/other"));
    account_host_.route("GET", "/login", html(page("Sign in", "<p>sign in</p>")));
    external_host_.fallback(
        [](const test_support::ServerRequest&) { return html(page("External", "<p>external</p>")); });

    // The usual umask, under which the engine would leave its folders open to every user.
    ::umask(022);
    shell::Application::Options o;
    o.app_id = "com.morvelin.productstest.t" + std::to_string(getpid());
    o.assets = main_asset_.table;
    // The application's own layout: the stores and the local web UI's data in its data folder.
    auto data = shell::app_data_dir();
    ASSERT_TRUE(data);
    o.local_data_dir = *data / "webview";
    app_ = shell::Application::create(std::move(o));
    app_->set_runtime(&runtime_);
    app_->commands().register_command("get_state", {},
                                      [this](const shell::Json&) -> shell::CommandResult {
                                        ++bridge_calls_;
                                        return shell::Json::object();
                                      });
    auto registration = app_->register_instance();
    ASSERT_TRUE(registration) << registration.error().text();
    auto window = app_->create_window(config::main_window());
    ASSERT_TRUE(window);
    window_ = *window;
    main_ = test_support::open_local_view(*window_, app_->local_url("index.html"), test_support::loaded);
    ASSERT_TRUE(main_);

    prepare_network(notes);
    // The guard's browser is the test's own (below): the desktop is never asked.
    shell_ = std::make_unique<app::ProductShell>(*app_, std::make_shared<test_support::FakeDesktop>());
    auto actions = shell_->guard_actions(
        [this](const suite::registry::Product& p) { relogins_.emplace_back(p.id); });
    actions.open_in_browser = [this](std::string_view url) { opened_.emplace_back(url); };
    windows_ = std::make_unique<suite::windows::ProductWindows>(*shell_, base::rt::system_clock(),
                                                                std::move(actions));
  }

  void TearDown() override {
    windows_.reset();
    shell_.reset();
    app_.reset();
    pump_for(50ms);
  }

  // The product's store reaches the fake hosts through the proxy and trusts their certificate.
  void prepare_network(const suite::registry::Product& product) {
    auto dir = app_->data_store_dir(suite::windows::store(product));
    ASSERT_TRUE(dir);
    WebKitWebContext* context = app_->web_context_for(*dir);
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    std::string proxy = proxy_.url();
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           settings);
    webkit_network_proxy_settings_free(settings);
    for (auto* server : {&product_host_, &account_host_, &external_host_}) {
      GError* error = nullptr;
      shell::GObjectPtr<GTlsCertificate> cert{
          g_tls_certificate_new_from_pem(server->certificate_pem().c_str(), -1, &error)};
      ASSERT_TRUE(cert) << (error ? error->message : "");
      std::string host = server->origin().substr(8);
      webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), host.c_str());
    }
  }

  // Runs a task of the product views on the runtime while the main loop turns.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::optional<T> out;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      out.emplace(runtime_.block_on(std::move(task)));
      done = true;
    });
    bool finished = pump_until([&] { return done.load(); }, 30s);
    waiter.join();
    EXPECT_TRUE(finished);
    return std::move(*out);
  }

  base::http::Cookie session_cookie() {
    auto c = notes.session_cookie(
        *base::url::Url::parse(kOrigin + "/session"),
        std::string(notes.session_cookie_name) + "=s3cr3t; Secure; HttpOnly; Path=/");
    EXPECT_TRUE(c);
    return *c;
  }

  // The product area of window `main` with the sidebar compact and nothing over the page.
  suite::windows::ProductRect area() {
    auto size = window_->inner_size();
    double scale = window_->scale_factor();
    return {64, 38, size.width / scale - 64, size.height / scale - 38};
  }

  suite::windows::ViewOutcome open_notes() {
    return run(windows_->show(notes, session_cookie(), kOrigin + "/start", suite::windows::Relogin::No,
                              area()));
  }

  shell::WebView* view() { return app_->web_view("app-notes"); }

  shell::Json eval(shell::WebView* v, const std::string& script) {
    std::optional<shell::Json> result;
    bool done = false;
    v->evaluate(script, [&](std::optional<shell::Json> r) {
      result = std::move(r);
      done = true;
    });
    pump_until([&] { return done; });
    return result.value_or(shell::Json("evaluation failed"));
  }

  bool wait_loaded(const std::string& uri) {
    return pump_until([&] {
      return view() && view()->uri() == uri && !webkit_web_view_is_loading(view()->platform_view());
    });
  }

  std::filesystem::path artifact(const std::string& name) {
    auto dir = std::filesystem::path(LORVEK_SOURCE_DIR) / "build" / "artifacts";
    std::filesystem::create_directories(dir);
    return dir / name;
  }

  Assets main_asset_{{"/index.html", kMainPage}, {"/main.css", kMainCss}};
  test_support::HttpServer product_host_{{.names = {kHost}}};
  test_support::HttpServer account_host_{{.names = {kAccountHost}}};
  test_support::HttpServer external_host_{{.names = {"elsewhere.suite.test"}}};
  test_support::ConnectProxy proxy_{{{kHost, product_host_.port()},
                                     {kAccountHost, account_host_.port()},
                                     {"elsewhere.suite.test", external_host_.port()}}};
  base::rt::Runtime runtime_{base::rt::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  std::unique_ptr<shell::Application> app_;
  shell::Window* window_ = nullptr;
  shell::WebView* main_ = nullptr;
  std::unique_ptr<app::ProductShell> shell_;
  std::unique_ptr<suite::windows::ProductWindows> windows_;
  std::vector<std::string> relogins_, opened_;
  std::atomic<int> bridge_calls_{0};
};

TEST_F(ProductViewsInWindow, a_product_view_shows_its_page_with_the_handed_over_cookie_and_stays_on_it) {
  ASSERT_TRUE(open_notes());
  ASSERT_TRUE(wait_loaded(kOrigin + "/start"));
  shell::WebView* v = view();
  EXPECT_TRUE(v->is_visible());
  auto a = area();
  EXPECT_EQ(v->bounds(), (shell::Rect{a.x, a.y, a.width, a.height}));
  auto starts = product_host_.requests("GET", "/start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].header("Cookie").value_or(""), std::string(notes.session_cookie_name) + "=s3cr3t");
  EXPECT_EQ(starts[0].header("User-Agent").value_or(""), config::product_user_agent());
  EXPECT_EQ(proxy_.targets().front(), kHost + ":443");
  // Without a graphics device the product view is painted by the processor; a view made
  // without asking for it (this test's main view) keeps the engine's own choice either way.
  auto policy = [](shell::WebView* w) {
    return webkit_settings_get_hardware_acceleration_policy(
        webkit_web_view_get_settings(w->platform_view()));
  };
  EXPECT_NE(policy(main_), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(policy(v), shell::gpu_rendering_available() ? policy(main_)
                                                        : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(eval(v, "document.getElementById('h').textContent"), shell::Json("Notes du produit"));
  EXPECT_EQ(shell_->uri("app-notes"), kOrigin + "/start");

  // The cookie lives in the product's own store folder, named by its identifier.
  auto dir = app_->data_store_dir(suite::windows::store(notes));
  EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(*dir / "cookies.sqlite"); }));

  pump_for(500ms);  // let it paint
  shell_test::X x;
  auto shot = x.capture_screen();
  EXPECT_TRUE(shot.save_png(artifact("product_view.png")));

  // The page can reach nothing of the application.
  EXPECT_EQ(eval(v,
                 "typeof (window.webkit && window.webkit.messageHandlers && "
                 "window.webkit.messageHandlers.shell)"),
            shell::Json("undefined"));
  EXPECT_EQ(eval(v, "typeof window.__SHELL__"), shell::Json("undefined"));
  eval(
      v,
      R"(try { window.webkit.messageHandlers.shell.postMessage({cmd: "get_state", args: {}}); } catch (e) {} 1)");
  v->evaluate(R"(fetch("morvelin://localhost/index.html").then(() => { document.title = "reached"; },
                 () => { document.title = "refused"; }); 1)");
  EXPECT_TRUE(pump_until([&] { return v->title() == "refused" || v->title() == "reached"; }, 30s));
  EXPECT_EQ(v->title(), "refused");
  pump_for(300ms);
  EXPECT_EQ(bridge_calls_.load(), 0);

  // A link to another host goes to the browser; the view stays.
  eval(v, "document.getElementById('out').click(); 1");
  EXPECT_TRUE(pump_until([&] { return !opened_.empty(); }, 10s));
  EXPECT_EQ(opened_, std::vector<std::string>{"https://elsewhere.suite.test/x"});
  pump_for(300ms);
  EXPECT_EQ(v->uri(), kOrigin + "/start");

  // A new window for the product's own page becomes the view's own navigation.
  eval(v, "document.getElementById('own').click(); 1");
  EXPECT_TRUE(wait_loaded(kOrigin + "/other"));
  EXPECT_EQ(app_->web_view("app-notes"), v);

  // Redirects to a file, a script or plain http never show: the engine itself stops the first
  // two (they never reach a decision), the guard refuses the third at its request.
  int dialogs = 0;
  g_signal_connect(v->platform_view(), "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer count) -> gboolean {
                     ++*static_cast<int*>(count);
                     return TRUE;
                   }),
                   &dialogs);
  for (std::string path : {"/to-file", "/to-script", "/to-http"}) {
    std::size_t before = product_host_.requests("GET", path).size();
    v->navigate(kOrigin + path);
    EXPECT_TRUE(pump_until([&] { return product_host_.requests("GET", path).size() > before; }));
    pump_for(700ms);
    EXPECT_FALSE(v->uri().starts_with("file:")) << path;
    EXPECT_FALSE(v->uri().starts_with("http:")) << path;
    shell::Json text = eval(v, "document.body ? document.body.innerText : ''");
    EXPECT_EQ(text.dump().find("root:"), std::string::npos) << path;
  }
  EXPECT_EQ(dialogs, 0) << "no script of a javascript: address ran";
  for (const auto& target : proxy_.targets())
    EXPECT_FALSE(target.empty()) << "a plain http request went out";
  EXPECT_EQ(product_host_.requests("GET", "/other").size(), 1u);
  g_signal_handlers_disconnect_by_data(v->platform_view(), &dialogs);

  // The main frame sent to the sign-in page: refused, and the re-login starts.
  v->navigate("https://" + kAccountHost + "/login");
  EXPECT_TRUE(pump_until([&] { return !relogins_.empty(); }, 10s));
  EXPECT_EQ(relogins_, std::vector<std::string>{std::string(notes.id)});
  pump_for(300ms);
  EXPECT_NE(eval(v, "document.title"), shell::Json("Sign in")) << "the sign-in page never shows";
  EXPECT_EQ(account_host_.requests("GET", "/login").size(), 0u) << "nor is it asked for";

  // activate("main") hides it; purge closes it and removes its store.
  ASSERT_TRUE(windows_->activate("main"));
  EXPECT_FALSE(v->is_visible());
  ASSERT_TRUE(run(windows_->purge()));
  EXPECT_EQ(view(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(*dir));
}

// The permission bits of a path, without following a link there.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(ProductViewsInWindow, the_data_folders_and_the_cookie_file_are_the_users_alone) {
  product_host_.route("GET", "/keep",
                      html(page("Keep", "<p>kept</p>"))
                          .header("Set-Cookie", "pref=1; Max-Age=3600; Secure; HttpOnly; Path=/"));
  ASSERT_TRUE(open_notes());
  view()->navigate(kOrigin + "/keep");
  ASSERT_TRUE(wait_loaded(kOrigin + "/keep"));
  const auto data = *shell::app_data_dir();
  const auto store = *app_->data_store_dir(suite::windows::store(notes));
  ASSERT_EQ(store.parent_path().parent_path(), data);
  // The persistent cookie reaches the file.
  EXPECT_TRUE(pump_until([&] { return std::filesystem::file_size(store / "cookies.sqlite") > 0; }, 10s));

  for (const auto& dir : {data, data / "stores", store, store / "cache", store / "storage",
                          data / "webview", data / "webview" / "cache", data / "webview" / "storage"})
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  for (const auto& dir : {store, data / "webview"}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with("cookies.sqlite")) {
        EXPECT_EQ(mode_of(entry.path()) & 077, 0u) << entry.path();
      }
    }
  }

  // A link in place of a store's folder is refused, not followed: no view on it, nothing made
  // where it points.
  const auto& forms = suite::registry::PRODUCTS[suite::registry::FORMS];
  const auto linked = *app_->data_store_dir(suite::windows::store(forms));
  const auto outside = g_home / "outside";
  std::filesystem::create_directory(outside);
  std::filesystem::permissions(outside, std::filesystem::perms(0755));
  std::filesystem::create_directory_symlink(outside, linked);
  EXPECT_EQ(app_->web_context_for(linked), nullptr);
  EXPECT_EQ(mode_of(outside), 0755u);
  EXPECT_TRUE(std::filesystem::is_empty(outside));
}

TEST_F(ProductViewsInWindow, the_handed_over_cookie_keeps_its_same_site_policy_in_the_store) {
  // What the store holds for a cookie whose header has no SameSite attribute.
  GUri* origin = g_uri_parse(kOrigin.c_str(), G_URI_FLAGS_NONE, nullptr);
  SoupCookie* bare = soup_cookie_parse("x=1; Secure; HttpOnly", origin);
  ASSERT_NE(bare, nullptr);
  const SoupSameSitePolicy without = soup_cookie_get_same_site_policy(bare);
  soup_cookie_free(bare);
  g_uri_unref(origin);

  struct Case {
    std::string attribute;
    SoupSameSitePolicy stored;
  };
  const std::vector<Case> cases = {{"; SameSite=Strict", SOUP_SAME_SITE_POLICY_STRICT},
                                   {"; SameSite=Lax", SOUP_SAME_SITE_POLICY_LAX},
                                   {"; SameSite=None", SOUP_SAME_SITE_POLICY_NONE},
                                   {"", without}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    auto cookie = notes.session_cookie(*base::url::Url::parse(kOrigin + "/session"),
                                       std::string(notes.session_cookie_name) + "=s" +
                                           std::to_string(c.stored) + "; Secure; HttpOnly; Path=/" +
                                           c.attribute);
    ASSERT_TRUE(cookie);
    ASSERT_TRUE(
        run(windows_->show(notes, *cookie, kOrigin + "/start", suite::windows::Relogin::No, area())));
    // Read from the product's own cookie manager, not through the shell.
    struct Read {
      std::string name, value;
      std::optional<SoupSameSitePolicy> policy;
      bool done = false;
    } read{std::string(notes.session_cookie_name), cookie->value, std::nullopt, false};
    WebKitCookieManager* manager =
        webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(
            webkit_web_view_get_context(view()->platform_view())));
    webkit_cookie_manager_get_cookies(
        manager, (kOrigin + "/start").c_str(), nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Read*>(data);
          GList* list =
              webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
          for (GList* l = list; l != nullptr; l = l->next) {
            auto* k = static_cast<SoupCookie*>(l->data);
            if (r->name == soup_cookie_get_name(k) && r->value == soup_cookie_get_value(k))
              r->policy = soup_cookie_get_same_site_policy(k);
          }
          g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
          r->done = true;
        },
        &read);
    ASSERT_TRUE(pump_until([&] { return read.done; }));
    EXPECT_EQ(read.policy, c.stored);
  }
}

TEST_F(ProductViewsInWindow,
       nothing_is_requested_from_another_host_and_only_the_user_opens_the_browser) {
  const std::string elsewhere = "https://elsewhere.suite.test";
  product_host_.route("GET", "/links",
                      html(page("Links", "<a id=out href='" + elsewhere +
                                             "/link'>ailleurs</a>"
                                             "<form id=f method=post action='" +
                                             elsewhere +
                                             "/form'><input name=secret value=s3cr3t>"
                                             "<button id=send>envoyer</button></form>")));
  product_host_.route(
      "GET", "/framed",
      html(page("Framed", "<iframe src='" + elsewhere + "/frame'></iframe><iframe src='https://" +
                              kAccountHost + "/login'></iframe>")));
  // The page's own script, then the product's page that shows it went on.
  product_host_.route("GET", "/scripted",
                      html(page("Scripted", "<script>location.href = '" + elsewhere +
                                                "/script'; setTimeout(() => { location.href = "
                                                "'/after-script'; }, 300);</script>")));
  product_host_.route("GET", "/after-script", html(page("After", "<p>après</p>")));
  product_host_.route("GET", "/frame-redirect", Reply::redirect(302, elsewhere + "/framed-redirect"));
  product_host_.route("GET", "/redirect-framed",
                      html(page("Redirect framed", "<iframe src='/frame-redirect'></iframe>")));
  product_host_.route("GET", "/main-redirect", Reply::redirect(302, elsewhere + "/redirected"));

  ASSERT_TRUE(open_notes());
  ASSERT_TRUE(wait_loaded(kOrigin + "/start"));
  shell::WebView* v = view();
  v->navigate(kOrigin + "/links");
  ASSERT_TRUE(wait_loaded(kOrigin + "/links"));

  // The user's link and form: cancelled before they go out, and handed to the browser (the
  // form's address alone: its body goes nowhere).
  eval(v, "document.getElementById('out').click(); 1");
  ASSERT_TRUE(pump_until([&] { return opened_.size() == 1; }, 10s));
  eval(v, "document.getElementById('send').click(); 1");
  ASSERT_TRUE(pump_until([&] { return opened_.size() == 2; }, 10s));
  EXPECT_EQ(opened_, (std::vector<std::string>{elsewhere + "/link", elsewhere + "/form"}));
  EXPECT_EQ(v->uri(), kOrigin + "/links");

  // Sub-frames on another host, and on the sign-in page: never loaded, nothing opened.
  v->navigate(kOrigin + "/framed");
  ASSERT_TRUE(wait_loaded(kOrigin + "/framed"));
  // The page's own script: refused without opening anything, and the page goes on.
  v->navigate(kOrigin + "/scripted");
  ASSERT_TRUE(wait_loaded(kOrigin + "/after-script"));
  // A sub-frame redirected to another host.
  v->navigate(kOrigin + "/redirect-framed");
  ASSERT_TRUE(wait_loaded(kOrigin + "/redirect-framed"));
  EXPECT_EQ(product_host_.requests("GET", "/frame-redirect").size(), 1u);
  // The main frame redirected there: cancelled, and the browser opens it as it would a link.
  v->navigate(kOrigin + "/main-redirect");
  ASSERT_TRUE(pump_until([&] { return opened_.size() == 3; }, 10s));
  EXPECT_EQ(opened_.back(), elsewhere + "/redirected");
  pump_for(300ms);

  EXPECT_EQ(external_host_.request_count(), 0u);
  EXPECT_EQ(account_host_.request_count(), 0u);
  EXPECT_EQ(opened_.size(), 3u);
  EXPECT_TRUE(relogins_.empty()) << "a sub-frame on the sign-in page starts no re-login";
}

TEST_F(ProductViewsInWindow, downloads_land_in_the_downloads_folder_under_clean_unique_names) {
  product_host_.route("GET", "/report", attachment("Report.PDF", "report"));
  product_host_.route("GET", "/dotfile", attachment("../../.bashrc", "rc"));
  product_host_.route("GET", "/rtl",
                      attachment("\xE2\x80\xAE"
                                 "exe.pdf",
                                 "rtl"));
  product_host_.route("GET", "/setup", attachment("setup.exe", "MZ"));
  product_host_.route("GET", "/tool.dmg", attachment("notes.txt", "dmg"));
  product_host_.route("GET", "/launcher", attachment("evil.desktop", "[Desktop Entry]"));
  product_host_.route("GET", "/image", attachment("tool.AppImage", "ELF"));
  product_host_.route("GET", "/moved", Reply::redirect(302, "https://elsewhere.suite.test/notes.txt"));
  const auto downloads = g_home / "Downloads";
  ASSERT_FALSE(std::filesystem::exists(downloads)) << "made when the first view is";

  ASSERT_TRUE(open_notes());
  ASSERT_TRUE(wait_loaded(kOrigin + "/start"));
  EXPECT_TRUE(std::filesystem::is_directory(downloads));

  auto fetch = [&](const std::string& path) {
    std::size_t before = product_host_.requests("GET", path).size();
    webkit_web_view_download_uri(view()->platform_view(), (kOrigin + path).c_str());
    EXPECT_TRUE(pump_until([&] { return product_host_.requests("GET", path).size() > before; })) << path;
  };
  auto files = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(downloads))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  auto complete = [&](const std::filesystem::path& p, const std::string& body) {
    return pump_until([&] { return std::filesystem::exists(p) && test_support::read_text(p) == body; },
                      15s);
  };

  fetch("/report");
  EXPECT_TRUE(complete(downloads / "Report.PDF", "report"));
  fetch("/report");
  EXPECT_TRUE(pump_until(
      [&] {
        return files().size() == 2 && test_support::read_text(downloads / "Report.PDF") == "report";
      },
      15s));
  static const std::regex unique(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}-Report\\.PDF");
  auto names = files();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::regex_match(names[0].find('-') == 8 ? names[0] : names[1], unique))
      << names[0] << " " << names[1];

  // A name that climbs out of the folder, or hides its type behind a direction override.
  fetch("/dotfile");
  fetch("/rtl");
  EXPECT_TRUE(pump_until([&] { return files().size() == 4; }, 15s));
  for (const auto& name : files()) {
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
    EXPECT_EQ(name.find("\xE2\x80\xAE"), std::string::npos) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(g_home / ".bashrc"));

  // Installers and launchers: by the name, and by the address's path; and a harmless file that
  // another host serves, by the address it finally comes from.
  fetch("/setup");
  fetch("/tool.dmg");
  fetch("/launcher");
  fetch("/image");
  fetch("/moved");
  EXPECT_TRUE(pump_until([&] { return external_host_.request_count() == 1; }, 15s));
  pump_for(1500ms);
  EXPECT_EQ(files().size(), 4u);
  for (const auto& name : files()) EXPECT_FALSE(name.ends_with(".exe")) << name;
  EXPECT_FALSE(std::filesystem::exists(downloads / "notes.txt"));
}

}  // namespace

namespace {

TEST_F(ProductViewsInWindow, a_start_address_outside_the_product_never_shows_in_its_view) {
  auto outside = run(windows_->show(notes, std::nullopt, "https://elsewhere.suite.test/start",
                                    suite::windows::Relogin::No, area()));
  ASSERT_TRUE(outside) << "the view is made; the guard keeps it off the address";
  EXPECT_TRUE(pump_until([&] { return !opened_.empty(); }, 10s));
  EXPECT_EQ(opened_, std::vector<std::string>{"https://elsewhere.suite.test/start"});
  pump_for(300ms);
  EXPECT_NE(eval(view(), "document.title"), shell::Json("External"));
  // Plain http and user information are refused before any request goes out (the engine may
  // open a connection ahead, but sends nothing on it).
  for (std::string start : {"http://" + kHost + "/start", "https://user@" + kHost + "/start"}) {
    ASSERT_TRUE(run(windows_->show(notes, std::nullopt, start, suite::windows::Relogin::No, area())));
    pump_for(500ms);
  }
  EXPECT_EQ(product_host_.requests("GET", "/start").size(), 0u);
  for (const auto& target : proxy_.targets()) EXPECT_FALSE(target.empty()) << "a plain http request";
}

// The launcher over these views: the fake account service hands out tickets that the product
// host redeems for a session; a product whose session ran out sends its view to the account
// service's sign-in page.
class AutoReloginInWindow : public ProductViewsInWindow {
 protected:
  void SetUp() override {
    ProductViewsInWindow::SetUp();
    if (HasFatalFailure()) return;
    account_.web_session_url = [](const std::string&) { return kOrigin + "/api/mobile/v1/web-session"; };
    account_.server().route("GET", "/api/mobile/v1/me", [](const test_support::ServerRequest&) {
      shell::Json apps = shell::Json::array({{{"slug", std::string(notes.id)}, {"access", "granted"}}});
      shell::Json me = {
          {"user", {{"name", "Ana Lima"}, {"email", "ana@example.test"}, {"sub", "u-1"}}},
          {"organizations",
           shell::Json::array(
               {{{"id", "org-1"}, {"name", "Atelier Nord"}, {"audience", "team"}, {"apps", apps}}})}};
      return Reply::json(200, me.dump());
    });
    product_host_.route(
        "POST", "/api/mobile/v1/web-session", [this](const test_support::ServerRequest& r) {
          auto body = base::json::parse_strict(r.body);
          if (!body || !body->is_object()) return Reply::json(400, R"({"error":"invalid_request"})");
          auto ticket = base::json::get_string(*body, "ticket");
          auto verifier = base::json::get_string(*body, "code_verifier");
          auto return_to = base::json::get_string(*body, "return_to");
          if (!ticket || !verifier || !return_to || !account_.redeem(*ticket, *verifier))
            return Reply::json(400, R"({"error":"invalid_grant"})");
          std::lock_guard lock(mutex_);
          valid_ = "v" + std::to_string(++issued_);
          return Reply::json(200, shell::Json{{"start_url", kOrigin + std::string(*return_to)}}.dump())
              .header("Set-Cookie", std::string(notes.session_cookie_name) + "=" + valid_ +
                                        "; Secure; HttpOnly; Path=/");
        });
    // Every other page of the product needs the current session, else it sends the browser to
    // the account service's sign-in page.
    product_host_.fallback([this](const test_support::ServerRequest& r) {
      std::lock_guard lock(mutex_);
      if (!valid_.empty() &&
          r.header("Cookie").value_or("") == std::string(notes.session_cookie_name) + "=" + valid_)
        return html(page("Notes", "<p>page " + r.path + "</p>"));
      return Reply::redirect(302, "https://" + kAccountHost + "/login?next=" + r.path);
    });

    store_->put("rt-initial");
    account_.accept_refresh("rt-initial");
    suite_.folder = g_home / "suite";
    suite_.store = store_;
    suite_.setup.refresh_store = store_;
    suite_.setup.transport = account_.client_options();
    product_host_.configure(suite_.setup.transport);
    const suite::ProductRect rect = area();
    suite_.product_views = [this, rect] { return suite::ProductViews{*windows_, *shell_, rect}; };

    // The guard's re-login runs "auto_relogin" through the launcher, as in the application.
    auto actions = shell_->guard_actions(suite::windows::relogin_starter(
        runtime_,
        [this](std::string action, std::optional<std::string> value) {
          return suite::launcher::run(suite_, std::move(action), std::move(value));
        },
        [this](std::string_view event, shell::Json payload) {
          std::lock_guard lock(mutex_);
          if (event == suite::windows::STATE_EVENT) states_.push_back(std::move(payload));
        }));
    actions.open_in_browser = [this](std::string_view url) { opened_.emplace_back(url); };
    windows_ = std::make_unique<suite::windows::ProductWindows>(*shell_, base::rt::system_clock(),
                                                                std::move(actions));
    shell::Json loaded = run(suite::launcher::run(suite_, "load", std::nullopt));
    ASSERT_TRUE(loaded["profile"].is_object()) << loaded.dump();
    // Signing in chose the organisation, which removed every product's store: the product's
    // store is set up again for the fake hosts.
    prepare_network(notes);
  }

  std::string error_of(const shell::Json& view) {
    const shell::Json* e = base::json::find_member(view, "error");
    return e && e->is_string() ? e->get<std::string>() : std::string();
  }
  void expire_session() {
    std::lock_guard lock(mutex_);
    valid_.clear();
  }
  std::size_t states() {
    std::lock_guard lock(mutex_);
    return states_.size();
  }
  shell::Json state(std::size_t i) {
    std::lock_guard lock(mutex_);
    return states_.at(i);
  }
  std::string session() {
    std::lock_guard lock(mutex_);
    return valid_;
  }
  std::size_t tickets() { return account_.requests("POST", "/api/mobile/v1/tickets").size(); }

  test_support::FakeAccountService account_{kAccountHost};
  std::shared_ptr<test_support::MemorySecretStore> store_ =
      std::make_shared<test_support::MemorySecretStore>();
  suite::testing::FakeApp suite_;
  std::mutex mutex_;
  std::string valid_;
  int issued_ = 0;
  std::vector<shell::Json> states_;
};

TEST_F(AutoReloginInWindow, a_product_sent_to_sign_in_signs_in_again_by_itself_twice_a_minute) {
  shell::Json opened = run(suite::launcher::run(suite_, "open", std::string(notes.id)));
  ASSERT_EQ(error_of(opened), "") << opened.dump();
  ASSERT_TRUE(wait_loaded(kOrigin + "/"));
  EXPECT_EQ(eval(view(), "document.title"), shell::Json("Notes"));
  EXPECT_EQ(tickets(), 1u);

  for (std::size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    expire_session();
    const std::string address = kOrigin + "/docs/a?x=" + std::to_string(round);
    view()->navigate(address);
    ASSERT_TRUE(pump_until([&] { return states() == round; }, 20s));
    shell::Json view_state = state(round - 1);
    EXPECT_EQ(error_of(view_state), "") << view_state.dump();
    EXPECT_EQ(view_state["relogin"], std::string(notes.id));
    EXPECT_FALSE(view_state.contains("fresh"));
    EXPECT_EQ(tickets(), round + 1);
    // The view shows the product's page again, asked with the new session.
    ASSERT_TRUE(pump_until([&] {
      return view() && view()->uri().starts_with(kOrigin + "/") &&
             !webkit_web_view_is_loading(view()->platform_view()) &&
             eval(view(), "document.title") == shell::Json("Notes");
    }));
    // The address that the view shows when the re-login reads it is the sign-in page's (the
    // product redirected there), which is not the product's: the session's start page shows.
    EXPECT_EQ(view()->uri(), kOrigin + "/");
    auto shown = product_host_.requests("GET", "/");
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().header("Cookie").value_or(""),
              std::string(notes.session_cookie_name) + "=" + session());
    EXPECT_EQ(session(), "v" + std::to_string(round + 1));
  }
  EXPECT_TRUE(view()->is_visible());
  pump_for(500ms);
  auto shot = artifact("product-view-relogin.png");
  std::system(("import -window root " + shot.string() + " 2>/dev/null").c_str());

  // A third time within the minute: refused, no new ticket, and the sign-in page never shows.
  expire_session();
  view()->navigate(kOrigin + "/docs/b");
  ASSERT_TRUE(pump_until([&] { return states() == 3; }, 20s));
  EXPECT_EQ(error_of(state(2)), "relogin_loop");
  EXPECT_EQ(state(2)["relogin"], std::string(notes.id));
  EXPECT_EQ(tickets(), 3u);
  pump_for(300ms);
  EXPECT_NE(eval(view(), "document.title"), shell::Json("Sign in"));
}

}  // namespace
