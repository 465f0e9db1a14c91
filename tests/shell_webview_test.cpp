// The shell inside a test program, on a private X server and session bus: the command bridge
// of the web view `main` (admission, arguments, synchronous and asynchronous commands, events),
// what pages of other origins can reach, the served files and their policy, the navigation
// filter, window and web-view geometry, the application menu and the status-bar icon.
//
// Each test makes an application of its own, and GTK takes one registered application per
// process: run one test per process, as ctest does (by hand: --gtest_filter=ONE_TEST).
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "base/rt/runtime.h"
#include "config/config.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "shell/opener.h"
#include "shell/status_icon.h"
#include "shell_display.h"
#include "shell_program.h"

namespace {

using shell_test::pump_for;
using shell_test::pump_until;

using namespace std::chrono_literals;
using shell::Json;

// A reference to the static inside program_home(), so it is still empty while globals are
// initialised and shows the real folder once PrivateSession::SetUp() has assigned it. Read it from
// test bodies or the fixture, not from another global's initialiser.
std::filesystem::path& g_home = shell_test::program_home();  // this test process's own home

// Registered before main() runs, so the display, the bus and the HOME and XDG variables are in
// place before the first test creates an application. GoogleTest owns and deletes the environment;
// the pointer exists only to make the registration run.
[[maybe_unused]] auto* const g_env =
    ::testing::AddGlobalTestEnvironment(new shell_test::PrivateSession("shell-webview"));

// A table of files served under the local origin, compressed as the build does.
class TestAssets {
 public:
  // Adding a path a second time replaces its content. Returns the object itself so that calls
  // chain into table().
  TestAssets& add(std::string path, std::string content) {
    files_[std::move(path)] = std::move(content);
    return *this;
  }
  // The entries point into `files_` (paths) and `compressed_` (bytes), and the span into `table_`.
  // It holds until the next call of table() or the end of this object, so the object must live at
  // least as long as whoever reads the table.
  std::span<const shell::Asset> table() {
    compressed_.clear();
    table_.clear();
    // All files are compressed before any pointer is taken. Taking c.data() while `compressed_`
    // still grows would leave dangling pointers, since a growing vector moves its strings and a
    // short string keeps its characters inside itself.
    for (const auto& [path, content] : files_) compressed_.push_back(shell_test::brotli(content));
    std::size_t i = 0;
    for (const auto& [path, content] : files_) {
      // Both loops walk the same map in the same order, so the i-th compressed string belongs to
      // the i-th path.
      const auto& c = compressed_[i++];
      // Two sizes go in: first that of the compressed bytes, then that of the content before
      // compression.
      table_.push_back(
          {path.c_str(), reinterpret_cast<const unsigned char*>(c.data()), c.size(), content.size()});
    }
    return table_;
  }

 private:
  std::map<std::string, std::string> files_;
  std::vector<std::string> compressed_;
  std::vector<shell::Asset> table_;
};

constexpr const char* kBlankPage =
    "<!doctype html><html><head><meta charset=utf-8><title>test</title></head><body></body></html>";

// Gives each application made in one process an id of its own: t1, then t2 and so on. Under ctest
// each test is a process with a private bus, so every one of them can use t1.
int g_app_counter = 0;

// JSON equality without regard to member order.
::testing::AssertionResult same_json(const Json& a, const Json& b) {
  // nlohmann::json keeps object members sorted by key, so writing both values out and parsing them
  // again removes any difference in member order. The order of array elements still counts.
  if (nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump()))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a.dump() << " vs " << b.dump();
}

// A test calls start() once, then drives the pages through settle() for promises and eval() for
// plain expressions. Both run the main loop while they wait, so handlers, events and page loads
// progress inside them. `calls_` counts the command handlers that ran, which is how tests prove
// that a refused call never reached one.
class ShellWebView : public ::testing::Test {
 protected:
  // An application with one window `main` whose web view `main` shows `page` of the local
  // origin, with the configuration's admission rule.
  void start(std::span<const shell::Asset> assets, std::string page = "index.html",
             std::function<bool(const shell::Navigation&)> filter = {}) {
    shell::Application::Options o;
    o.app_id = "com.morvelin.shelltest.t" + std::to_string(++g_app_counter);
    o.assets = assets;
    // Under the private home, so the data store test finds only the stores it made itself.
    o.data_stores_dir = g_home / "stores";
    app_ = shell::Application::create(std::move(o));
    // Asynchronous commands run on this runtime's workers, so it is set before any command can be
    // called.
    app_->set_runtime(&runtime_);
    auto registration = app_->register_instance();
    ASSERT_TRUE(registration) << registration.error().text();
    // The bus is private and the id is new, so no other instance can hold the name. Being handed
    // over here would mean that the session is not isolated.
    ASSERT_EQ(*registration, shell::Application::Registration::Primary);
    // Comes before the web view is created, because a page may call a command as soon as it loads,
    // as shell-test.html does.
    register_commands();
    auto window = app_->create_window(config::main_window());
    ASSERT_TRUE(window);
    window_ = *window;
    shell::WebViewOptions v;
    v.label = "main";
    v.url = app_->local_url(page);
    v.local = true;
    v.fill_window = true;
    v.on_navigation = std::move(filter);
    auto view = window_->add_child(std::move(v));
    ASSERT_TRUE(view);
    main_ = *view;
    // Not loading is also true of a web view that has not begun yet, so the address must be set as
    // well. The ASSERT macros need a function returning void, which is why start() leaves its
    // results in `window_` and `main_`.
    ASSERT_TRUE(pump_until(
        [&] { return !webkit_web_view_is_loading(main_->platform_view()) && !main_->uri().empty(); }));
  }

  void TearDown() override {
    // The application goes first, while the runtime its commands use and the asset bytes in
    // `assets_` still exist. The short run of the main loop then lets GTK and WebKit finish what
    // the teardown queued.
    app_.reset();
    pump_for(50ms);
  }

