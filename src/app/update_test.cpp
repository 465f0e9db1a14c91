// The update cycle over the real shared state: what counts as busy, what the state document
// shows, and the default build, which holds no key and so refuses every release.
#include "app/update.h"

#include <gtest/gtest.h>

#include "app/inner.h"
#include "app/testing.h"
#include "base/rt/clock.h"
#include "base/rt/runtime.h"
#include "base/time/rfc3339.h"
#include "config/config.h"

namespace app {
namespace {

TEST(UpdateWiring, a_check_during_a_recording_waits_and_a_build_without_key_refuses_the_release) {
  ASSERT_TRUE(config::updater().pubkey.empty()) << "test builds hold no updater key";
  testing::InnerFixture f;
  f.store->put("tok");
  auto inner = f.make();
  base::rt::ManualClock clock;
  base::rt::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
  // With a null shell the host drops spawned tasks and reports no visible window, so the test
  // drives the cycle itself through block_on.
  auto cycle =
      std::make_shared<update::Cycle>(make_update_host(inner, nullptr, platform_update_parts()), clock);

  testing::start_fake_recording(*inner, "Point", base::time::now_utc());
  // Waiting for a recording is not a failure: the call returns no error, the phase stays Idle, and
  // the request is remembered as manual and deferred.
  EXPECT_EQ(rt.block_on([&] { return cycle->install_update(update::UpdateTrigger::Manual); }),
            std::nullopt);
  StateView view = inner->state_view();
  EXPECT_EQ(view.update_phase.kind, UpdatePhase::Kind::Idle);
  EXPECT_TRUE(view.update_manual);
  EXPECT_TRUE(view.update_deferred);
  EXPECT_EQ(f.desktop->event_names().back(), "lorvek://state");
  // The recording is reported before the lack of a ready update; the last line of the test makes
  // the same call without a recording and gets NoUpdate.
  EXPECT_EQ(cycle->restart_if_ready(update::Restart::Manual),
            update::UpdateFailure::RecordingInProgress);

  auto active = inner->take_active();  // the recording ends
  ASSERT_TRUE(active.has_value());
  (void)std::move(active->handle).stop();
  // Nothing is busy now, so the retry really runs and fails.
  EXPECT_EQ(rt.block_on([&] { return cycle->install_update(update::UpdateTrigger::Retry); }),
            update::UpdateFailure::UpdateFailed);
  view = inner->state_view();
  EXPECT_EQ(view.update_phase.kind, UpdatePhase::Kind::Failed);
  // The failed attempt has to clear both the deferral and the `updating` flag.
  EXPECT_FALSE(view.update_deferred);
  EXPECT_FALSE(inner->activity.lock()->updating);
  EXPECT_EQ(cycle->restart_if_ready(update::Restart::Manual), update::UpdateFailure::NoUpdate);
}

}  // namespace
}  // namespace app
