// The application as the launcher's tests give it: product web views as a list of labels, a
// data folder of the test's choosing, a browser opener, and a record of what the launcher
// asked of the recorder and the storage account, with the answers that the test chooses.
//
//   suite::testing::FakeApp app;
//   app.folder = temp_dir;  app.setup = portal_setup;  app.opener = browser.opener();
//   auto view = rt.block_on(suite::launcher::run(app, "login", std::nullopt));
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "suite/app.h"
#include "suite/launcher.h"
#include "suite/product_views.h"

namespace suite::testing {

class FakeApp final : public App {
 public:
  struct Published {
    std::optional<RecorderIdentity> identity;
    bool wake = false;
  };
  struct OpenCall {
    std::string product;
    std::string action;
    std::optional<std::string> address;
  };

  std::shared_ptr<SharedLauncher> shared = launcher::setup();
  portal::PortalSetup setup;
  std::shared_ptr<auth::SecretStore> store;
  base::rt::Clock* clock_used = &base::rt::system_clock();
  auth::OpenUrl opener;
  std::optional<std::filesystem::path> folder;

  // The shell's web views and what the launcher did with them.
  std::vector<std::string> views{"main"};
  Code purge_code;
  int purges = 0;
  // Opening a product; by default its view appears and the opening succeeds.
  std::function<Code(Launcher&, const registry::Product&, std::string_view)> on_open;
  std::vector<OpenCall> opened;
  // When set, products open for real on these views (the launcher's own opening), and the web
  // views and the purge are theirs.
  std::function<ProductViews()> product_views;

  // The recorder and the storage account.
  bool recording = false;            // disconnect without force: "recording_in_progress"
  Code disconnect_code;              // the code of a disconnect that runs
  std::vector<bool> disconnects;     // force of each call
  std::vector<Published> published;  // each set_portal
  std::atomic<bool> logout_pending{false};
  Code unlink_code;
  int unlinks = 0;
  std::vector<std::pair<std::string, base::json::Json>> events;

  std::shared_ptr<SharedLauncher> launcher() override { return shared; }
  portal::PortalSetup portal_setup() override { return setup; }
  std::shared_ptr<auth::SecretStore> refresh_store() override { return store; }
  base::rt::Clock& clock() override { return *clock_used; }
  std::optional<auth::Opened> open_private_url(const std::string& url) override {
    if (!opener) return std::nullopt;
    return opener(url);
  }

  std::optional<std::filesystem::path> data_dir() override { return folder; }
  boost::asio::awaitable<std::vector<std::string>> web_views() override {
    if (product_views) co_return product_views().shell.labels();
    std::lock_guard lock(mutex_);
    co_return views;
  }
  boost::asio::awaitable<Code> purge() override {
    if (product_views) {
      ++purges;
      auto done = co_await product_views().windows.purge();
      co_return done ? Code{} : Code(std::string(done.error()));
    }
    std::lock_guard lock(mutex_);
    ++purges;
    if (!purge_code) std::erase_if(views, [](const std::string& v) { return v.starts_with("app-"); });
    co_return purge_code;
  }
  boost::asio::awaitable<Code> open(Launcher& launcher, const registry::Product& product,
                                    std::string_view action,
                                    std::optional<base::url::Url> address) override {
    opened.push_back({std::string(product.id), std::string(action),
                      address ? std::optional<std::string>(address->href()) : std::nullopt});
    if (on_open) co_return on_open(launcher, product, action);
    if (product_views)
      co_return co_await launcher.open(*this, product_views(), product, action, std::move(address));
    std::lock_guard lock(mutex_);
    std::string label = "app-" + std::string(product.id);
    if (std::find(views.begin(), views.end(), label) == views.end()) views.push_back(label);
    co_return std::nullopt;
  }
  void emit_to_main(std::string_view event, base::json::Json payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(event), std::move(payload));
  }

  Code disconnect_recorder(Force force) override {
    disconnects.push_back(force == Force::Yes);
    if (recording && force == Force::No) return std::string(codes::RecordingInProgress);
    return disconnect_code;
  }
  void set_portal(std::optional<RecorderIdentity> identity, WakeUploads wake) override {
    std::lock_guard lock(mutex_);
    published.push_back({std::move(identity), wake == WakeUploads::Yes});
  }
  bool recorder_logout_pending() override { return logout_pending; }
  boost::asio::awaitable<Code> unlink_storage() override {
    ++unlinks;
    co_return unlink_code;
  }

 private:
  std::mutex mutex_;
};

}  // namespace suite::testing
