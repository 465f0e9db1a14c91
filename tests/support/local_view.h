// The local UI's view `main` as the in-process shell tests open it: filling its window, on a
// page of the application's own scheme, with the main loop run until the view is as far as the
// test needs it. Header-only; the test links the shell and GTK.
//
//   shell::WebView* main = test_support::open_local_view(*app, *window, app->local_url("index.html"),
//                                                        test_support::loaded);
//   ASSERT_TRUE(main);
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>
#include <utility>

#include "shell/application.h"
#include "shell/web_view.h"
#include "shell/window.h"
#include "shell_program.h"

namespace test_support {

// Waits for open_local_view.
inline bool loaded(shell::WebView& v) { return !webkit_web_view_is_loading(v.platform_view()); }
inline bool loaded_at_its_address(shell::WebView& v) { return loaded(v) && !v.uri().empty(); }
inline bool added(shell::WebView&) { return true; }

enum class Background { Opaque, Transparent };

// Adds the view `main` at `url` to `window` and runs the main loop until `ready(view)` holds;
// the view, or nullptr if it could not be added or did not get ready within `timeout`.
template <class Ready>
shell::WebView* open_local_view(shell::Window& window, std::string url, Ready ready,
                                Background background = Background::Opaque,
                                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  shell::WebViewOptions v;
  v.label = "main";
  v.url = std::move(url);
  v.local = true;
  v.fill_window = true;
  v.transparent = background == Background::Transparent;
  auto view = window.add_child(std::move(v));
  if (!view) return nullptr;
  shell::WebView* main = *view;
  if (!shell_test::pump_until([&] { return ready(*main); }, timeout)) return nullptr;
  return main;
}

}  // namespace test_support