  // Commands of the permission list, with test bodies.
  void register_commands() {
    auto& c = app_->commands();
    // The `true` after a type marks the parameter as optional: a call without `keep` is accepted
    // and the handler sees null. The handler gives its arguments back with the thread it ran on,
    // so a test can check both from the answer.
    c.register_command(
        "delete_recording",
        {{"client_upload_id", shell::ParamType::String}, {"keep", shell::ParamType::Boolean, true}},
        [this](const Json& args) -> shell::CommandResult {
          ++calls_;
          Json out = args;
          out["on_main"] = shell::on_main_thread();
          return out;
        });
    c.register_command("sign_out", {}, [this](const Json&) -> shell::CommandResult {
      ++calls_;
      // Fails with an error object, {"code": "recording_in_progress"}, unlike the bridge's own
      // refusals, which are plain strings.
      return std::unexpected(shell::command_error("recording_in_progress"));
    });
    c.register_command("get_state", {}, [this](const Json&) -> shell::CommandResult {
      ++calls_;
      return Json{{"current_version", "test"}};
    });
    // `delay_ms` is only checked and echoed; nothing waits for that long. The handler runs on a
    // worker, which is why `calls_` is atomic.
    c.register_async_command("check_update", {{"delay_ms", shell::ParamType::Integer, true}},
                             [this](Json args) -> boost::asio::awaitable<shell::CommandResult> {
                               ++calls_;
                               bool worker = !shell::on_main_thread();
                               // Suspends the coroutine while the lambda runs on the main thread.
                               // The result can be missing, and value_or(false) then reports that
                               // as a failed hop.
                               auto hop =
                                   co_await shell::to_main([] { return shell::on_main_thread(); });
                               bool main = hop.value_or(false);
                               co_return Json{{"worker", worker}, {"main_hop", main}, {"args", args}};
                             });
  }

  // Evaluates `promise` (a JavaScript expression giving a promise) in `view` and gives
  // {"ok": value} or {"err": reason}.
  Json settle(shell::WebView* view, const std::string& promise) {
    // A new global name for each call, such as __settled1 and then __settled2, so a promise that
    // settles late cannot write into the slot of a later call.
    static int n = 0;
    std::string slot = "__settled" + std::to_string(++n);
    // The expression runs inside a then(), so one that throws at once becomes a rejection too. An
    // undefined value is stored as null, and an Error as 'Error: ' plus its message because its
    // JSON form would lose the text. The final null keeps the promise itself from being the
    // script's result.
    view->evaluate("window." + slot + "=undefined;Promise.resolve().then(()=>" + promise +
                   ").then(v=>{window." + slot + "={ok:v===undefined?null:v}},e=>{window." + slot +
                   "={err:(e instanceof Error)?('Error: '+e.message):e}});null");
    std::optional<Json> result;
    // Polls the slot, waiting for each evaluation to answer before asking again. The 20 s default
    // limit is looked at only between polls, so one slow evaluation can stretch it.
    pump_until([&] {
      bool done = false;
      view->evaluate("window." + slot + "===undefined?null:window." + slot, [&](std::optional<Json> v) {
        // Null means not settled yet. A promise that gave null is still told apart, because its
        // slot holds the object {"ok": null}.
        if (v && !v->is_null()) result = *v;
        done = true;
      });
      pump_until([&] { return done; }, 30s);
      return result.has_value();
    });
    // A promise that never settles gives {"timeout": true}, which has neither "ok" nor "err", so
    // the comparison in the test fails and shows why.
    return result.value_or(Json{{"timeout", true}});
  }

  // Evaluates a script and waits for its value. If no value comes back within 20 s, the result is
  // the string "evaluation failed", so a caller comparing with a real value fails instead of
  // hanging.
  Json eval(shell::WebView* view, const std::string& script) {
    std::optional<Json> result;
    bool done = false;
    view->evaluate(script, [&](std::optional<Json> v) {
      result = std::move(v);
      done = true;
    });
    pump_until([&] { return done; });
    return result.value_or(Json("evaluation failed"));
  }

