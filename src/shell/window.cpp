/*
 * Builds a GTK window, stacks web views in it and turns GTK signals into window events. An overlay
 * holds the view that fills the window, then a fixed container for views placed by bounds, then
 * the optional window controls. add_child() creates a view, connects its signals and starts its
 * first load; its policy handler puts each navigation to the view's callbacks. Size and scale
 * signals are gathered into one idle check, which emits at most one event. Events go to the
 * application first, then to the listeners, on one shared object through which a handler can stop
 * a close.
 */
#include "shell/window.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/log/log.h"
#include "config/config.h"
#include "shell/application.h"
#include "shell/bridge.h"
#include "shell/gobject.h"
#include "shell/main_thread.h"
#include "shell/web_view_handlers.h"

namespace shell {

namespace {

auto& logger() {
  static auto log = base::log::logger("lorvek_desktop_lib::shell::window");
  return log;
}

// The window buttons and the menu bar lie over the page's title bar: nothing of their own is
// drawn behind them.
constexpr const char* kControlsCss =
    "headerbar.shell-controls { background: none; border: none; box-shadow: none;"
    " min-height: 0; padding: 0 6px; margin: 0; }"
    "headerbar.shell-controls menubar { background: none; border: none; box-shadow: none;"
    " padding: 0; min-height: 0; }"
    "headerbar.shell-controls button.titlebutton { margin: 0 1px; }";

// Installed once for the screen: the rules name the controls' class, and reach the menu bar
// and buttons inside them (a provider of one widget would style that widget alone).
void install_controls_css() {
  // The static's initialiser runs on the first call only, so later windows add no second provider.
  // The screen keeps its own reference, so ours may be released here.
  static bool installed = [] {
    GObjectPtr<GtkCssProvider> p{gtk_css_provider_new()};
    gtk_css_provider_load_from_data(p.get(), kControlsCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
  }();
  (void)installed;
}

// TRUE stops GTK's default handling, which would destroy the widget under the Window object.
// Closing goes through request_close() instead, where a handler may refuse it.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  return static_cast<Window*>(self)->request_close(), TRUE;
}

}  // namespace

Window::Window(Application& app, const config::WindowConfig& config) : app_(app), label_(config.label) {
  SHELL_ASSERT_MAIN_THREAD();
  window_ = sink(GTK_WINDOW(gtk_application_window_new(app.platform_app())));
  std::string title(config.title);
  gtk_window_set_title(window_.get(), title.c_str());
  gtk_window_set_default_size(window_.get(), static_cast<int>(config.width),
                              static_cast<int>(config.height));
  if (config.center) gtk_window_set_position(window_.get(), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window_.get(), config.resizable);
  gtk_window_set_decorated(window_.get(), config.decorations);
  gtk_window_set_skip_taskbar_hint(window_.get(), config.skip_taskbar);
  gtk_window_set_keep_above(window_.get(), config.always_on_top);
  gtk_window_set_accept_focus(window_.get(), config.focus);

  // Overlay children are drawn in the order they are added, so the controls added further down lie
  // above the fixed container, and both lie above the overlay's main child.
  overlay_ = gtk_overlay_new();
  // The smallest size is the content's: the frame that GTK draws around it comes on top.
  gtk_widget_set_size_request(overlay_, static_cast<int>(config.min_width),
                              static_cast<int>(config.min_height));
  gtk_container_add(GTK_CONTAINER(window_.get()), overlay_);
  fixed_ = gtk_fixed_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), fixed_);
  // The fixed container covers the whole content. Pass-through lets clicks on its empty parts
  // reach the filling view beneath.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), fixed_, TRUE);

  if (config.title_bar_style == config::TitleBarStyle::Overlay && config.decorations) {
    // No title bar of the window's own: a title-bar widget that is never shown. The buttons
    // come back in the controls over the top-left corner of the content, as tall as the bar
    // that the page keeps for them.
    GtkWidget* no_title_bar = gtk_drawing_area_new();
    gtk_window_set_titlebar(window_.get(), no_title_bar);
    controls_ = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(controls_), TRUE);
    // Names before the colon go to the left end of the bar; nothing follows it, so the right end
    // stays empty.
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(controls_), "close,minimize,maximize:");
    gtk_header_bar_set_has_subtitle(GTK_HEADER_BAR(controls_), FALSE);
    gtk_widget_set_size_request(controls_, -1, static_cast<int>(config.title_bar_height));
    // Start alignment keeps the bar at its natural width in the corner. The default would stretch
    // it across the overlay and cover the page.
    gtk_widget_set_halign(controls_, GTK_ALIGN_START);
    gtk_widget_set_valign(controls_, GTK_ALIGN_START);
    install_controls_css();
    gtk_style_context_add_class(gtk_widget_get_style_context(controls_), "shell-controls");
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), controls_);
  }

  // These connections hold a bare pointer to this object, which is why the destructor disconnects
  // them by that pointer.
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_.get(), "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Window*>(self)->emit(WindowEvent::Kind::Focused);
                     // FALSE lets GTK go on with its own focus handling, which TRUE would cut
                     // short.
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_.get(), "focus-out-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<Window*>(self)->emit(WindowEvent::Kind::Unfocused);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(overlay_, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer self) {
                     static_cast<Window*>(self)->content_allocated();
                   }),
                   this);
  // The scale can change while the logical allocation stays the same, so it needs its own signal;
  // both lead to the same deferred check.
  g_signal_connect(window_.get(), "notify::scale-factor",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<Window*>(self)->content_allocated();
                   }),
                   this);

  // The inner widgets are shown even for a window that starts hidden, so a later show() has only
  // the top level to reveal.
  gtk_widget_show(overlay_);
  gtk_widget_show(fixed_);
  if (controls_) gtk_widget_show_all(controls_);
  if (config.visible) gtk_widget_show(GTK_WIDGET(window_.get()));
}

