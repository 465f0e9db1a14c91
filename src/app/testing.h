// The application core's test fixture: `Inner` made over a temporary user data folder with the
// shared fakes of the desktop and the secret store (tests/support).
//
//   app::testing::InnerFixture f;
//   f.store->put("tok");
//   auto inner = f.make();
//   inner->disconnect(false);
//   EXPECT_EQ(f.desktop->event_names(), std::vector<std::string>{"lorvek://state"});
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/inner.h"
#include "base/http/client.h"
#include "journal/journal.h"
#include "recorder/testing.h"
#include "support/fake_desktop.h"
#include "support/files.h"
#include "support/memory_secret_store.h"

namespace app::testing {

using test_support::read_text;

// Creates the parent folders first, because an ofstream doesn't make them. An existing file is
// replaced, and binary mode keeps the bytes as given.
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A temporary user data folder, the fakes, and `Inner` made over them.
class InnerFixture {
 public:
  InnerFixture() {
    // mkdtemp writes the unique suffix over the X characters, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/app-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    user_data = root_ / "data";
  }
  ~InnerFixture() {
    // With an error_code, remove_all reports a failed deletion without throwing, which matters in
    // a destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // A copy would share the temporary folder, and the first of the two destroyed would delete it
  // under the other.
  InnerFixture(const InnerFixture&) = delete;
  InnerFixture& operator=(const InnerFixture&) = delete;

  // Each call builds another `Inner` over the same folder, desktop and store. A second call can
  // therefore play a restart that finds the files and secrets left by the first.
  std::expected<std::shared_ptr<Inner>, std::string> try_make() {
    InnerParts parts{
        .app = nullptr,
        .desktop = desktop,
        .user_data_dir = user_data,
        .store = store,
        .make_http =
            [] { return std::expected<base::http::Client, std::string>(*base::http::Client::create()); },
        .lorvek_base = lorvek_base,
        .permissions =
            [] {
              return capture::Permissions{capture::PermissionState::Granted,
                                          capture::PermissionState::Granted};
            },
        .run_blocking = {},
    };
    return Inner::create(std::move(parts));
  }
  std::shared_ptr<Inner> make() {
    auto inner = try_make();
    // A failed expectation doesn't end the test: the caller gets null and must be ready for it.
    // The error is read only when the check fails.
    EXPECT_TRUE(inner.has_value()) << inner.error();
    return inner ? *inner : nullptr;
  }

  // These helpers only build paths under `user_data` and neither create nor check anything on
  // disk.
  std::filesystem::path data_dir() const { return user_data / "com.morvelin.lorvek"; }
  std::filesystem::path recordings() const { return data_dir() / "recordings"; }
  std::filesystem::path marker() const { return data_dir() / "pending-logout"; }
  std::filesystem::path account_file() const { return data_dir() / "account.json"; }
  const std::filesystem::path& root() const { return root_; }

  std::filesystem::path user_data;
  base::url::Url lorvek_base = *base::url::Url::parse("https://lorvek.test");
  std::shared_ptr<test_support::FakeDesktop> desktop = std::make_shared<test_support::FakeDesktop>();
  std::shared_ptr<test_support::MemorySecretStore> store =
      std::make_shared<test_support::MemorySecretStore>();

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
  // The id is copied out before the next statement moves the journal away.
  const base::uuid::Uuid id = created->record.client_upload_id;
  auto shared = journal::share(std::move(*created));
  // The scripts and the observer are made inline and not handed back, so this helper suits tests
  // that just need a recording in progress, not ones that steer the capture or encoder.
  auto handle = recorder::start(std::make_unique<recorder::testing::FakeCapture>(
                                    std::make_shared<recorder::testing::CaptureScript>()),
                                std::make_unique<recorder::testing::FakeEncoder>(
                                    std::make_shared<recorder::testing::EncoderScript>()),
                                shared, std::make_shared<recorder::testing::FakeObserver>());
  EXPECT_TRUE(handle.has_value());
  // The slot is filled last, once the recorder has given its handle, because ActiveRecording takes
  // ownership of that handle. The id stored beside it is also returned, so a test can match the
  // active recording to its journal.
  auto slot = inner.active.lock();
  slot->emplace(ActiveRecording{std::move(*handle), id});
  return id;
}

}  // namespace app::testing