  // Declared before `app_`, and members are destroyed in reverse order, so the runtime outlives
  // the application even if TearDown() does not get to run.
  base::rt::Runtime runtime_{base::rt::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  std::unique_ptr<shell::Application> app_;
  // This and `main_` are plain pointers set by start(): null before it, and not to be used after
  // TearDown() has reset `app_`.
  shell::Window* window_ = nullptr;
  shell::WebView* main_ = nullptr;
  std::atomic<int> calls_{0};
  TestAssets assets_;
};

TEST_F(ShellWebView, bridge_answers_commands_with_their_declared_arguments) {
  start(assets_.add("/index.html", kBlankPage).table());

  // Synchronous: on the main thread, camelCase keys in, snake_case parameters out, undeclared
  // keys dropped, a missing optional one null.
  Json r = settle(main_, R"(__SHELL__.invoke("delete_recording", {clientUploadId: "u-1", other: 5}))");
  // Compared without member order: the handler adds `on_main` after the arguments, and only the
  // values matter here.
  EXPECT_TRUE(
      same_json(r, Json{{"ok", {{"client_upload_id", "u-1"}, {"keep", nullptr}, {"on_main", true}}}}));

  // Asynchronous: on a runtime worker, which can hop to the main thread and back.
  r = settle(main_, R"(__SHELL__.invoke("check_update", {delayMs: 3}))");
  EXPECT_TRUE(
      same_json(r, Json{{"ok", {{"worker", true}, {"main_hop", true}, {"args", {{"delay_ms", 3}}}}}}));

  // A command's error object rejects the promise as it is.
  r = settle(main_, R"(__SHELL__.invoke("sign_out"))");
  EXPECT_EQ(r, (Json{{"err", {{"code", "recording_in_progress"}}}}));
  // One run for each of the three calls. The rejected sign_out counts as well, since its refusal
  // came from the handler and not from the bridge.
  EXPECT_EQ(calls_.load(), 3);
}

// Walks the bridge's checks one after another: permission, registration, then arguments. An
// unknown command outside the permission list is "not allowed" rather than "not found", so the
// permission check comes first and does not tell which commands exist.
TEST_F(ShellWebView, bridge_refuses_with_its_own_text_before_any_handler_runs) {
  start(assets_.add("/index.html", kBlankPage).table());
  struct Case {
    const char* call;
    const char* refusal;  // a part of the text
  };
  const Case cases[] = {
      {R"(__SHELL__.invoke("plugin:window|close"))", "not allowed"},
      {R"(__SHELL__.invoke("plugin:event|emit", {event: "x"}))", "not allowed"},
      {R"(__SHELL__.invoke("no_such_command"))", "not allowed"},
      {R"(__SHELL__.invoke("retry_uploads"))", "not found"},  // granted, never registered
      {R"(__SHELL__.invoke("delete_recording"))", "missing required key clientUploadId"},
      {R"(__SHELL__.invoke("delete_recording", {clientUploadId: 7}))", "invalid args `clientUploadId`"},
      {R"(__SHELL__.invoke("delete_recording", {clientUploadId: "u", keep: "yes"}))",
       "invalid args `keep`"},
      {R"(__SHELL__.invoke("delete_recording", [1]))", "not an object"},
      {R"(__SHELL__.invoke("check_update", {delayMs: 1.5}))", "invalid args `delayMs`"},
      {R"(window.webkit.messageHandlers.shell.postMessage({nothing: 1}))", "invalid command call"},
  };
  for (const auto& c : cases) {
    Json r = settle(main_, c.call);
    // The bridge script turns the envelope into a rejection; a raw postMessage sees it as is.
    const Json* err = base::json::find_member(r, "err");
    // Two shapes lead here. A call through __SHELL__ rejects and settles as {"err": text}; the raw
    // postMessage resolves with the envelope and settles as {"ok": {"err": text}}, so the text is
    // looked for one level deeper.
    if (err == nullptr)
      if (const Json* ok = base::json::find_member(r, "ok")) err = base::json::find_member(*ok, "err");
    ASSERT_NE(err, nullptr) << c.call << " gave " << r.dump();
    // The type matters: the bridge refuses with a string, while a command's own error is an object
    // with a code.
    ASSERT_TRUE(err->is_string()) << c.call << " gave " << r.dump();
    EXPECT_NE(err->get<std::string>().find(c.refusal), std::string::npos)
        << c.call << " gave " << r.dump();
  }
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(ShellWebView, bridge_refuses_a_call_over_one_mebibyte_without_reading_it) {
  start(assets_.add("/index.html", kBlankPage).table());
  // A get_state call whose message has a JSON text of exactly `bytes` bytes.
  auto call_of = [](std::size_t bytes) {
    // Measures the message with an empty pad, then fills up the rest. The empty form
    // {"cmd":"get_state","args":{"pad":""}} has 37 characters, so for 1048576 bytes the pad is
    // 1048539 long. Each x is one byte and needs no escape, so characters and bytes agree.
    return "(() => { const empty = JSON.stringify({cmd: \"get_state\", args: {pad: \"\"}}).length;"
           " return __SHELL__.invoke(\"get_state\", {pad: \"x\".repeat(" +
           std::to_string(bytes) + " - empty)}); })()";
  };
  constexpr std::size_t kBound = 1 << 20;
  // The bound is inclusive: exactly 1048576 bytes still pass. get_state declares no parameters, so
  // the pad is dropped and the usual answer comes back.
  EXPECT_EQ(settle(main_, call_of(kBound)), (Json{{"ok", {{"current_version", "test"}}}}));
  EXPECT_EQ(calls_.load(), 1);
  EXPECT_EQ(settle(main_, call_of(kBound + 1)), (Json{{"err", "command call too large"}}));
  // A message that is not even a call is refused for its size, not for its form: the bound
  // comes before any reading.
  EXPECT_EQ(settle(main_, "window.webkit.messageHandlers.shell.postMessage(\"x\".repeat(" +
                              std::to_string(2 * kBound) + "))"),
            (Json{{"ok", {{"err", "command call too large"}}}}));
  // Still the one call from the accepted message; neither of the larger ones ran the handler.
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(ShellWebView, events_reach_the_listeners_of_the_web_view_main_until_they_unlisten) {
  start(assets_.add("/index.html", kBlankPage).table());
  Json r = settle(main_, R"(__SHELL__.listen("lorvek://state", e => { (window.got ||= []).push(e); })
                              .then(stop => { window.stop = stop; return "listening"; }))");
  // Wait for the listener to be registered before emitting, since an event sent earlier would find
  // nobody.
  ASSERT_EQ(r, (Json{{"ok", "listening"}}));

  // Of these three only the first has both a web view and a listener. The other two must be
  // dropped quietly, without disturbing the one that counts.
  app_->emit_to("main", "lorvek://state", Json{{"signed_in", true}});
  app_->emit_to("main", "lorvek://uploads", Json::array());  // nobody listens
  app_->emit_to("app-docs", "lorvek://state", Json(1));      // no such web view
  ASSERT_TRUE(pump_until([&] { return eval(main_, "(window.got||[]).length") == Json(1); }));
  Json got = eval(main_, "window.got[0]");
  EXPECT_EQ(got["event"], "lorvek://state");
  EXPECT_EQ(got["payload"], (Json{{"signed_in", true}}));

  // Unlistening resolves with undefined or null; settle() turns both into null.
  EXPECT_EQ(settle(main_, "window.stop()"), (Json{{"ok", nullptr}}));
  app_->emit_to("main", "lorvek://state", Json(2));
  // The absence of an event cannot be waited for, so the loop runs for a fixed time in which a
  // wrong delivery would arrive. The other pump_for calls before a negative check serve the same
  // purpose.
  pump_for(300ms);
  EXPECT_EQ(eval(main_, "window.got.length"), Json(1));

  // An event name outside the allowed characters is refused.
  r = settle(main_, R"(__SHELL__.listen("bad name!", () => {}))");
  ASSERT_TRUE(r.contains("err"));
  EXPECT_NE(r["err"].get<std::string>().find("event"), std::string::npos);

  // A new page starts without listeners: an event sent after a reload reaches nobody.
  ASSERT_EQ(settle(main_, R"(__SHELL__.listen("suite://focus", () => { window.focusSeen = true; })
                               .then(() => "listening"))"),
            (Json{{"ok", "listening"}}));
  // The flag is set on `window`, which a reload replaces. The later check for false therefore
  // shows that the shell kept no listener which could still reach the new page.
  webkit_web_view_reload(main_->platform_view());
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(main_->platform_view()); }));
  app_->emit_to("main", "suite://focus", nullptr);
  pump_for(300ms);
  EXPECT_EQ(eval(main_, "window.focusSeen === true"), Json(false));
}