Window::~Window() {
  SHELL_ASSERT_MAIN_THREAD();
  // A check still waiting in the main loop holds a pointer to this object and would run after it
  // is gone.
  if (size_check_) g_source_remove(size_check_);
  // The views refer to this window and their widgets sit in its containers, so they are destroyed
  // while both still exist.
  views_.clear();
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  // The window owns the overlay, so its signals are disconnected before window_ is released and
  // the pointer may go stale.
  g_signal_handlers_disconnect_by_data(overlay_, this);
  window_.reset();
}

void Window::attach_menu_bar(GtkWidget* menu_bar) {
  SHELL_ASSERT_MAIN_THREAD();
  // The controls exist only for an overlay title bar with decorations; for another window this
  // call does nothing.
  if (!controls_) return;
  // One menu bar: the new one replaces the old.
  GList* children = gtk_container_get_children(GTK_CONTAINER(controls_));
  // GTK hands out a fresh list, so destroying a child, which takes it out of the bar, does not
  // disturb the walk. Only the list is freed afterwards, not the widgets.
  for (GList* l = children; l != nullptr; l = l->next)
    if (GTK_IS_MENU_BAR(l->data)) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(children);
  // A null menu bar thus just removes the present one.
  if (menu_bar == nullptr) return;
  gtk_header_bar_pack_start(GTK_HEADER_BAR(controls_), menu_bar);
  gtk_widget_show_all(menu_bar);
}

