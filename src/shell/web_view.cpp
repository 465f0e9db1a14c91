/*
 * Carries out the operations of one web view on its WebKitGTK widget: loading, visibility, bounds,
 * scripts, cookies and website data. The public methods defined here assert the main thread.
 * Asynchronous calls pass the engine a heap copy of the caller's callback, which the completion
 * lambda takes back, runs if set and frees; those lambdas use no WebView, so one may be destroyed
 * while a call is pending. navigate() leaves its address in the handlers for the policy handler
 * that Window connects, and set_bounds() stores a rectangle that Window then applies.
 */
#include "shell/web_view.h"
#include "shell/web_view_handlers.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "base/log/log.h"
#include "shell/application.h"
#include "shell/bridge.h"
#include "shell/main_thread.h"
#include "shell/window.h"

namespace shell {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::shell::web_view");
  return log;
}

// NoRestriction leaves the switch and reaches the last return, so a value outside the enum is sent
// as None too.
SoupSameSitePolicy to_soup(Cookie::SameSite policy) {
  switch (policy) {
    case Cookie::SameSite::Strict: return SOUP_SAME_SITE_POLICY_STRICT;
    case Cookie::SameSite::Lax: return SOUP_SAME_SITE_POLICY_LAX;
    case Cookie::SameSite::NoRestriction: break;
  }
  return SOUP_SAME_SITE_POLICY_NONE;
}

Cookie::SameSite from_soup(SoupSameSitePolicy policy) {
  switch (policy) {
    case SOUP_SAME_SITE_POLICY_STRICT: return Cookie::SameSite::Strict;
    case SOUP_SAME_SITE_POLICY_LAX: return Cookie::SameSite::Lax;
    case SOUP_SAME_SITE_POLICY_NONE: break;
  }
  return Cookie::SameSite::NoRestriction;
}

// The cookie manager belongs to the context's data manager, not to the view: views that share a
// context read and write the same cookies.
WebKitCookieManager* cookie_manager_of(WebKitWebView* view) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  return webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(context));
}

}  // namespace

// Takes over the widget but connects nothing. Window::add_child adds the bridge, the handlers, the
// signal connections and the fill flag or bounds.
WebView::WebView(Window& window, std::string label, WidgetPtr<WebKitWebView> view)
    : window_(window), label_(std::move(label)), view_(std::move(view)), handlers_(new Handlers) {}

WebView::~WebView() {
  SHELL_ASSERT_MAIN_THREAD();
  // The bridge was built on a reference to this view, so it goes while the view and widget are
  // still whole. The signals carry this object as their data: they are disconnected before our
  // reference is dropped, since the widget may live on through another reference and would call
  // into freed memory.
  bridge_.reset();
  for (gulong id : handlers_->signal_ids) g_signal_handler_disconnect(view_.get(), id);
  view_.reset();
}

std::string WebView::uri() const {
  SHELL_ASSERT_MAIN_THREAD();
  const char* u = webkit_web_view_get_uri(view_.get());
  // The engine returns null when there is no address yet, and a std::string cannot be built from
  // null.
  return u ? u : "";
}

std::string WebView::title() const {
  SHELL_ASSERT_MAIN_THREAD();
  const char* t = webkit_web_view_get_title(view_.get());
  return t ? t : "";
}

void WebView::navigate(std::string_view uri) {
  SHELL_ASSERT_MAIN_THREAD();
  // A string_view need not end in a NUL, which the C calls below require.
  std::string u(uri);
  GObjectPtr<WebKitURIRequest> request{webkit_uri_request_new(u.c_str())};
  // Lets the engine write the address its own way, for instance with the slash added after a bare
  // host. main_frame_at_request() compares whole strings, so the caller's spelling could fail to
  // match.
  const char* written = webkit_uri_request_get_uri(request.get());
  // Recorded before the load starts, so that it is there when the request comes up for decision. A
  // second navigate() replaces an address not yet decided.
  handlers_->navigating = written ? written : u;
  webkit_web_view_load_uri(view_.get(), u.c_str());
}

void WebView::show() {
  SHELL_ASSERT_MAIN_THREAD();
  gtk_widget_show(GTK_WIDGET(view_.get()));
}

void WebView::hide() {
  SHELL_ASSERT_MAIN_THREAD();
  gtk_widget_hide(GTK_WIDGET(view_.get()));
}

bool WebView::is_visible() const {
  SHELL_ASSERT_MAIN_THREAD();
  return gtk_widget_get_visible(GTK_WIDGET(view_.get()));
}

void WebView::focus() {
  SHELL_ASSERT_MAIN_THREAD();
  gtk_widget_grab_focus(GTK_WIDGET(view_.get()));
}

void WebView::set_bounds(const Rect& bounds) {
  SHELL_ASSERT_MAIN_THREAD();
  // A filling view takes its size from the overlay. Placing it would try to put it in the fixed
  // container while it already has a parent.
  if (fill_) return;
  bounds_ = bounds;
  window_.place(*this);
}

Rect WebView::bounds() const {
  SHELL_ASSERT_MAIN_THREAD();
  if (!fill_) return bounds_;
  GtkAllocation a;
  // bounds_ is not kept up for a filling view, so the size comes from GTK's last allocation, in
  // logical pixels, with the origin at 0, 0.
  gtk_widget_get_allocation(GTK_WIDGET(view_.get()), &a);
  return {0, 0, static_cast<double>(a.width), static_cast<double>(a.height)};
}