TEST_F(ShellWebView, a_page_of_another_origin_in_main_is_refused_by_the_admission_rule) {
  start(assets_.add("/index.html", kBlankPage).table());
  // The page's own origin is what counts, not the web view that shows it.
  webkit_web_view_load_html(main_->platform_view(), kBlankPage, "https://other.test/");
  // The address is checked too, because the web view counts as not loading before the new load has
  // begun.
  ASSERT_TRUE(pump_until([&] {
    return !webkit_web_view_is_loading(main_->platform_view()) && main_->uri() == "https://other.test/";
  }));
  // __SHELL__ still exists in this page, as it is the web view `main`. The refusal thus comes from
  // the admission rule and not from a missing script.
  Json r = settle(main_, R"(__SHELL__.invoke("get_state"))");
  ASSERT_TRUE(r.contains("err")) << r.dump();
  EXPECT_NE(r["err"].get<std::string>().find("not allowed"), std::string::npos);
  r = settle(main_, R"(__SHELL__.listen("lorvek://state", () => {}))");
  EXPECT_TRUE(r.contains("err")) << r.dump();
  EXPECT_EQ(calls_.load(), 0);
}

// Unlike the test above, this web view is not local, so it gets neither the bridge script nor the
// message handler: there is nothing to call, rather than a call that is refused.
TEST_F(ShellWebView, a_child_web_view_of_another_origin_can_call_nothing) {
  start(assets_.add("/index.html", kBlankPage).table());
  shell::WebViewOptions o;
  o.label = "app-docs";
  o.bounds = {64, 38, 600, 400};
  o.user_agent = "TestAgent/1.0 MorvelinShell/1.0.11";
  o.data_dir = g_home / "store-docs";
  auto child = window_->add_child(std::move(o));
  ASSERT_TRUE(child);
  shell::WebView* view = *child;
  webkit_web_view_load_html(view->platform_view(), kBlankPage, "https://docs.product.test/");
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view->platform_view()); }));

  EXPECT_EQ(eval(view, "typeof window.__SHELL__"), Json("undefined"));
  EXPECT_EQ(eval(view,
                 "typeof (window.webkit && window.webkit.messageHandlers && "
                 "window.webkit.messageHandlers.shell)"),
            Json("undefined"));
  EXPECT_EQ(eval(view, "navigator.userAgent"), Json("TestAgent/1.0 MorvelinShell/1.0.11"));
  // Whatever it tries, nothing arrives.
  eval(
      view,
      R"(try { window.webkit.messageHandlers.shell.postMessage({cmd: "get_state", args: {}}); } catch (e) {} 1)");
  pump_for(300ms);
  EXPECT_EQ(calls_.load(), 0);
  // The counterpart in `main`: it shows that the name checked above is the right one, so
  // "undefined" in the child means something.
  EXPECT_NE(eval(main_, "typeof window.__SHELL__"), Json("undefined"));
}

TEST_F(ShellWebView, every_served_file_carries_the_policy_header_and_its_type) {
  // The real table (web/, the fonts and the test pages of tests/web/pages/) and the
  // configuration's policy. Each file is opened as the web view's document: the policy that its
  // response carried then governs it, and a forbidden evaluation reports that policy's text.
  auto table = shell::embedded_assets();
  start(table, "shell-test.html",
        [](const shell::Navigation& n) { return n.uri.starts_with("morvelin://localhost/"); });
  // The page is a secure context whose module script ran and reached the bridge.
  EXPECT_EQ(eval(main_, "window.isSecureContext"), Json(true));
  EXPECT_TRUE(pump_until([&] {
    return eval(main_, "document.getElementById('answer').className") == Json("check passed");
  }));

  // The listener is in place before the forbidden evaluation. With the policy active, the Function
  // constructor throws and the violation event delivers the policy's text; without it the promise
  // gives "evaluated". If it throws and no event comes, the promise stays open and settle()
  // reports the timeout.
  const std::string policy_probe = R"(new Promise((resolve) => {
      document.addEventListener("securitypolicyviolation", (e) => resolve(e.originalPolicy), {once: true});
      try { new Function("return 1")(); resolve("evaluated"); } catch (e) {}
    }))";
  std::vector<std::string> paths;
  std::vector<std::string> fonts;  // not documents: loaded as font faces by the page instead
  // The conditional picks the list that the path goes into: names ending in .woff2 to `fonts`,
  // everything else to `paths`.
  for (const auto& asset : table)
    (std::string_view(asset.path).ends_with(".woff2") ? fonts : paths).push_back(asset.path);
  paths.push_back("/missing.html");  // a 404 answer
  // Runs while shell-test.html is still open, before the next loop navigates away. The fonts are
  // thus loaded from a page of the local origin, under its policy.
  for (const auto& path : fonts) {
    std::string url = "morvelin://localhost" + path;
    EXPECT_EQ(settle(main_, "new FontFace('probe', 'url(" + url + ")').load().then(f => f.status)"),
              (Json{{"ok", "loaded"}}))
        << url;
  }
  for (const auto& path : paths) {
    std::string url = "morvelin://localhost" + path;
    main_->navigate(url);
    ASSERT_TRUE(pump_until([&] {
      return main_->uri() == url && !webkit_web_view_is_loading(main_->platform_view());
    })) << url;
    EXPECT_EQ(settle(main_, policy_probe), (Json{{"ok", config::content_security_policy()}})) << url;
    // document.contentType has no parameters, so the expected type is cut at the first semicolon:
    // "text/html; charset=utf-8" would become "text/html". Without a semicolon, find() gives npos
    // and the whole text stays. The 404 answer is plain text, whatever its path ends in.
    std::string type(path == "/missing.html" ? "text/plain" : shell::mime_type(path));
    EXPECT_EQ(eval(main_, "document.contentType"), Json(type.substr(0, type.find(';')))) << url;
  }
}