void Window::content_allocated() {
  // Looked at once the allocation is over: handlers of the size events may place web views,
  // and a size request changed during an allocation is not laid out.
  if (size_check_ != 0) return;
  // This priority comes before GDK's redraw, so views moved by a handler can be laid out before
  // the next frame is painted.
  size_check_ = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      +[](gpointer self) -> gboolean {
        auto* w = static_cast<Window*>(self);
        // Cleared before the check, because its handlers may cause another allocation that must be
        // able to queue a new one. It also keeps the destructor from removing a source that has
        // already ended.
        w->size_check_ = 0;
        w->check_size();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void Window::check_size() {
  PhysicalSize size = inner_size();
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  // A scale of 0 means none has been seen yet, so the first check cannot report a change. Going
  // from 1 to 2 turns 800 by 600 into 1600 by 1200 physical pixels; both values are stored and
  // only ScaleFactorChanged is sent, with no Resized after it.
  if (last_scale_ != 0 && scale != last_scale_) {
    last_scale_ = scale;
    last_size_ = size;
    emit(WindowEvent::Kind::ScaleFactorChanged);
    return;
  }
  last_scale_ = scale;
  // An allocation that leaves the physical size as it was, such as a plain relayout, sends
  // nothing.
  if (size == last_size_) return;
  last_size_ = size;
  emit(WindowEvent::Kind::Resized);
}

void Window::emit(WindowEvent& event) {
  // The event is passed by reference all the way, so what the application or an earlier listener
  // writes in it is seen by the later ones and by the caller.
  app_.dispatch_window_event(*this, event);
  // By index and on a copy: a handler may add another.
  for (std::size_t i = 0; i < listeners_.size(); ++i) {
    auto handler = listeners_[i];
    handler(event);
  }
}

void Window::on_event(std::function<void(WindowEvent&)> handler) {
  listeners_.push_back(std::move(handler));
}

// For events that ask nothing back: whatever the handlers write in the event is dropped.
void Window::emit(WindowEvent::Kind kind) {
  WindowEvent event{kind};
  emit(event);
}

// Asks before closing. The handlers run within this call, so prevent_close has its final value on
// return; if it is set, nothing is posted and the window stays as it was.
void Window::request_close() {
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  emit(event);
  if (event.prevent_close) return;
  // Destroyed after this call has returned: the caller may be a signal of this window.
  Application* app = &app_;
  post_to_main([app, self = this] { app->forget_window(self); });
}

// Called from the button-press signal that add_child() connects on each view, so that
// start_dragging(), which comes later and without an event, still has the press to work from.
void Window::note_press(unsigned button, double x_root, double y_root, std::uint32_t time) {
  last_press_ = {button, x_root, y_root, time};
}

void Window::start_dragging() {
  SHELL_ASSERT_MAIN_THREAD();
  // The window manager takes over the drag from a given button, root position and time, so the
  // press itself is used and not the moment of this call.
  Press p = last_press_;
  // GDK numbers buttons from 1, so 0 means that no press has been noted. The drag then starts from
  // the pointer's present position with the primary button, or from 0, 0 when there is no pointer.
  if (p.button == 0) {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_.get())));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    p = {GDK_BUTTON_PRIMARY, static_cast<double>(x), static_cast<double>(y), GDK_CURRENT_TIME};
  }
  gtk_window_begin_move_drag(window_.get(), static_cast<int>(p.button), static_cast<int>(p.x_root),
                             static_cast<int>(p.y_root), p.time);
}

PhysicalSize Window::inner_size() const {
  SHELL_ASSERT_MAIN_THREAD();
  int w = 0, h = 0;
  // Until the overlay is realized its allocation does not tell the content's size, so the window's
  // own size stands in for it.
  if (gtk_widget_get_realized(overlay_)) {
    w = gtk_widget_get_allocated_width(overlay_);
    h = gtk_widget_get_allocated_height(overlay_);
  } else {
    gtk_window_get_size(window_.get(), &w, &h);
  }
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()));
  // GTK measures in logical pixels: 800 by 600 at scale 2 is returned as 1600 by 1200. Negative
  // sizes become 0 before the conversion to unsigned, where they would wrap to huge values.
  return {static_cast<std::uint32_t>(std::max(w, 0) * scale),
          static_cast<std::uint32_t>(std::max(h, 0) * scale)};
}

double Window::scale_factor() const {
  SHELL_ASSERT_MAIN_THREAD();
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())));
}

void Window::show() {
  SHELL_ASSERT_MAIN_THREAD();
  gtk_widget_show(GTK_WIDGET(window_.get()));
}

void Window::hide() {
  SHELL_ASSERT_MAIN_THREAD();
  gtk_widget_hide(GTK_WIDGET(window_.get()));
}

bool Window::is_visible() const {
  SHELL_ASSERT_MAIN_THREAD();
  return gtk_widget_get_visible(GTK_WIDGET(window_.get()));
}

