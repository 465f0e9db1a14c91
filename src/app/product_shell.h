// The desktop shell behind the product views' `ViewShell` interface: product views are
// child web views of window `main` on the shell's website data stores, their navigation,
// new-window and download decisions handed to the suite's guard and download rules.
//
//   app::ProductShell views(app, desktop);
//   suite::windows::ProductWindows windows(views, clock, views.guard_actions(relogin));
//
// Every member may be called from a runtime task; the work happens on the main thread.
#pragma once

#include <functional>
#include <memory>

#include "app/desktop.h"
#include "shell/product_view.h"
#include "suite/guard.h"
#include "suite/view_shell.h"

namespace shell {
class Application;
}

namespace app {

class ProductShell final : public suite::windows::ViewShell {
 public:
  // `app` must outlive this object; `desktop` opens external addresses.
  ProductShell(shell::Application& app, std::shared_ptr<Desktop> desktop)
      : views_(app), desktop_(std::move(desktop)) {}

  // The guard's effects: a view's own navigation posted to the main thread, external addresses
  // to the desktop's browser (Desktop::open_url), and `relogin` (which must only start the
  // task) for the rest.
  suite::windows::GuardActions guard_actions(
      std::function<void(const suite::registry::Product&)> relogin);

  bool has_main_window() override;
  std::optional<std::filesystem::path> downloads_folder() override;
  bool exists(std::string_view label) override;
  std::vector<std::string> labels() override;
  boost::asio::awaitable<bool> create(suite::windows::ProductViewSpec spec) override;
  boost::asio::awaitable<bool> set_cookie(std::string label, base::http::Cookie cookie) override;
  boost::asio::awaitable<std::optional<std::vector<base::http::Cookie>>> cookies(
      std::string label, std::string url) override;
  std::optional<std::string> uri(std::string_view label) override { return views_.uri(label); }
  bool navigate(std::string_view label, std::string_view url) override;
  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool focus(std::string_view label) override;
  bool close(std::string_view label) override;
  boost::asio::awaitable<bool> clear_data(std::string label) override;
  boost::asio::awaitable<std::optional<std::vector<suite::windows::StoreId>>> stores() override;
  boost::asio::awaitable<bool> remove_store(suite::windows::StoreId id) override;

 private:
  shell::ProductViewHost views_;
  std::shared_ptr<Desktop> desktop_;
};

}  // namespace app