TEST_F(ShellWebView, a_local_page_can_load_no_frame) {
  // The inner page is really in the table, so a frame that stays empty cannot be put down to a
  // missing file.
  start(assets_.add("/index.html", kBlankPage).add("/inner.html", kBlankPage).table());
  // Even a page of the local origin: the policy refuses the frame. (A refused frame still
  // sends its load event; the report comes after it.)
  const std::string probe = R"(new Promise((resolve) => {
      document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), {once: true});
      const frame = document.createElement("iframe");
      frame.onload = () => setTimeout(() => {
        let body = null;
        try { body = frame.contentDocument.title; } catch (e) {}
        resolve("no report, frame title " + body);
      }, 2000);
      frame.src = "morvelin://localhost/inner.html";
      document.body.appendChild(frame);
    }))";
  // A promise takes only its first resolve. The report wins if it comes within 2 s of the load
  // event; otherwise the text "no report, ..." arrives and the failure explains itself. Both fit
  // within settle()'s limit.
  EXPECT_EQ(settle(main_, probe), (Json{{"ok", "frame-src"}}));
}

TEST_F(ShellWebView, the_navigation_filter_of_main_refuses_another_origin) {
  std::vector<std::string> asked;
  start(assets_.add("/index.html", kBlankPage).add("/other.html", kBlankPage).table(), "index.html",
        [&](const shell::Navigation& n) {
          // The filter is asked at more than one stage of a navigation. Counting requests alone
          // keeps one navigation from appearing several times for that reason.
          if (n.stage == shell::Navigation::Stage::Request) asked.push_back(n.uri);
          return n.uri.starts_with("morvelin://localhost/");
        });
  eval(main_, R"(location.href = "https://example.invalid/start"; 1)");
  // The first address asked about is start()'s own load of index.html; the second is the jump to
  // the other origin.
  pump_until([&] { return asked.size() >= 2; }, 30s);
  pump_for(300ms);
  // A refused navigation leaves the page as it was, so the address is still the first one.
  EXPECT_EQ(main_->uri(), "morvelin://localhost/index.html");
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked.back(), "https://example.invalid/start");
  // Within the origin it goes through.
  eval(main_, R"(location.href = "morvelin://localhost/other.html"; 1)");
  EXPECT_TRUE(pump_until([&] { return main_->uri() == "morvelin://localhost/other.html"; }));
  // A page that is not in the table is answered 404, still under the origin.
  eval(main_, R"(location.href = "morvelin://localhost/missing.html"; 1)");
  EXPECT_TRUE(pump_until([&] { return main_->uri() == "morvelin://localhost/missing.html"; }));
}

TEST_F(ShellWebView, product_web_views_keep_cookies_in_their_own_store_and_route_downloads) {
  start(assets_.add("/index.html", kBlankPage).table());
  std::vector<shell::DownloadStart> starts;
  std::vector<shell::DownloadEnd> ends;
  // Builds a product web view with a store folder of its own. The download handlers live longer
  // than this call, so `label` is captured by value; `starts` and `ends` belong to the test and
  // are shared by both views.
  auto make = [&](const std::string& label, const std::string& store) {
    shell::WebViewOptions o;
    o.label = label;
    o.url = "about:blank";
    o.bounds = {64, 38, 400, 300};
    o.data_dir = g_home / store;
    o.on_download = [&, label](shell::DownloadStart& d) {
      // Recorded before the decision, so a refused download appears in `starts` too. Returning
      // false refuses it; returning true lets it go to the destination set here.
      starts.push_back(d);
      if (label != "app-docs") return false;
      d.destination = g_home / ("downloaded-" + d.suggested_name);
      return true;
    };
    o.on_download_end = [&](const shell::DownloadEnd& e) { ends.push_back(e); };
    return *window_->add_child(std::move(o));
  };
  shell::WebView* docs = make("app-docs", "store-docs");
  shell::WebView* chat = make("app-chat", "store-chat");

  shell::Cookie cookie;
  cookie.name = "session";
  cookie.value = "s3cr3t";
  cookie.domain = "docs.product.test";
  cookie.secure = true;
  cookie.http_only = true;
  std::optional<bool> set;
  docs->set_cookie(cookie, [&](bool ok) { set = ok; });
  ASSERT_TRUE(pump_until([&] { return set.has_value(); }));
  EXPECT_TRUE(*set);

  auto read = [&](shell::WebView* view) {
    // The outer optional says whether the callback has run, the inner one whether the cookies
    // could be read. An empty list is therefore a real answer, different from a failure or a
    // timeout, which both end as nullopt.
    std::optional<std::optional<std::vector<shell::Cookie>>> got;
    view->cookies_for("https://docs.product.test/start", [&](auto c) { got = std::move(c); });
    pump_until([&] { return got.has_value(); });
    return got.value_or(std::nullopt);
  };
  auto in_docs = read(docs);
  ASSERT_TRUE(in_docs);
  ASSERT_EQ(in_docs->size(), 1u);
  EXPECT_EQ((*in_docs)[0].value, "s3cr3t");
  EXPECT_TRUE((*in_docs)[0].secure);
  EXPECT_TRUE((*in_docs)[0].http_only);
  // The same address is asked of the other view. Its answer is there but empty, which shows that
  // the two folders do not share cookies.
  auto in_chat = read(chat);
  ASSERT_TRUE(in_chat);
  EXPECT_TRUE(in_chat->empty()) << "another store";

  std::optional<bool> cleared;
  docs->clear_browsing_data([&](bool ok) { cleared = ok; });
  ASSERT_TRUE(pump_until([&] { return cleared.has_value(); }));
  EXPECT_TRUE(*cleared);
  auto after = read(docs);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());

  // Downloads reach the handler of the web view they start in, which may move them.
  webkit_web_view_download_uri(docs->platform_view(), "data:text/plain,hello");
  ASSERT_TRUE(pump_until([&] { return !ends.empty(); }));
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(ends[0].succeeded);
  ASSERT_TRUE(ends[0].path);
  std::ifstream file(*ends[0].path);
  std::string body;
  std::getline(file, body);
  EXPECT_EQ(body, "hello");
  // The file lies where the handler moved it, directly in the private home.
  EXPECT_EQ(ends[0].path->parent_path(), g_home);

  webkit_web_view_download_uri(chat->platform_view(), "data:text/plain,refused");
  // A refused download still reports an end, with `succeeded` false, so callers waiting for the
  // end are not left hanging.
  ASSERT_TRUE(pump_until([&] { return starts.size() == 2 && ends.size() == 2; }));
  EXPECT_FALSE(ends[1].succeeded);
}

TEST_F(ShellWebView, website_data_stores_are_listed_and_removed_by_id) {
  start(assets_.add("/index.html", kBlankPage).table());
  // All sixteen bytes differ, so a swapped pair would show in the folder name. The name is their
  // hex in groups of 8, 4, 4, 4 and 12 digits, and the last byte, 0x00, checks that a zero is
  // written as "00".
  const shell::Application::DataStoreId id = {0x1f, 0x2e, 0x3d, 0x4c, 0x5b, 0x6a, 0x79, 0x88,
                                              0x97, 0xa6, 0xb5, 0xc4, 0xd3, 0xe2, 0xf1, 0x00};
  auto dir = app_->data_store_dir(id);
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->filename(), "1f2e3d4c-5b6a-7988-97a6-b5c4d3e2f100");
  auto open_view = [&] {
    shell::WebViewOptions o;
    o.label = "app-docs";
    o.url = "about:blank";
    o.data_dir = *dir;
    return *window_->add_child(std::move(o));
  };
  auto cookies = [&](shell::WebView* v) {
    std::optional<std::optional<std::vector<shell::Cookie>>> got;
    v->cookies_for("https://docs.product.test/", [&](auto c) { got = std::move(c); });
    pump_until([&] { return got.has_value(); });
    // Flattens all failures into an empty list. Where emptiness is the expected result, a failed
    // read would look the same, so the check for one cookie further down is the one that proves
    // reading works.
    return got.value_or(std::nullopt).value_or(std::vector<shell::Cookie>{});
  };
  shell::WebView* view = open_view();
  shell::Cookie c;
  c.name = "session";
  c.value = "v";
  c.domain = "docs.product.test";
  // A cookie without an expiry lasts only for the session and need not reach the disk, which would
  // leave nothing in the folder to test.
  c.expires_unix = 4102444800;  // persistent: written to the store's folder
  bool set = false;
  view->set_cookie(c, [&](bool) { set = true; });
  ASSERT_TRUE(pump_until([&] { return set; }));
  ASSERT_EQ(cookies(view).size(), 1u);
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(*dir); }));
  // Exactly this one: the store of `main` is not among the listed ones.
  EXPECT_EQ(app_->data_stores(), (std::vector<shell::Application::DataStoreId>{id}));

  // Removal is refused while a web view has the store open. The view must be closed first, as the
  // next step does.
  EXPECT_FALSE(app_->remove_data_store(id)) << "in use";
  ASSERT_TRUE(window_->close_web_view("app-docs"));
  ASSERT_TRUE(app_->remove_data_store(id));
  EXPECT_FALSE(std::filesystem::exists(*dir));
  EXPECT_TRUE(app_->data_stores()->empty());
  // Removing a store that no longer exists succeeds, so a caller may repeat a removal without
  // checking first.
  EXPECT_TRUE(app_->remove_data_store(id)) << "already gone";

  // A new web view on the same store starts empty.
  EXPECT_TRUE(cookies(open_view()).empty());
}