void Window::unminimize() {
  SHELL_ASSERT_MAIN_THREAD();
  gtk_window_deiconify(window_.get());
}

void Window::minimize() {
  SHELL_ASSERT_MAIN_THREAD();
  gtk_window_iconify(window_.get());
}

bool Window::is_minimized() const {
  SHELL_ASSERT_MAIN_THREAD();
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  // There is no GDK window before the widget is realized; such a window counts as not minimized.
  return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
}

void Window::focus() {
  SHELL_ASSERT_MAIN_THREAD();
  gtk_widget_show(GTK_WIDGET(window_.get()));
  // The time of the event being handled lets the window manager see that a user action asked for
  // this. Outside an event GTK gives GDK_CURRENT_TIME.
  gtk_window_present_with_time(window_.get(), gtk_get_current_event_time());
}

bool Window::has_focus() const {
  SHELL_ASSERT_MAIN_THREAD();
  return gtk_window_has_toplevel_focus(window_.get());
}

// Applies the view's stored bounds to its widget, on creation and again on each set_bounds().
// bounds_ keeps the unrounded values, so WebView::bounds() returns what the caller gave.
void Window::place(WebView& view) {
  SHELL_ASSERT_MAIN_THREAD();
  GtkWidget* widget = GTK_WIDGET(view.view_.get());
  const Rect& b = view.bounds_;
  int x = static_cast<int>(std::lround(b.x));
  int y = static_cast<int>(std::lround(b.y));
  // Rounds to the nearest pixel, halves away from zero, and keeps at least one: 800.5 becomes 801,
  // while 0.3, 0 or a negative width becomes 1. A negative size request would have a different
  // meaning to GTK or be refused.
  int w = std::max(1, static_cast<int>(std::lround(b.width)));
  int h = std::max(1, static_cast<int>(std::lround(b.height)));
  // A new view has no parent yet and must be put in the container; from then on it can only be
  // moved, as GTK refuses to add a widget that has a parent.
  if (gtk_widget_get_parent(widget) == fixed_)
    gtk_fixed_move(GTK_FIXED(fixed_), widget, x, y);
  else
    gtk_fixed_put(GTK_FIXED(fixed_), widget, x, y);
  // GtkFixed gives each child the size it requests, so the request is what resizes the view.
  gtk_widget_set_size_request(widget, w, h);
}

// The pointer stays owned by this window and is valid until the view is closed or the window is
// destroyed. An unknown label gives null.
WebView* Window::web_view(std::string_view label) const {
  for (const auto& v : views_)
    if (v->label() == label) return v.get();
  return nullptr;
}

std::vector<WebView*> Window::web_views() const {
  std::vector<WebView*> out;
  for (const auto& v : views_) out.push_back(v.get());
  return out;
}

bool Window::close_web_view(std::string_view label) {
  SHELL_ASSERT_MAIN_THREAD();
  auto it =
      std::find_if(views_.begin(), views_.end(), [&](const auto& v) { return v->label() == label; });
  if (it == views_.end()) return false;
  // Erasing the entry runs the view's destructor, so pointers obtained earlier from web_view(),
  // web_views() or add_child() are dangling from here on.
  views_.erase(it);
  return true;
}

namespace {

// The theme's window background, opaque, beneath the view's page.
void paint_window_background(WebKitWebView* view, GtkWidget* window) {
  GdkRGBA ground{1, 1, 1, 1};
  // A theme need not define this colour; white is then used.
  if (!gtk_style_context_lookup_color(gtk_widget_get_style_context(window), "theme_bg_color", &ground))
    ground = GdkRGBA{1, 1, 1, 1};
  // A theme colour may be partly transparent, which would bring back the see-through background
  // this function replaces.
  ground.alpha = 1;
  webkit_web_view_set_background_color(view, &ground);
}

Navigation::Cause cause_of(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return Navigation::Cause::Link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return Navigation::Cause::Form;
    default: return Navigation::Cause::Other;
  }
}

