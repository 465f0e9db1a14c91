// Product web views of one window, driven by label from any thread: each call is carried out on
// the main thread, and the asynchronous ones resume the calling task once the web engine has
// answered. A product view is a child web view with its own website data store (a folder named
// by a 16-byte id, persistent cookies) and its own user agent; it never serves the local
// scheme and never gets the command bridge or any injected script.
//
//   shell::ProductViewHost views(app);                              // window `main`
//   bool ok = co_await views.create(std::move(options), store_id);  // on a runtime task
//   ok = co_await views.set_cookie("app-notes", cookie);
//   views.show("app-notes");
//
// The synchronous members wait for the main thread: never call them from a thread that the
// main thread may be waiting for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "shell/application.h"
#include "shell/web_view.h"

namespace shell {

class ProductViewHost {
 public:
  // `app` must outlive this object.
  explicit ProductViewHost(Application& app, std::string window_label = "main")
      : app_(app), window_label_(std::move(window_label)) {}

  bool has_window();
  bool exists(std::string_view label);
  // Labels of every web view of every window.
  std::vector<std::string> labels();

  // A remote child web view of the window on the store `store`: `options.data_dir` is set to
  // the store's folder and `options.local` is always false; without a graphics device
  // (gpu_rendering_available) it is painted by the processor. False when the window is missing
  // or the shell refuses.
  boost::asio::awaitable<bool> create(WebViewOptions options, Application::DataStoreId store);

  boost::asio::awaitable<bool> set_cookie(std::string label, Cookie cookie);
  // The cookies of the view's store that apply to `url`; none when the view is missing or the
  // store did not answer.
  boost::asio::awaitable<std::optional<std::vector<Cookie>>> cookies(std::string label, std::string url);
  boost::asio::awaitable<bool> clear_data(std::string label);

  // False when there is no such view.
  bool navigate(std::string_view label, std::string_view url);
  bool show(std::string_view label);
  bool hide(std::string_view label);
  bool focus(std::string_view label);
  bool close(std::string_view label);
  // The address of the page the view shows (not of a navigation under way or refused); none
  // without the view.
  std::optional<std::string> uri(std::string_view label);

  boost::asio::awaitable<std::optional<std::vector<Application::DataStoreId>>> stores();
  boost::asio::awaitable<bool> remove_store(Application::DataStoreId id);

 private:
  Application& app_;
  std::string window_label_;
};

}  // namespace shell