void WebView::evaluate(std::string_view script,
                       std::function<void(std::optional<base::json::Json>)> done) {
  SHELL_ASSERT_MAIN_THREAD();
  using Done = std::function<void(std::optional<base::json::Json>)>;
  std::string text(script);
  // The callback must outlive this call. Without one the user data is null, and the lambda still
  // has to finish the operation to collect its result or error.
  auto* data = done ? new Done(std::move(done)) : nullptr;
  webkit_web_view_evaluate_javascript(
      view_.get(), text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user) {
        std::unique_ptr<Done> cb(static_cast<Done*>(user));
        GError* raw_error = nullptr;
        GObjectPtr<JSCValue> value{
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error)};
        ErrorPtr error{raw_error};
        std::optional<base::json::Json> out;
        if (value) {
          // Undefined has no JSON form, so it becomes JSON null, to keep it apart from failure. A
          // script ending in 1 + 1 gives 2, one ending in void 0 gives null, and one that throws
          // gives nullopt.
          if (jsc_value_is_undefined(value.get())) {
            out = base::json::Json(nullptr);
          } else if (CharPtr json{jsc_value_to_json(value.get(), 0)}) {
            // A result that cannot be written as JSON, or that the strict parser refuses, leaves
            // nullopt without a log line.
            if (auto parsed = base::json::parse_strict(json.get())) out = std::move(*parsed);
          }
        } else if (error) {
          logger()->debug("script en échec : {}", error->message);
        }
        if (cb) (*cb)(std::move(out));
      },
      data);
}

void WebView::emit(std::string_view event, const base::json::Json& payload) {
  SHELL_ASSERT_MAIN_THREAD();
  if (bridge_) bridge_->emit(event, payload);
}

void WebView::set_cookie(const Cookie& cookie, std::function<void(bool)> done) {
  SHELL_ASSERT_MAIN_THREAD();
  // A maximum age of -1 makes a session cookie; it becomes persistent only if an expiry date is
  // set below.
  Handle<SoupCookie, soup_cookie_free> c{soup_cookie_new(
      cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1)};
  soup_cookie_set_secure(c.get(), cookie.secure);
  soup_cookie_set_http_only(c.get(), cookie.http_only);
  if (cookie.same_site) soup_cookie_set_same_site_policy(c.get(), to_soup(*cookie.same_site));
  if (cookie.expires_unix) {
    Handle<GDateTime, g_date_time_unref> t{g_date_time_new_from_unix_utc(*cookie.expires_unix)};
    soup_cookie_set_expires(c.get(), t.get());
  }
  using Done = std::function<void(bool)>;
  webkit_cookie_manager_add_cookie(
      cookie_manager_of(view_.get()), c.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user) {
        std::unique_ptr<Done> cb(static_cast<Done*>(user));
        GError* error = nullptr;
        bool ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        if (error) g_error_free(error);
        // Unlike in evaluate(), the heap object always exists here, so the test is on the function
        // inside it, which may be empty.
        if (*cb) (*cb)(ok);
      },
      new Done(std::move(done)));
}

void WebView::cookies_for(std::string_view uri,
                          std::function<void(std::optional<std::vector<Cookie>>)> done) {
  SHELL_ASSERT_MAIN_THREAD();
  using Done = std::function<void(std::optional<std::vector<Cookie>>)>;
  std::string u(uri);
  webkit_cookie_manager_get_cookies(
      cookie_manager_of(view_.get()), u.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user) {
        std::unique_ptr<Done> cb(static_cast<Done*>(user));
        GError* error = nullptr;
        GList* list =
            webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
        std::optional<std::vector<Cookie>> out;
        // No error with an empty list gives an empty vector, while an error gives nullopt: the
        // caller can tell "no cookies" from "could not read them".
        if (error == nullptr) {
          out.emplace();
          for (GList* l = list; l != nullptr; l = l->next) {
            auto* c = static_cast<SoupCookie*>(l->data);
            Cookie k;
            k.name = soup_cookie_get_name(c);
            k.value = soup_cookie_get_value(c);
            k.domain = soup_cookie_get_domain(c) ? soup_cookie_get_domain(c) : "";
            k.path = soup_cookie_get_path(c) ? soup_cookie_get_path(c) : "";
            k.secure = soup_cookie_get_secure(c);
            k.http_only = soup_cookie_get_http_only(c);
            k.same_site = from_soup(soup_cookie_get_same_site_policy(c));
            // Without an expiry date the field stays unset, which marks a session cookie, as
            // set_cookie() expects it.
            if (GDateTime* t = soup_cookie_get_expires(c)) k.expires_unix = g_date_time_to_unix(t);
            out->push_back(std::move(k));
          }
        } else {
          g_error_free(error);
        }
        // The list and its cookies are ours to free. The strings have been copied by now, and a
        // null list is accepted.
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        if (*cb) (*cb)(std::move(out));
      },
      new Done(std::move(done)));
}

void WebView::clear_browsing_data(std::function<void(bool)> done) {
  SHELL_ASSERT_MAIN_THREAD();
  using Done = std::function<void(bool)>;
  WebKitWebsiteDataManager* manager =
      webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view_.get()));
  // A time span of 0 means data of whatever age. The store is the context's, so other views on
  // that context lose their data too.
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer user) {
        std::unique_ptr<Done> cb(static_cast<Done*>(user));
        GError* error = nullptr;
        bool ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                           &error);
        if (error) g_error_free(error);
        if (*cb) (*cb)(ok);
      },
      new Done(std::move(done)));
}

}  // namespace shell