// Whether a request loads the main frame's document, where that can be known before it goes
// out: a redirected request carries the destination the engine gave it ("document" for the main
// frame's, "iframe" or "frame" for a sub-frame's), and the request of the view's own
// navigate() is the main frame's. A sub-frame's first request says nothing of its frame.
std::optional<bool> main_frame_at_request(WebKitNavigationAction* action, std::string& navigating) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // A redirect is judged by its header alone and leaves the noted address untouched. Without the
  // header the answer is unknown, not false.
  if (webkit_navigation_action_is_redirect(action)) {
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request))
      if (const char* dest = soup_message_headers_get_one(headers, "Sec-Fetch-Dest"))
        return std::string_view(dest) == "document";
    return std::nullopt;
  }
  const char* uri = webkit_uri_request_get_uri(request);
  // After navigate(A), a sub-frame's request for B does not match: the answer is unknown and A
  // stays noted. The request for A then gives true and clears it, so a later link to A is unknown
  // again.
  if (navigating.empty() || uri == nullptr || navigating != uri) return std::nullopt;
  navigating.clear();
  return true;
}

Navigation navigation_request(WebKitNavigationAction* action, std::string& navigating) {
  Navigation n;
  n.uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (const char* f = webkit_navigation_action_get_frame_name(action)) n.target_frame = f;
  n.cause = cause_of(webkit_navigation_action_get_navigation_type(action));
  n.user_gesture = webkit_navigation_action_is_user_gesture(action);
  n.redirect = webkit_navigation_action_is_redirect(action);
  // May clear the noted address, so it is called once for each decision.
  n.main_frame = main_frame_at_request(action, navigating);
  return n;
}

}  // namespace

