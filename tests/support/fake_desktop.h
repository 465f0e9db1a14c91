// The desktop that the application core talks to (app::Desktop), standing in for the shell: it
// records what it was asked. Opening an address only records it; the test plays the browser,
// or hands a private opening to a real opener.
//
//   auto desktop = std::make_shared<test_support::FakeDesktop>();
//   ... the command under test runs ...
//   auto page = desktop->wait_for_open(1);        // the first address opened, once it was
//   EXPECT_EQ(desktop->event_names().back(), "lorvek://state");
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop.h"
#include "base/json/json.h"

namespace test_support {

class FakeDesktop final : public app::Desktop {
 public:
  struct Event {
    std::string name;
    base::json::Json payload;
  };
  using PrivateOpener = std::function<std::optional<std::shared_ptr<void>>(std::string_view url)>;

  void emit(std::string_view event, base::json::Json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
  }
  bool open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    if (!open_ok) return false;
    opened_.emplace_back(url);
    changed_.notify_all();
    return true;
  }
  // Recorded as open_url records it, unless the test gave a private opener.
  std::optional<std::shared_ptr<void>> open_private_url(std::string_view url) override {
    if (private_opener) return private_opener(url);
    if (!open_url(url)) return std::nullopt;
    return std::shared_ptr<void>();
  }
  bool open_sound_settings() override {
    std::lock_guard lock(mutex_);
    if (!sound_settings_exist) return false;
    ++sound_settings_opened;
    return true;
  }
  void focus_main() override { ++focused; }
  void refresh_tray() override { ++tray_refreshes; }
  void set_menu_language(std::uint8_t locale) override { menu_language = locale; }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> event_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.name);
    return names;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // The address of the n-th opening (1, 2, ...), waiting up to 10 s for it.
  std::optional<std::string> wait_for_open(std::size_t n) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return opened_.size() >= n; });
    if (opened_.size() < n) return std::nullopt;
    return opened_[n - 1];
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    opened_.clear();
  }

  // Set by the test before use.
  bool open_ok = true;
  bool sound_settings_exist = true;
  PrivateOpener private_opener;

  int sound_settings_opened = 0;
  std::atomic<int> focused{0};
  std::atomic<int> tray_refreshes{0};
  std::atomic<int> menu_language{-1};  // the last language given to the application menu

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
};

}  // namespace test_support
