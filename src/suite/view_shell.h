// What product views need of the desktop shell's web views, so that their life (create, hand
// the session cookie over, show, hide, close, purge) is decided here and tested with a fake.
// The real one lies over the shell's WebKit web views; every call may come from a runtime
// thread and the implementation carries it out on the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http/set_cookie.h"
#include "suite/guard.h"
#include "suite/layout.h"
#include "suite/registry.h"
#include "suite/store.h"

namespace suite::windows {

// A product view's place inside window `main` (logical points): the layout's product area.
using suite::ProductRect;

// Everything a new product view is made with; it keeps all of it for its life.
struct ProductViewSpec {
  std::string label;        // "app-" + identifier
  std::string initial_url;  // "about:blank"
  StoreId store;            // its own website data store, with persistent cookies
  std::string user_agent;
  ProductRect rect;
  const registry::Product* product = nullptr;
  // Its navigation and new-window decisions (the web view sets the frame context).
  std::shared_ptr<ViewNavigation> navigation;
  // Downloads go to this folder, through download_destination().
  std::filesystem::path downloads;
};

class ViewShell {
 public:
  virtual ~ViewShell() = default;

  virtual bool has_main_window() = 0;
  // The user's Downloads folder (created when missing), or none.
  virtual std::optional<std::filesystem::path> downloads_folder() = 0;
  virtual bool exists(std::string_view label) = 0;
  // Labels of every web view of the application, in no particular order.
  virtual std::vector<std::string> labels() = 0;
  // A child web view of window `main`; it never gets the command bridge, no injected script and
  // no access to the local scheme. False when the shell refuses.
  virtual boost::asio::awaitable<bool> create(ProductViewSpec spec) = 0;
  // Cookies of the view's own store.
  virtual boost::asio::awaitable<bool> set_cookie(std::string label, base::http::Cookie cookie) = 0;
  virtual boost::asio::awaitable<std::optional<std::vector<base::http::Cookie>>> cookies(
      std::string label, std::string url) = 0;
  // The address the view shows (a re-login's return address); none without the view.
  virtual std::optional<std::string> uri(std::string_view label) = 0;
  virtual bool navigate(std::string_view label, std::string_view url) = 0;
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;
  // Closes the view; the shell forgets its label at once.
  virtual bool close(std::string_view label) = 0;
  virtual boost::asio::awaitable<bool> clear_data(std::string label) = 0;
  // The identifiers of the website data stores on disk, or none when they cannot be listed.
  virtual boost::asio::awaitable<std::optional<std::vector<StoreId>>> stores() = 0;
  virtual boost::asio::awaitable<bool> remove_store(StoreId id) = 0;
};

}  // namespace suite::windows
