// A web view inside a window: the local web UI (the web view `main`, served from the asset
// table, with the command bridge) or a remote page (a product) with its own website data and
// user agent, which can call nothing.
//
//   WebViewOptions o{.label = "app-docs", .url = "about:blank", .bounds = {64, 38, 800, 600}};
//   o.user_agent = "…";  o.data_dir = store_dir(id);
//   o.on_navigation = [](const Navigation& n) { return allowed(n.uri); };
//   auto view = window.add_child(std::move(o));
//   (*view)->navigate(start);  (*view)->show();  (*view)->focus();
//
// Every member runs on the main thread only. Handlers are called on the main thread, inside the
// web engine's decision, and must not wait.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "shell/error.h"
#include "shell/geometry.h"
#include "shell/gobject.h"

typedef struct _WebKitWebView WebKitWebView;

namespace shell {

class Window;
class Bridge;

// One navigation decision.
struct Navigation {
  enum class Stage {
    Request,   // before the request is made (any frame)
    Response,  // when the response arrives
  };
  // What started it, as the engine says at the request.
  enum class Cause { Link, Form, Other };
  std::string uri;
  Stage stage = Stage::Request;
  // Whether it loads the main frame's own document: always known at the response; at the
  // request known only for the view's own loads (navigate(), the main frame's load redirected)
  // and for redirects, since the engine does not say it there.
  std::optional<bool> main_frame;
  std::string target_frame;  // the target frame's name, when the page named one
  Cause cause = Cause::Other;
  bool user_gesture = false;
  bool redirect = false;  // a redirect of a request that had gone out
};

// A page's request to open a window.
struct NewWindowRequest {
  std::string uri;
  std::string target_frame;
};

// A download that starts. The handler may change `destination` (an absolute path).
struct DownloadStart {
  std::string uri;        // the address it started at
  std::string served_by;  // the address that answered, after any redirect; empty when unknown
  std::string suggested_name;
  std::filesystem::path destination;
};

// A download that ended.
struct DownloadEnd {
  std::string uri;
  std::optional<std::filesystem::path> path;
  bool succeeded = false;
};

struct Cookie {
  // SameSite=None, Lax or Strict (X11 headers take the name None).
  enum class SameSite { NoRestriction, Lax, Strict };
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  std::optional<std::int64_t> expires_unix;  // none: a session cookie
  // Which cross-site requests carry it. None when set: the engine's own choice for a cookie
  // without the attribute; a cookie read back always has one.
  std::optional<SameSite> same_site;
};

// Whether GL can reach a graphics device: a DRM render node that opens, and Mesa not told to
// render in software. Without one, the application's web views are painted by the processor
// (WebViewOptions::cpu_painting). Found once for the process.
bool gpu_rendering_available();

struct WebViewOptions {
  std::string label;
  std::string url;  // the first address it loads
  // Serves the local web UI (the custom scheme) and carries the command bridge. Only the
  // window's first web view may be local.
  bool local = false;
  // Follows the window's content size (the local web UI); otherwise `bounds` place it.
  bool fill_window = false;
  Rect bounds;
  bool visible = true;
  bool transparent = false;  // draws no background of its own
  std::optional<std::string> user_agent;
  // The folder of its website data (cookies in "cookies.sqlite" there, persistent); web views
  // with the same folder share it. None: data kept in memory only.
  std::optional<std::filesystem::path> data_dir;
  // Painted by the processor, without the engine's accelerated compositing (which needs GL; a
  // page that asks for WebGL still gets it).
  bool cpu_painting = false;

  // Navigation decisions: once at the request (every frame, the main frame's or a sub-frame's,
  // which the engine does not always tell apart then) and once more at the response
  // (`main_frame` known). True lets it go on; false at the request sends nothing. None:
  // everything is allowed.
  std::function<bool(const Navigation&)> on_navigation;
  // Requests to open a window. The shell never opens one; this only sees the request.
  std::function<void(const NewWindowRequest&)> on_new_window;
  // Download start: true lets it go on. None: every download is refused.
  std::function<bool(DownloadStart&)> on_download;
  std::function<void(const DownloadEnd&)> on_download_end;
};

class WebView {
 public:
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  const std::string& label() const { return label_; }
  Window& window() const { return window_; }
  bool is_local() const { return bridge_ != nullptr; }

  // The address of the document shown now; empty before the first load.
  std::string uri() const;
  std::string title() const;

  void navigate(std::string_view uri);
  void show();
  void hide();
  bool is_visible() const;
  // Gives it the keyboard focus.
  void focus();
  // Moves and resizes it; ignored for a web view that fills its window.
  void set_bounds(const Rect& bounds);
  Rect bounds() const;

  // Runs `script` in the page's main frame; `done` (optional) gets its JSON value, or nullopt
  // when it failed.
  void evaluate(std::string_view script, std::function<void(std::optional<base::json::Json>)> done = {});

  // Sends `event` with `payload` to the page's listeners (local web views only; nothing
  // happens elsewhere or when nobody listens).
  void emit(std::string_view event, const base::json::Json& payload);

  // Cookies of its website data. `done` runs on the main thread.
  void set_cookie(const Cookie& cookie, std::function<void(bool ok)> done);
  void cookies_for(std::string_view uri, std::function<void(std::optional<std::vector<Cookie>>)> done);
  // Removes every kind of website data of its store.
  void clear_browsing_data(std::function<void(bool ok)> done);

  // The platform web view, for what the shell does not wrap.
  WebKitWebView* platform_view() const { return view_.get(); }

 private:
  friend class Window;
  friend class Application;
  WebView(Window& window, std::string label, WidgetPtr<WebKitWebView> view);

  struct Handlers;
  Window& window_;
  std::string label_;
  WidgetPtr<WebKitWebView> view_;
  std::unique_ptr<Handlers> handlers_;
  std::unique_ptr<Bridge> bridge_;
  Rect bounds_;
  bool fill_ = false;
};

}  // namespace shell
