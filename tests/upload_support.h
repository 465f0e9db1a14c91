// Small fakes and helpers shared by the upload tests: an application handle whose launcher and
// app tokens the test scripts, and recordings written to a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/crypto/sha256.h"
#include "base/time/rfc3339.h"
#include "base/uuid/uuid.h"
#include "journal/journal.h"
#include "upload/access.h"

namespace upload_test {

namespace fs = std::filesystem;

// The application side as the worker sees it, scripted by the test.
class FakeAppHandle final : public upload::AppHandle {
 public:
  std::atomic<bool> logout = false;
  upload::LauncherIdentity identity{"sub-1", false, true};
  // Results of recording_token, one per call; the last one repeats.
  std::deque<std::expected<std::string, upload::UploadError>> tokens{std::string("app-token")};

  struct Call {
    std::string what;  // "token" or "rejected"
    bool flag;         // fresh, or revoked
    std::string organization_id;
    std::string subject;
  };

  bool logout_pending() override { return logout; }
  boost::asio::awaitable<upload::LauncherIdentity> launcher_identity(
      std::string organization_id) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(std::move(organization_id));
    co_return identity;
  }
  boost::asio::awaitable<std::expected<std::string, upload::UploadError>> recording_token(
      const upload::RecordingAccess& access, upload::Fresh fresh) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({"token", fresh == upload::Fresh::Yes, access.organization_id, access.subject});
    auto next = tokens.front();
    if (tokens.size() > 1) tokens.pop_front();
    co_return next;
  }
  boost::asio::awaitable<void> recording_rejected(const upload::RecordingAccess& access,
                                                  upload::Refusal refusal) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({"rejected", refusal == upload::Refusal::InstallationRevoked,
                      access.organization_id, access.subject});
    co_return;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::string> asked_;
};

// Bytes that stand for one segment file.
inline std::string segment_bytes(std::uint32_t index, std::size_t size, std::uint64_t seed = 1) {
  std::mt19937_64 gen(seed * 1000003 + index);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A temporary recordings root, removed at the end.
class RecordingsRoot {
 public:
  RecordingsRoot()
      : root_(fs::path(::testing::TempDir()) / ("upload_" + base::uuid::Uuid::v4().to_string()) /
              "recordings") {}
  ~RecordingsRoot() { fs::remove_all(root_.parent_path()); }
  const fs::path& path() const { return root_; }

  // A recording with `segments` segments written (60 s each unless the last is shorter),
  // under an organisation when given.
  journal::SharedJournal record(std::uint32_t segments, bool finished = true, std::size_t size = 4096,
                                std::optional<std::string> organization = std::nullopt,
                                std::optional<std::string> subject = std::nullopt,
                                std::string started = "2025-03-04T09:15:00Z") {
    auto t = base::time::parse_rfc3339(started).value();
    auto j = journal::Journal::create_for_org(root_, "Réunion", t,
                                              journal::Consent{t, "remote_informed"},
                                              std::move(organization), std::move(subject));
    EXPECT_TRUE(j.has_value());
    for (std::uint32_t i = 0; i < segments; ++i) {
      auto bytes = segment_bytes(i, size + i);
      EXPECT_TRUE(j->write_segment(i, as_bytes(bytes), base::crypto::sha256_hex(bytes), 60'000 - i));
    }
    j->record.capture_finished = finished;
    EXPECT_TRUE(j->save());
    return journal::share(std::move(*j));
  }

  std::size_t folders() const {
    if (!fs::exists(root_)) return 0;
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root_)) ++n;
    return n;
  }

 private:
  fs::path root_;
};

inline journal::RecordingJournal snapshot(const journal::SharedJournal& j) {
  auto g = j->lock();
  return g->record;
}

inline fs::path snapshot_dir(const journal::SharedJournal& j) { return j->lock()->dir; }

inline std::string id_of(const journal::SharedJournal& j) {
  return snapshot(j).client_upload_id.to_string();
}

}  // namespace upload_test
