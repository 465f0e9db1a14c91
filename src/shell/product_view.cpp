#include "shell/product_view.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include <webkit2/webkit2.h>

#include "base/log/log.h"
#include "base/rt/oneshot.h"
#include "shell/main_thread.h"
#include "shell/window.h"

namespace shell {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::shell::product_view");
  return log;
}

// The value of a hand-off to the main thread, or `lost` (and a warning naming `what`) when the
// work gave none.
template <class T>
T or_lost(std::expected<T, base::rt::JoinError> got, std::string_view what, T lost) {
  // Only a lost hand-off is logged; a false or empty value that the work itself returned passes
  // through without a warning.
  if (got) return std::move(*got);
  logger()->warn("vues produits, {} : {}", what, base::rt::code(got.error()));
  return lost;
}

// Starts `begin` on the main thread with a completion to call there once, and resumes the
// caller with its value; `lost` when the completion is dropped unsent.
template <class T>
boost::asio::awaitable<T> on_main_async(std::function<void(std::function<void(T)>)> begin, T lost) {
  // std::function needs a copyable target, so the sender sits behind a shared_ptr: copies of the
  // completion all refer to the one sender, and the channel stays open while any copy lives.
  auto [tx, rx] = base::rt::oneshot<T>();
  auto sender = std::make_shared<base::rt::OneshotSender<T>>(std::move(tx));
  post_to_main([begin = std::move(begin), sender]() mutable {
    begin([sender](T value) { sender->send(std::move(value)); });
  });
  // The coroutine is suspended here, not blocked, until the completion is called or its last copy
  // is gone.
  auto got = co_await rx.receive();
  if (!got) co_return lost;
  co_return std::move(*got);
}

// The engine does not ask the navigation policy about every redirect of a page load (one to a
// file: or javascript: address reaches no decision): each redirect it reports is put to the
// navigation handler as a request, and a refused one stops the load, so the view keeps its page.
void watch_redirects(WebKitWebView* view, std::function<bool(const Navigation&)> decide) {
  using Decide = std::function<bool(const Navigation&)>;
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
        if (event != WEBKIT_LOAD_REDIRECTED) return;
        const char* uri = webkit_web_view_get_uri(v);
        Navigation n;
        n.uri = uri ? uri : "";
        n.main_frame = true;  // the engine reports the main frame's load alone
        n.redirect = true;
        if (!(*static_cast<Decide*>(data))(n)) webkit_web_view_stop_loading(v);
      }),
      new Decide(std::move(decide)), [](gpointer data, GClosure*) { delete static_cast<Decide*>(data); },
      static_cast<GConnectFlags>(0));
}

}  // namespace

bool ProductViewHost::has_window() {
  return or_lost(call_on_main([this] { return app_.window(window_label_) != nullptr; }), "fenêtre",
                 false);
}

bool ProductViewHost::exists(std::string_view label) {
  return or_lost(
      call_on_main([this, label = std::string(label)] { return app_.web_view(label) != nullptr; }),
      "existence", false);
}

std::vector<std::string> ProductViewHost::labels() {
  auto got = call_on_main([this] {
    std::vector<std::string> out;
    for (Window* w : app_.windows())
      for (WebView* v : w->web_views()) out.push_back(v->label());
    return out;
  });
  return or_lost(std::move(got), "libellés", std::vector<std::string>());
}

boost::asio::awaitable<bool> ProductViewHost::create(WebViewOptions options,
                                                     Application::DataStoreId store) {
  // Behind a shared_ptr the options are not copied along with `work`, and the lambda can change
  // them without being mutable.
  auto made = std::make_shared<WebViewOptions>(std::move(options));
  auto work = [this, made, store]() -> bool {
    Window* window = app_.window(window_label_);
    if (window == nullptr) return false;
    auto dir = app_.data_store_dir(store);
    if (!dir) return false;
    // These four settings replace whatever the caller put into the options.
    made->data_dir = *dir;
    made->local = false;
    made->fill_window = false;
    made->cpu_painting = !gpu_rendering_available();
    // Copied before add_child takes the options by move, since the moved-from handler could not be
    // relied on afterwards. Without a handler, redirects are not watched.
    auto decide = made->on_navigation;
    auto view = window->add_child(std::move(*made));
    if (!view) return false;
    if (decide) watch_redirects((*view)->platform_view(), std::move(decide));
    return true;
  };
  auto made_view = co_await to_main(std::move(work));
  co_return or_lost(std::move(made_view), "création", false);
}

boost::asio::awaitable<bool> ProductViewHost::set_cookie(std::string label, Cookie cookie) {
  // Named, not a temporary of the co_await expression (GCC 12 destroys those twice).
  std::function<void(std::function<void(bool)>)> begin =
      [this, label = std::move(label), cookie = std::move(cookie)](std::function<void(bool)> done) {
        // The awaiting task resumes only once `done` is called or dropped, so each path must do
        // one or the other; a missing view answers at once.
        WebView* v = app_.web_view(label);
        if (v == nullptr) return done(false);
        v->set_cookie(cookie, std::move(done));
      };
  bool ok = co_await on_main_async<bool>(std::move(begin), false);
  co_return ok;
}

