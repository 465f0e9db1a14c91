#include "app/inner_token.h"

#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "app/testing.h"

namespace app {
namespace {

// A store whose reads stop half-way until the test lets them go on, so that a write can be
// made while a read is under way.
class HeldReads final : public auth::SecretStore {
 public:
  std::expected<std::optional<std::string>, auth::AuthError> get() override {
    std::optional<std::string> seen;
    {
      std::unique_lock lock(mutex_);
      seen = token_;
      reading_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return seen;
  }
  std::expected<void, auth::AuthError> set(std::string_view t) override {
    std::lock_guard lock(mutex_);
    token_ = std::string(t);
    return {};
  }
  std::expected<void, auth::AuthError> remove() override {
    std::lock_guard lock(mutex_);
    token_.reset();
    return {};
  }
  void wait_until_reading() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return reading_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> token_;
  bool reading_ = false;
  bool released_ = false;
};

TEST(TrackedStore, every_answer_of_the_store_becomes_what_is_known) {
  auto fake = std::make_shared<testing::FakeStore>();
  auto presence = std::make_shared<TokenPresence>(true);
  TrackedStore store(fake, presence);
  EXPECT_TRUE(presence->present());  // the guess, until the store has answered
  EXPECT_FALSE(presence->settled());

  ASSERT_TRUE(store.get());
  EXPECT_FALSE(presence->present());
  EXPECT_TRUE(presence->settled());
  ASSERT_TRUE(store.set("tok"));
  EXPECT_TRUE(presence->present());
  ASSERT_TRUE(store.remove());
  EXPECT_FALSE(presence->present());

  // A refused write leaves the item, and the knowledge, as they were; a refused read counts
  // as no token.
  fake->token = "tok";
  ASSERT_TRUE(store.get());
  fake->fail_remove = true;
  EXPECT_FALSE(store.remove());
  EXPECT_TRUE(presence->present());
  fake->fail_remove = false;
  ASSERT_TRUE(store.remove());
  fake->fail_set = true;
  EXPECT_FALSE(store.set("tok"));
  EXPECT_FALSE(presence->present());
  fake->token = "tok";
  fake->fail_get = true;
  EXPECT_FALSE(store.get());
  EXPECT_FALSE(presence->present());
}

TEST(TrackedStore, a_read_that_a_sign_in_overtook_does_not_undo_it) {
  auto held = std::make_shared<HeldReads>();
  auto presence = std::make_shared<TokenPresence>(false);
  TrackedStore store(held, presence);

  // The read finds no token, then the sign-in stores one before the read's answer is in.
  auto read = std::async(std::launch::async, [&] { return store.get(); });
  held->wait_until_reading();
  ASSERT_TRUE(store.set("tok"));
  held->release();
  auto answer = read.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
  EXPECT_TRUE(presence->present());
}

}  // namespace
}  // namespace app
