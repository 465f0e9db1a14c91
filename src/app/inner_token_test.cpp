#include "app/inner_token.h"

#include <future>

#include <gtest/gtest.h>

#include "support/memory_secret_store.h"

namespace app {
namespace {

TEST(TrackedStore, every_answer_of_the_store_becomes_what_is_known) {
  auto fake = std::make_shared<test_support::MemorySecretStore>();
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
  fake->put("tok");
  ASSERT_TRUE(store.get());
  fake->fail_remove = true;
  EXPECT_FALSE(store.remove());
  EXPECT_TRUE(presence->present());
  fake->fail_remove = false;
  ASSERT_TRUE(store.remove());
  fake->fail_set = true;
  EXPECT_FALSE(store.set("tok"));
  EXPECT_FALSE(presence->present());
  fake->put("tok");
  fake->fail_get = true;
  EXPECT_FALSE(store.get());
  EXPECT_FALSE(presence->present());
}

TEST(TrackedStore, a_read_that_a_sign_in_overtook_does_not_undo_it) {
  auto held = std::make_shared<test_support::MemorySecretStore>();
  held->hold_reads();
  auto presence = std::make_shared<TokenPresence>(false);
  TrackedStore store(held, presence);

  // The read finds no token, then the sign-in stores one before the read's answer is in.
  auto read = std::async(std::launch::async, [&] { return store.get(); });
  held->wait_until_reading();
  ASSERT_TRUE(store.set("tok"));
  held->release_reads();
  auto answer = read.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
  EXPECT_TRUE(presence->present());
}

}  // namespace
}  // namespace app