// Refusals come back as errors before the view is stored in views_. On success the window owns the
// view and the caller gets a plain pointer.
std::expected<WebView*, ShellError> Window::add_child(WebViewOptions o) {
  SHELL_ASSERT_MAIN_THREAD();
  // The label is looked up through the application and not just in this window, since the
  // application finds views by label too.
  if (o.label.empty() || app_.web_view(o.label) != nullptr)
    return std::unexpected(ShellError{ShellErrorKind::WebView, "label in use: " + o.label});
  if (o.local && !views_.empty())
    return std::unexpected(ShellError{ShellErrorKind::WebView, "the local web view must be the first"});
  if (o.fill_window && !views_.empty())
    return std::unexpected(
        ShellError{ShellErrorKind::WebView, "only the first web view fills the window"});

  WebKitWebContext* context = o.local ? app_.local_web_context() : app_.web_context_for(o.data_dir);
  if (context == nullptr) return std::unexpected(ShellError{ShellErrorKind::WebView, "no web context"});

  GObjectPtr<WebKitSettings> settings{webkit_settings_new()};
  if (o.user_agent) webkit_settings_set_user_agent(settings.get(), o.user_agent->c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  if (o.cpu_painting)
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Each web view has a content manager of its own: only the local one carries the bridge.
  GObjectPtr<WebKitUserContentManager> content{webkit_user_content_manager_new()};
  // The context and the content manager can be set only while the object is being built, so they
  // are passed as construction properties.
  WidgetPtr<WebKitWebView> widget = sink(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                   settings.get(), "user-content-manager", content.get(), nullptr)));
  if (!widget) return std::unexpected(ShellError{ShellErrorKind::WebView, "the web engine refused"});
  WebKitWebView* raw = widget.get();

  // The constructor is private and open to Window as a friend; std::make_unique could not call it.
  std::unique_ptr<WebView> view(new WebView(*this, o.label, std::move(widget)));
  if (o.local) view->bridge_ = std::make_unique<Bridge>(*view, content.get());
  if (o.transparent && o.cpu_painting) {
    // Painted by the processor, a transparent view keeps what it drew before beneath what it
    // draws again (a half-transparent sidebar darkens where it was). It draws the window's own
    // background colour beneath the page instead, which looks the same, and again when the
    // theme changes.
    paint_window_background(raw, GTK_WIDGET(window_.get()));
    // The signal belongs to the window, which may outlive the view, so it is not among the view's
    // signal ids. Connecting with the view as the object ends the connection when the view is
    // finalized.
    g_signal_connect_object(window_.get(), "style-updated",
                            G_CALLBACK(+[](GtkWidget* window, gpointer view) {
                              paint_window_background(WEBKIT_WEB_VIEW(view), window);
                            }),
                            raw, GConnectFlags(0));
  } else if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(raw, &clear);
  }
  // The callbacks are in place before the signals are connected and the first address is loaded,
  // so that on_navigation is asked about the first request too.
  auto* h = view->handlers_.get();
  h->on_navigation = std::move(o.on_navigation);
  h->on_new_window = std::move(o.on_new_window);
  h->on_download = std::move(o.on_download);
  h->on_download_end = std::move(o.on_download_end);

  // The signals keep this address as their data. It stays valid when the unique_ptr moves into
  // views_, because only the pointer moves and not the object.
  WebView* self = view.get();
  h->signal_ids.push_back(g_signal_connect(
      raw, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer data) -> gboolean {
        auto* v = static_cast<WebView*>(data);
        auto& handlers = *v->handlers_;
        switch (type) {
          case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            Navigation n = navigation_request(action, handlers.navigating);
            // Without a callback the navigation goes on. Either way the decision is made here, and
            // TRUE tells the engine not to apply its own.
            if (handlers.on_navigation && !handlers.on_navigation(n))
              webkit_policy_decision_ignore(decision);
            else
              webkit_policy_decision_use(decision);
            return TRUE;
          }
          case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            NewWindowRequest r;
            r.uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (const char* f = webkit_navigation_action_get_frame_name(action)) r.target_frame = f;
            // The callback has no say in the outcome: the request is ignored whether or not one is
            // set.
            if (handlers.on_new_window) handlers.on_new_window(r);
            webkit_policy_decision_ignore(decision);
            return TRUE;
          }
          case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            Navigation n;
            n.stage = Navigation::Stage::Response;
            n.uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(rd));
            // The engine knows the frame by now, so unlike at the request this always has a value.
            // The cause, gesture and redirect fields keep their defaults at this stage.
            n.main_frame = webkit_response_policy_decision_is_main_frame_main_resource(rd);
            if (handlers.on_navigation && !handlers.on_navigation(n)) {
              webkit_policy_decision_ignore(decision);
              return TRUE;
            }
            return FALSE;  // the engine's own choice: show it, or download what it cannot show
          }
          default: return FALSE;
        }
      }),
      self));
  h->signal_ids.push_back(g_signal_connect(
      raw, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* v = static_cast<WebView*>(data);
        // Committed is the point where the new document takes the old one's place; earlier load
        // events still concern the old page. Remote views have no bridge to tell.
        if (event == WEBKIT_LOAD_COMMITTED && v->bridge_) v->bridge_->page_changed();
      }),
      self));
  h->signal_ids.push_back(
      g_signal_connect(raw, "button-press-event",
                       G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer data) -> gboolean {
                         auto* v = static_cast<WebView*>(data);
                         v->window().note_press(e->button, e->x_root, e->y_root, e->time);
                         // FALSE lets the press go on to the page.
                         return FALSE;
                       }),
                       self));
  h->signal_ids.push_back(g_signal_connect(
      raw, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* v = static_cast<WebView*>(data);
        // Only logged: the view stays in the window under its label and is not reloaded here.
        logger()->warn("processus web de {} terminé ({})", v->label(), static_cast<int>(reason));
      }),
      self));

  view->fill_ = o.fill_window;
  if (o.fill_window) {
    // Becomes the overlay's main child, beneath the fixed container. An overlay has a single main
    // child, which is why a filling view must be the first.
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(raw));
  } else {
    // place() reads bounds_, so they are stored first.
    view->bounds_ = o.bounds;
    place(*view);
  }
  if (o.visible) gtk_widget_show(GTK_WIDGET(raw));
  // Stored before the first load begins, so a callback run by that load can already find the view
  // by its label. The local pointer is empty afterwards, hence self below.
  views_.push_back(std::move(view));
  // With an empty address nothing is loaded until the caller navigates.
  if (!o.url.empty()) self->navigate(o.url);
  return self;
}

}  // namespace shell
