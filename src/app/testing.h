// Fakes for the application core's tests: a desktop that records what it was asked, a secret
// store whose failures the test chooses, and a fixture that makes `Inner` over a temporary
// user data folder with them.
//
//   app::testing::InnerFixture f;
//   f.store->token = "tok";
//   auto inner = f.make();
//   inner->disconnect(false);
//   EXPECT_EQ(f.desktop->event_names(), std::vector<std::string>{"lorvek://state"});
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/inner.h"
#include "base/http/client.h"
#include "journal/journal.h"
#include "recorder/testing.h"

namespace app::testing {

class FakeDesktop final : public Desktop {
 public:
  struct Event {
    std::string name;
    base::json::Json payload;
  };

  void emit(std::string_view event, base::json::Json payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
  }
  bool open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    if (!open_ok) return false;
    opened_.emplace_back(url);
    return true;
  }
  // Records the address as open_url does; the test plays the browser.
  std::optional<std::shared_ptr<void>> open_private_url(std::string_view url) override {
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
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
    opened_.clear();
  }

  // Set by the test before use.
  bool open_ok = true;
  bool sound_settings_exist = true;

  int sound_settings_opened = 0;
  std::atomic<int> focused{0};
  std::atomic<int> tray_refreshes{0};

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<std::string> opened_;
};

// The recorder's token in memory; each operation fails with Keychain when told to.
class FakeStore final : public auth::SecretStore {
 public:
  std::expected<std::optional<std::string>, auth::AuthError> get() override {
    std::lock_guard lock(mutex);
    if (fail_get) return std::unexpected(auth::AuthError::Keychain);
    return token;
  }
  std::expected<void, auth::AuthError> set(std::string_view value) override {
    std::lock_guard lock(mutex);
    if (fail_set) return std::unexpected(auth::AuthError::Keychain);
    token = std::string(value);
    return {};
  }
  std::expected<void, auth::AuthError> remove() override {
    std::lock_guard lock(mutex);
    if (fail_remove) return std::unexpected(auth::AuthError::Keychain);
    token.reset();
    return {};
  }

  std::mutex mutex;
  std::optional<std::string> token;
  bool fail_get = false;
  bool fail_set = false;
  bool fail_remove = false;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A temporary user data folder, the fakes, and `Inner` made over them.
class InnerFixture {
 public:
  InnerFixture() {
    char pattern[] = "/tmp/app-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    user_data = root_ / "data";
  }
  ~InnerFixture() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  InnerFixture(const InnerFixture&) = delete;
  InnerFixture& operator=(const InnerFixture&) = delete;

  std::expected<std::shared_ptr<Inner>, std::string> try_make() {
    InnerParts parts{
        .app = nullptr,
        .desktop = desktop,
        .user_data_dir = user_data,
        .store = store,
        .make_http = [] { return std::expected<base::http::Client, std::string>(*base::http::Client::create()); },
        .lorvek_base = lorvek_base,
        .permissions = [] { return capture::Permissions{capture::PermissionState::Granted,
                                                        capture::PermissionState::Granted}; },
    };
    return Inner::create(std::move(parts));
  }
  std::shared_ptr<Inner> make() {
    auto inner = try_make();
    EXPECT_TRUE(inner.has_value()) << inner.error();
    return inner ? *inner : nullptr;
  }

  std::filesystem::path data_dir() const { return user_data / "com.morvelin.lorvek"; }
  std::filesystem::path recordings() const { return data_dir() / "recordings"; }
  std::filesystem::path marker() const { return data_dir() / "pending-logout"; }
  std::filesystem::path account_file() const { return data_dir() / "account.json"; }
  const std::filesystem::path& root() const { return root_; }

  std::filesystem::path user_data;
  base::url::Url lorvek_base = *base::url::Url::parse("https://lorvek.test");
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();

 private:
  std::filesystem::path root_;
};

// A recording running on the real recorder thread with a fake capture and encoder, put into
// `Inner::active` as a start would. The handle stops it when dropped.
inline base::uuid::Uuid start_fake_recording(Inner& inner, std::string title,
                                             base::time::UtcTime started_at) {
  auto created = journal::Journal::create_for_org(inner.recordings, std::move(title), started_at,
                                                  {started_at, "remote_informed"}, {}, {});
  EXPECT_TRUE(created.has_value());
  const base::uuid::Uuid id = created->record.client_upload_id;
  auto shared = journal::share(std::move(*created));
  auto handle = recorder::start(
      std::make_unique<recorder::testing::FakeCapture>(std::make_shared<recorder::testing::CaptureScript>()),
      std::make_unique<recorder::testing::FakeEncoder>(std::make_shared<recorder::testing::EncoderScript>()),
      shared, std::make_shared<recorder::testing::FakeObserver>());
  EXPECT_TRUE(handle.has_value());
  auto slot = inner.active.lock();
  slot->emplace(ActiveRecording{std::move(*handle), id});
  return id;
}

}  // namespace app::testing
