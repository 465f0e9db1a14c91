// A top-level window of the application and the web views it holds. The first web view fills
// the window's content; the others lie over it at the places given to them, the last added on
// top. The window has no title bar of its own: its buttons and the application menu sit over
// the top-left corner of the content, in the bar that the page keeps free for them.
//
// Every member runs on the main thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"
#include "shell/geometry.h"
#include "shell/gobject.h"
#include "shell/web_view.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace config {
struct WindowConfig;
}

namespace shell {

class Application;

struct WindowEvent {
  enum class Kind {
    Resized,  // the inner size changed
    ScaleFactorChanged,
    Focused,  // gained the keyboard focus
    Unfocused,
    CloseRequested,  // the user asked to close it (the window button, a shortcut)
  };
  Kind kind;
  // For close_requested: set by a handler to keep the window; otherwise it is destroyed.
  bool prevent_close = false;
};

class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  Application& app() const { return app_; }

  // Adds a web view. Fails for a label already in use, for a local web view that is not the
  // first, and when the web engine refuses.
  std::expected<WebView*, ShellError> add_child(WebViewOptions options);
  WebView* web_view(std::string_view label) const;
  // In the order they were added.
  std::vector<WebView*> web_views() const;
  // Destroys the web view and forgets its label. False when there is none.
  bool close_web_view(std::string_view label);

  PhysicalSize inner_size() const;
  double scale_factor() const;

  void show();
  void hide();
  bool is_visible() const;
  void unminimize();
  bool is_minimized() const;
  void minimize();
  // Brings it forward and gives it the keyboard focus.
  void focus();
  bool has_focus() const;
  // What the window's close button does: a close_requested event, then the close unless a
  // handler prevented it.
  void request_close();
  // Moves the window with the pointer from the last button press on one of its web views.
  void start_dragging();
  // Adds a handler of this window's own events, called after the application-wide ones
  // (Application::on_window_event), in the order they were added.
  void on_event(std::function<void(WindowEvent&)> handler);

  GtkWindow* platform_window() const { return window_.get(); }

 private:
  friend class Application;
  friend class WebView;
  Window(Application& app, const config::WindowConfig& config);
  void attach_menu_bar(GtkWidget* menu_bar);
  void note_press(unsigned button, double x_root, double y_root, std::uint32_t time);
  void place(WebView& view);
  void content_allocated();
  void check_size();
  void emit(WindowEvent& event);
  void emit(WindowEvent::Kind kind);
  bool handle_delete();

  struct Signals;
  Application& app_;
  std::string label_;
  WidgetPtr<GtkWindow> window_;
  // Held by the window's widget tree.
  GtkWidget* overlay_ = nullptr;   // the first web view, with the rest over it
  GtkWidget* fixed_ = nullptr;     // the other web views, at their places
  GtkWidget* controls_ = nullptr;  // window buttons and menu bar, top left
  std::vector<std::unique_ptr<WebView>> views_;
  std::vector<std::function<void(WindowEvent&)>> listeners_;
  bool menu_bar_attached_ = false;
  PhysicalSize last_size_;
  int last_scale_ = 0;
  unsigned size_check_ = 0;  // the idle source of a pending check_size
  struct Press {
    unsigned button = 0;
    double x_root = 0, y_root = 0;
    std::uint32_t time = 0;
  } last_press_;
};

}  // namespace shell