boost::asio::awaitable<std::optional<std::vector<Cookie>>> ProductViewHost::cookies(std::string label,
                                                                                    std::string url) {
  using Answer = std::optional<std::vector<Cookie>>;
  // A named variable for the same reason as in set_cookie. None and an empty list differ: none
  // stands for a missing view or no answer, while an empty list is itself an answer.
  std::function<void(std::function<void(Answer)>)> begin =
      [this, label = std::move(label), url = std::move(url)](std::function<void(Answer)> done) {
        WebView* v = app_.web_view(label);
        if (v == nullptr) return done(std::nullopt);
        v->cookies_for(url, std::move(done));
      };
  Answer got = co_await on_main_async<Answer>(std::move(begin), std::nullopt);
  co_return got;
}

boost::asio::awaitable<bool> ProductViewHost::clear_data(std::string label) {
  // Takes the same route as set_cookie: `done` goes to the engine call, and its value becomes the
  // result.
  std::function<void(std::function<void(bool)>)> begin =
      [this, label = std::move(label)](std::function<void(bool)> done) {
        WebView* v = app_.web_view(label);
        if (v == nullptr) return done(false);
        v->clear_browsing_data(std::move(done));
      };
  bool ok = co_await on_main_async<bool>(std::move(begin), false);
  co_return ok;
}

namespace {

template <class F>
bool with_view(Application& app, std::string_view label, F fn) {
  // `app` and `fn` are captured by reference, which relies on call_on_main not returning while the
  // work can still run. The label is copied.
  auto done = call_on_main([&app, label = std::string(label), &fn] {
    WebView* v = app.web_view(label);
    if (v == nullptr) return false;
    // True means that the view was found and `fn` was called; how a navigation then turns out is
    // not reported.
    fn(*v);
    return true;
  });
  return or_lost(std::move(done), "action sur une vue", false);
}

}  // namespace

bool ProductViewHost::navigate(std::string_view label, std::string_view url) {
  return with_view(app_, label, [u = std::string(url)](WebView& v) { v.navigate(u); });
}

bool ProductViewHost::show(std::string_view label) {
  return with_view(app_, label, [](WebView& v) { v.show(); });
}

bool ProductViewHost::hide(std::string_view label) {
  return with_view(app_, label, [](WebView& v) { v.hide(); });
}

bool ProductViewHost::focus(std::string_view label) {
  return with_view(app_, label, [](WebView& v) { v.focus(); });
}

bool ProductViewHost::close(std::string_view label) {
  auto closed = call_on_main([this, label = std::string(label)] {
    WebView* v = app_.web_view(label);
    // The label is the lambda's own copy, so it stays valid while the window closes the view.
    return v != nullptr && v->window().close_web_view(label);
  });
  return or_lost(std::move(closed), "fermeture", false);
}

std::optional<std::string> ProductViewHost::uri(std::string_view label) {
  auto shown = call_on_main([this, label = std::string(label)]() -> std::optional<std::string> {
    WebView* v = app_.web_view(label);
    if (v == nullptr) return std::nullopt;
    // The page it shows is the history's current entry: the engine's own address moves to a
    // navigation as soon as it starts, and stays there when that navigation is refused.
    WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(v->platform_view());
    if (WebKitBackForwardListItem* item = history ? webkit_back_forward_list_get_current_item(history)
                                                  : nullptr)
      if (const char* shown = webkit_back_forward_list_item_get_uri(item)) return std::string(shown);
    // Reached when the history has no current entry, as before a first page, or when that entry
    // has no address.
    return v->uri();
  });
  return or_lost(std::move(shown), "adresse", std::optional<std::string>());
}

boost::asio::awaitable<std::optional<std::vector<Application::DataStoreId>>> ProductViewHost::stores() {
  auto work = [this]() -> std::optional<std::vector<Application::DataStoreId>> {
    // A failed listing and a lost hand-off both end as none, so none must not be read as "no
    // stores"; that would be an empty list.
    auto all = app_.data_stores();
    if (!all) return std::nullopt;
    return std::move(*all);
  };
  auto got = co_await to_main(std::move(work));
  co_return or_lost(std::move(got), "magasins", std::optional<std::vector<Application::DataStoreId>>());
}

boost::asio::awaitable<bool> ProductViewHost::remove_store(Application::DataStoreId id) {
  // Only success or failure is kept; the reason for a refusal does not reach the caller.
  auto work = [this, id] { return app_.remove_data_store(id).has_value(); };
  auto removed = co_await to_main(std::move(work));
  co_return or_lost(std::move(removed), "suppression d'un magasin", false);
}

}  // namespace shell