TEST_F(ShellWebView, windows_keep_their_size_limits_and_web_views_their_places) {
  start(assets_.add("/index.html", kBlankPage).table());
  ASSERT_TRUE(pump_until([&] { return window_->inner_size() == shell::PhysicalSize{1180, 760}; }));
  // At a scale of 1, physical and logical pixels are equal, which lets the sizes below be compared
  // directly.
  EXPECT_EQ(window_->scale_factor(), 1.0);

  gtk_window_resize(window_->platform_window(), 600, 400);
  pump_for(500ms);
  // The request for 600 x 400 lies below the window's minimum, so it is held at 900 x 600 or more.
  EXPECT_GE(window_->inner_size().width, 900u);
  EXPECT_GE(window_->inner_size().height, 600u);

  shell::WebViewOptions o;
  o.label = "app-chat";
  o.url = "about:blank";
  o.bounds = {64, 38, 500, 300};
  auto child = window_->add_child(std::move(o));
  ASSERT_TRUE(child);
  shell::WebView* view = *child;
  // Reads the place GTK really gave the widget instead of the bounds the shell remembers. GTK
  // allocates in its main loop, so a change shows only after pumping.
  auto allocation = [&] {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view->platform_view()), &a);
    return shell::Rect{double(a.x), double(a.y), double(a.width), double(a.height)};
  };
  EXPECT_TRUE(pump_until([&] { return allocation() == shell::Rect{64, 38, 500, 300}; }));
  view->set_bounds({248, 82, 320, 200});
  EXPECT_TRUE(pump_until([&] { return allocation() == shell::Rect{248, 82, 320, 200}; }));
  // The local web view fills the window and ignores bounds.
  EXPECT_EQ(main_->bounds().width, window_->inner_size().width);

  view->hide();
  EXPECT_FALSE(view->is_visible());
  view->show();
  view->focus();
  EXPECT_TRUE(view->is_visible());
  shell::WebViewOptions same_label;
  same_label.label = "app-chat";
  EXPECT_FALSE(window_->add_child(std::move(same_label)).has_value()) << "label in use";
  shell::WebViewOptions second_local;
  second_local.label = "second-local";
  second_local.local = true;
  // Refused although its label is free: a window takes only one local web view, and `main` already
  // is it.
  EXPECT_FALSE(window_->add_child(std::move(second_local)).has_value());
  EXPECT_TRUE(window_->close_web_view("app-chat"));
  EXPECT_EQ(app_->web_view("app-chat"), nullptr);
  // The second close finds nothing and returns false, unlike the removal of a data store.
  EXPECT_FALSE(window_->close_web_view("app-chat"));
}

TEST_F(ShellWebView, the_application_menu_carries_accelerators_and_reports_choices) {
  start(assets_.add("/index.html", kBlankPage).table());
  std::vector<std::string> chosen;
  app_->on_menu_event([&](std::string_view id) { chosen.emplace_back(id); });
  auto& menu = app_->menu();
  menu.set(shell::default_app_menu("Morvelin"));
  GtkApplication* gtk = app_->platform_app();
  // Gives the first action bound to an accelerator, or an empty string if there is none. The name
  // is copied before g_strfreev releases the array that GTK handed over.
  auto action_for = [&](const char* accel) -> std::string {
    gchar** actions = gtk_application_get_actions_for_accel(gtk, accel);
    std::string first = actions && actions[0] ? actions[0] : "";
    g_strfreev(actions);
    return first;
  };
  auto activate = [&](const std::string& detailed) {
    // The application's action group knows its actions without the "app." prefix, so "app.x" is
    // activated as "x". An accelerator without an action gives an empty string, which stops here
    // before substr(4) would throw.
    ASSERT_TRUE(detailed.starts_with("app."));
    g_action_group_activate_action(G_ACTION_GROUP(gtk), detailed.substr(4).c_str(), nullptr);
  };
  EXPECT_FALSE(action_for("<Control>q").empty());
  EXPECT_FALSE(action_for("<Control>w").empty());

  ASSERT_TRUE(menu.append(shell::kWindowSubmenuId,
                          shell::MenuItem::plain("palette", "Rechercher", "CmdOrCtrl+K")));
  // Both "CmdOrCtrl+K" and "Cmd+1" end up on the Control key here, as the lookups below show.
  ASSERT_TRUE(menu.append(shell::kWindowSubmenuId, shell::MenuItem::plain("rail-0", "Docs", "Cmd+1")));
  EXPECT_FALSE(menu.append("palette", shell::MenuItem::plain("x", "x"))) << "not a submenu";
  activate(action_for("<Control>k"));
  activate(action_for("<Control>1"));
  // Choices are reported while the action is being activated, so the main loop need not run in
  // between.
  EXPECT_EQ(chosen, (std::vector<std::string>{"palette", "rail-0"}));

  EXPECT_TRUE(menu.set_text("palette", "Search"));
  EXPECT_EQ(menu.find("palette")->text, "Search");
  EXPECT_FALSE(action_for("<Control>k").empty()) << "renaming keeps the accelerator";
  EXPECT_TRUE(menu.remove("rail-0"));
  EXPECT_EQ(menu.find("rail-0"), nullptr);
  EXPECT_TRUE(action_for("<Control>1").empty());

  // The predefined close item asks the focused window to close, as its button does.
  int closes = 0;
  app_->on_window_event([&](shell::Window&, shell::WindowEvent& e) {
    if (e.kind == shell::WindowEvent::Kind::CloseRequested) {
      ++closes;
      // Keeps the window open, so the test can tell a request to close from a real close: `closes`
      // becomes 1 while `main` is still found.
      e.prevent_close = true;
    }
  });
  window_->focus();
  // The close item acts on the active window, so the window manager must have given the focus
  // before the item is chosen.
  pump_until([&] { return gtk_application_get_active_window(gtk) == window_->platform_window(); }, 30s);
  activate(action_for("<Control>w"));
  EXPECT_EQ(closes, 1);
  EXPECT_NE(app_->window("main"), nullptr);

  // Quit goes through the exit request.
  int requests = 0;
  // Chosen before run() starts. The request is kept until then, so run() reports ExitRequested
  // once and returns 0.
  activate(action_for("<Control>q"));
  EXPECT_EQ(app_->run([&](shell::RunEvent& e) {
    if (e.kind == shell::RunEvent::Kind::ExitRequested) ++requests;
  }),
            0);
  EXPECT_EQ(requests, 1);
}

TEST_F(ShellWebView, the_status_icon_shows_its_image_and_reports_menu_choices) {
  start(assets_.add("/index.html", kBlankPage).table());
  shell::RgbaImage image{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 0)};
  // Every fourth byte, from index 3, is the alpha of a pixel. Setting it to 255 makes the image
  // opaque black rather than fully transparent.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  auto icon = shell::StatusIcon::create("lorvek-tray", image, "Morvelin");
  ASSERT_TRUE(icon) << icon.error().text();
  auto path = (*icon)->icon_path();
  ASSERT_TRUE(std::filesystem::exists(path));
  int w = 0, h = 0;
  ASSERT_NE(gdk_pixbuf_get_file_info(path.c_str(), &w, &h), nullptr);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  // A 2 x 2 image needs 2 * 2 * 4 = 16 bytes; with three it is refused before anything is shown.
  EXPECT_FALSE(shell::StatusIcon::create("bad", {2, 2, {1, 2, 3}}, "x").has_value());

  std::vector<std::string> chosen;
  (*icon)->on_menu_event([&](std::string_view id) { chosen.emplace_back(id); });
  auto busy = shell::MenuItem::plain("stop", "Arrêter");
  busy.enabled = false;
  (*icon)->set_menu(
      {shell::MenuItem::plain("record", "Enregistrer"), shell::MenuItem::separator(),
       shell::MenuItem::check("launch-at-login", "Ouvrir au démarrage", false), busy,
       shell::MenuItem::submenu("apps", "Applications", {shell::MenuItem::plain("app-docs", "Docs")})});
  // Items are found by id at any depth, as "app-docs" inside the submenu shows. A disabled item
  // and an unknown id both give false and report nothing.
  EXPECT_TRUE((*icon)->activate("record"));
  EXPECT_TRUE((*icon)->activate("launch-at-login"));
  EXPECT_TRUE((*icon)->activate("app-docs"));
  EXPECT_FALSE((*icon)->activate("stop")) << "disabled";
  EXPECT_FALSE((*icon)->activate("nothing"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"record", "launch-at-login", "app-docs"}));
  // Choosing a check item flips its mark, from false to true here, in the icon's own copy of the
  // menu.
  EXPECT_TRUE(shell::find_item((*icon)->menu(), "launch-at-login")->checked);

  ASSERT_TRUE((*icon)->set_icon(image));
  // Even the same image is written to a new path. Whoever keeps the old icon_path() holds a name
  // that is gone, so ask for it again after set_icon().
  EXPECT_FALSE(std::filesystem::exists(path)) << "the previous image is removed";
  EXPECT_TRUE(std::filesystem::exists((*icon)->icon_path()));
}

TEST_F(ShellWebView, posted_work_runs_on_the_main_thread_in_order) {
  start(assets_.add("/index.html", kBlankPage).table());
  std::vector<int> order;
  std::thread poster([&] {
    // `i` is copied because the work runs later, when the loop has moved on. `order` needs no
    // lock, as only the main thread touches it.
    for (int i = 0; i < 100; ++i) shell::post_to_main([&order, i] { order.push_back(i); });
  });
  // Joined before the main loop runs at all: posting only queues the work and does not wait for
  // it, otherwise this would never return.
  poster.join();
  ASSERT_TRUE(pump_until([&] { return order.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);

  // A blocking call from another thread, and one made on the main thread itself (inline).
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    int v = shell::call_on_main([] { return shell::on_main_thread() ? 7 : -1; }).value_or(-1);
    answered = v == 7;
  });
  // Here the order is the other way round: call_on_main() blocks its thread until the main loop
  // has run the work, so joining before pumping would be a deadlock.
  ASSERT_TRUE(pump_until([&] { return answered.load(); }));
  caller.join();
  // No pumping here: a call from the main thread runs at once, since waiting for its own loop
  // would never end.
  EXPECT_EQ(shell::call_on_main([] { return 3; }), 3);

  // From a runtime task: the work runs on the main thread, the task resumes on the runtime.
  std::atomic<int> stage{0};
  auto h = runtime_.spawn([&]() -> boost::asio::awaitable<int> {
    auto ran = co_await shell::to_main([] { return shell::on_main_thread(); });
    bool on_main = ran.value_or(false);
    // Zero means that the task has not finished; 1 and -1 tell success from failure, so the wait
    // ends in both cases.
    stage = on_main && runtime_.on_worker_thread() ? 1 : -1;
    co_return 0;
  });
  ASSERT_TRUE(pump_until([&] { return stage.load() != 0; }));
  EXPECT_EQ(stage.load(), 1);
}

// Uses no fixture and no application: open_url() needs only the desktop files below and the
// environment that PrivateSession set.
TEST(ShellOpener, hands_the_address_to_the_desktop_handler_as_one_argument) {
  // A handler for https addresses that notes its arguments, registered the way the desktop
  // registers a browser.
  auto root = g_home / "opener";
  std::filesystem::create_directories(root);
  auto data = std::filesystem::path(getenv("XDG_DATA_HOME"));
  auto config_dir = std::filesystem::path(getenv("XDG_CONFIG_HOME"));
  std::filesystem::create_directories(data / "applications");
  std::filesystem::create_directories(config_dir);
  auto notes = root / "arguments";
  auto handler = root / "handler";
  {
    std::ofstream h(handler);
    // Writes each argument on a line of its own, so an address split in two would show as two
    // lines.
    h << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << notes.string() << "'; done\n";
  }
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  {
    std::ofstream d(data / "applications" / "shell-test-browser.desktop");
    d << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << handler.string()
      << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream m(config_dir / "mimeapps.list");
    // Makes the handler the default for https in the private configuration folder, so the user's
    // own browser is not started.
    m << "[Default Applications]\nx-scheme-handler/https=shell-test-browser.desktop\n";
  }
  // Characters that a shell would act on reach the handler untouched.
  const std::string url = "https://example.test/new?q=a%20b&x=$(touch%20" + (root / "touched").string() +
                          ")';ls";
  auto opened = shell::open_url(url);
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(notes); }, 10s));
  // The notes file exists as soon as the handler opens it; this leaves time for the lines to be
  // written.
  pump_for(200ms);
  std::ifstream in(notes);
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  EXPECT_EQ(args, std::vector<std::string>{url});
  EXPECT_FALSE(std::filesystem::exists(root / "touched"));

  EXPECT_FALSE(shell::open_url("no scheme at all"));
  std::filesystem::remove_all(root);
}

TEST(ShellRestart, starts_the_same_program_again_in_place_with_the_name_free) {
  auto notes = g_home / "restart-notes";
  // The probe counts the lines of the notes file to know its run. It finds none at first and
  // restarts itself, then finds one and ends; it returns 3 if it is not the primary instance.
  auto probe = shell_test::Process::spawn({LORVEK_RESTART_PROBE, notes.string(),
                                           "com.morvelin.shelltest.restart" + std::to_string(getpid())});
  EXPECT_EQ(probe->wait(30s), 0);
  std::ifstream in(notes);
  std::vector<std::string> runs;
  for (std::string line; std::getline(in, line);) runs.push_back(line);
  const std::string pid = std::to_string(probe->pid());
  // The same process id in both lines shows that the program was replaced in place instead of
  // started as a child. "primary" the second time shows that the first run had given up its name
  // on the bus.
  EXPECT_EQ(runs, (std::vector<std::string>{"run=0 pid=" + pid + " registration=primary",
                                            "run=1 pid=" + pid + " registration=primary"}));
  std::filesystem::remove(notes);
}

}  // namespace
