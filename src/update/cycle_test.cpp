// The update cycle on the manual clock, with a fake application and a scripted self-updater.
#include "update/cycle.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "base/rt/eventually.h"
#include "base/rt/runtime.h"

namespace update {
namespace {

using namespace std::chrono_literals;
using Kind = UpdatePhase::Kind;

// The application as the cycle sees it. `busy` stands for a recording that starts, runs or
// stops; `recording` for one that is active or stopping.
struct FakeHost final : Host {
  explicit FakeHost(base::rt::Runtime& rt, base::rt::Clock& clock) : rt(rt), clock(clock) {}

  // Follows the order `Host` demands, activity before status. Neither mutex is recursive, so `fn`
  // must not call back into members that lock one of them, such as `copy()`, `disk_version()` or
  // `is_updating()`. `busy` is a snapshot, while `updating` and `status` are references good only
  // while `fn` runs.
  void with_activity(const std::function<void(Held&)>& fn) override {
    std::lock_guard a(activity_mutex);
    std::lock_guard s(status_mutex);
    Held h{busy.load(), updating, status};
    fn(h);
  }
  void with_status(const std::function<void(UpdateStatus&)>& fn) override {
    std::lock_guard s(status_mutex);
    fn(status);
  }
  // Reads the same flag as `Held::busy`, so the fake does not tell a recording that is starting
  // from one that runs.
  bool recording_or_stopping() override { return busy.load(); }
  void emit_state() override { ++states; }
  void refresh_tray() override {}
  void show_update_window() override { ++shown; }
  std::optional<bool> any_window_visible() override { return visible.load(); }
  // Runs the job inline on the calling thread, so its effects are there when the call returns. A
  // caller that holds one of the fake's mutexes would deadlock if the job locks it too.
  bool post_to_main(std::function<void()> job) override {
    job();
    return true;
  }
  void restart() override { ++restarts; }
  void spawn(std::function<boost::asio::awaitable<void>()> task) override { rt.spawn(std::move(task)); }
  std::optional<std::string> disk_version() override {
    std::lock_guard s(status_mutex);
    return disk;
  }
  std::string running_version() override { return "1.0.11"; }
  // Defined after `FakeUpdater`, which in turn needs the complete `FakeHost`.
  std::expected<std::unique_ptr<SelfUpdater>, std::string> make_updater() override;

  // Gives a snapshot, so a test can compare several fields of one moment while runtime threads go
  // on changing the status.
  UpdateStatus copy() {
    std::lock_guard s(status_mutex);
    return status;
  }
  bool is_updating() {
    std::lock_guard a(activity_mutex);
    return updating;
  }

  base::rt::Runtime& rt;
  base::rt::Clock& clock;
  std::mutex activity_mutex;
  std::mutex status_mutex;
  // Atomic because the test thread flips it while a loop on the runtime may be reading it.
  std::atomic<bool> busy{false};
  // Guarded by `activity_mutex`, not by the status mutex; tests that set it by hand take that lock
  // as well.
  bool updating = false;
  UpdateStatus status;
  std::optional<std::string> disk;
  std::atomic<bool> visible{false};
  std::atomic<int> states{0}, shown{0}, restarts{0};

  // The release host: what a check finds, and how long it takes on the clock.
  std::optional<std::string> offered = "1.2.0";  // none: nothing newer
  // Plain fields, like `offered` above: a test sets them before it starts the check that reads
  // them.
  bool install_fails = false;
  base::rt::Clock::Duration check_takes{0};
  // `checks` counts manifest reads, not requests, so a request that was refused or joined leaves
  // it unchanged. `installs` counts attempts, failed ones included.
  std::atomic<int> checks{0}, installs{0};
};

class FakeRelease final : public Release {
 public:
  FakeRelease(FakeHost& host, std::string version) : host_(host), version_(std::move(version)) {}
  const std::string& version() const override { return version_; }
  boost::asio::awaitable<std::expected<void, std::string>> download_and_install() override {
    ++host_.installs;
    // The text is log detail; what callers of the cycle see is `UpdateFailure::UpdateFailed`.
    if (host_.install_fails) co_return std::unexpected(std::string("signature"));
    co_return std::expected<void, std::string>();
  }

 private:
  FakeHost& host_;
  std::string version_;
};

class FakeUpdater final : public SelfUpdater {
 public:
  explicit FakeUpdater(FakeHost& host) : host_(host) {}
  boost::asio::awaitable<std::expected<std::unique_ptr<Release>, std::string>> check() override {
    ++host_.checks;
    // With no delay set the sleep is skipped, so a blocking `check()` can end without anyone
    // moving the manual clock.
    if (host_.check_takes > base::rt::Clock::Duration::zero())
      co_await host_.clock.sleep(host_.check_takes);
    // A null release inside a successful result means nothing newer, which differs from an error.
    if (!host_.offered) co_return std::unique_ptr<Release>();
    co_return std::make_unique<FakeRelease>(host_, *host_.offered);
  }

 private:
  FakeHost& host_;
};

std::expected<std::unique_ptr<SelfUpdater>, std::string> FakeHost::make_updater() {
  return std::make_unique<FakeUpdater>(*this);
}

class CycleTest : public ::testing::Test {
 protected:
  // Blocks the test thread until the check ends. A check that sleeps on the manual clock has to be
  // spawned instead, since the blocked thread could not advance the time it waits for.
  std::optional<UpdateFailure> check(UpdateTrigger trigger) {
    return rt.block_on([this, trigger] { return cycle->install_update(trigger); });
  }
  // Moves time on by `step`, then waits for the woken loop to sleep again.
  void turn(base::rt::Clock::Duration step) {
    clock.advance(step);
    // Without this wait the test could read the counters while the loop is still working. A failed
    // assertion here leaves only this helper, not the calling test.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }

  // Declaration order matters: the host keeps references to the clock and the runtime, so both are
  // built before it and destroyed after the fixture's own pointers are released.
  base::rt::ManualClock clock;
  base::rt::Runtime rt{{.worker_threads = 2, .blocking_threads = 1}};
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>(rt, clock);
  std::shared_ptr<Cycle> cycle = std::make_shared<Cycle>(host, clock);
};

TEST_F(CycleTest, a_manual_check_during_a_recording_waits_for_its_end_then_installs) {
  host->busy = true;
  // Waiting is not a failure, so no code comes back. The wish is kept in `deferred`, and the
  // manifest is not even read.
  EXPECT_EQ(check(UpdateTrigger::Manual), std::nullopt);
  UpdateStatus s = host->copy();
  EXPECT_EQ(s.phase.kind, Kind::Idle);
  EXPECT_TRUE(s.manual);
  EXPECT_TRUE(s.deferred);
  EXPECT_EQ(host->checks, 0);

  cycle->retry_deferred_update();  // the recording still runs: nothing yet
  EXPECT_EQ(host->checks, 0);

  host->busy = false;  // the recording ended
  cycle->retry_deferred_update();
  // The retry runs detached on the runtime, so its result has to be polled for.
  ASSERT_TRUE(base::rt::eventually([&] { return host->copy().phase.is_ready(); }));
  s = host->copy();
  EXPECT_EQ(s.phase, UpdatePhase::ready("1.2.0"));
  EXPECT_FALSE(s.deferred);
  // Exact equality holds because the manual clock has not moved since the test began.
  EXPECT_EQ(s.ready_since, clock.now());
  EXPECT_EQ(host->installs, 1);
  EXPECT_FALSE(host->is_updating());
}

// Unlike a manual request, a periodic one still reads the manifest while busy. It leaves
// `deferred` false, so the end of the recording has nothing to retry.
TEST_F(CycleTest, a_periodic_check_during_a_recording_reads_the_manifest_but_installs_nothing) {
  host->busy = true;
  EXPECT_EQ(check(UpdateTrigger::Periodic), std::nullopt);
  UpdateStatus s = host->copy();
  EXPECT_EQ(s.phase.kind, Kind::Idle);
  EXPECT_FALSE(s.deferred);
  EXPECT_EQ(host->checks, 1);
  EXPECT_EQ(host->installs, 0);
}

TEST_F(CycleTest, a_second_check_during_one_in_flight_joins_it) {
  host->offered.reset();
  host->check_takes = 1s;
  auto first = rt.spawn([this] { return cycle->install_update(UpdateTrigger::Periodic); });
  // Once a sleeper exists, the first check is inside its manifest read and holds the single
  // permit, so the next request is sure to overlap it.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(host->copy().phase.kind, Kind::Checking);

  EXPECT_EQ(check(UpdateTrigger::Manual), std::nullopt);  // returns at once
  EXPECT_TRUE(host->copy().manual);

  clock.advance(1s);
  EXPECT_EQ(first.join_blocking(), std::nullopt);
  EXPECT_EQ(host->checks, 1);
  // The periodic check now counts as the user's: its empty result shows.
  EXPECT_EQ(host->copy().phase.kind, Kind::UpToDate);
}

TEST_F(CycleTest, failures_show_only_for_manual_checks) {
  host->install_fails = true;
  // The code is returned although the phase goes back to Idle: `finish` hides an automatic failure
  // from the status, not from the caller.
  EXPECT_EQ(check(UpdateTrigger::Periodic), UpdateFailure::UpdateFailed);  // the loop drops it
  EXPECT_EQ(host->copy().phase.kind, Kind::Idle);
  EXPECT_EQ(check(UpdateTrigger::Manual), UpdateFailure::UpdateFailed);
  EXPECT_EQ(host->copy().phase.kind, Kind::Failed);
  // The flag must be released after a failed install too, or recordings would stay blocked.
  EXPECT_FALSE(host->is_updating());
}

TEST_F(CycleTest, focus_checks_at_most_once_an_hour_and_never_first) {
  // Nothing is offered, so the phase cannot become Ready, which would stop later checks for
  // another reason.
  host->offered.reset();
  check(UpdateTrigger::Focus);
  // Without a `last_check` there is no hour to measure, so a focus check leaves the first one to
  // the loop.
  EXPECT_EQ(host->checks, 0);
  check(UpdateTrigger::Periodic);
  EXPECT_EQ(host->checks, 1);
  // The interval must be exceeded, not just reached: after exactly 3600 s the focus is ignored, at
  // 3601 s it starts a check.
  clock.advance(3600s);
  check(UpdateTrigger::Focus);
  EXPECT_EQ(host->checks, 1);
  clock.advance(1s);
  check(UpdateTrigger::Focus);
  EXPECT_EQ(host->checks, 2);
}

TEST_F(CycleTest, no_check_once_an_update_is_ready) {
  check(UpdateTrigger::Manual);
  ASSERT_TRUE(host->copy().phase.is_ready());
  int states = host->states;
  EXPECT_EQ(check(UpdateTrigger::Manual), std::nullopt);
  EXPECT_EQ(host->checks, 1);
  EXPECT_GT(host->states, states);  // a manual request still sends the state
}

// The clock stands at 0 s when the update becomes ready, and the loop looks at 60, 120, 180 and
// 240 s. One condition fails at each of the first three looks, so the restart comes at the fourth.
TEST_F(CycleTest, the_restart_waits_for_readiness_a_hidden_window_and_the_end_of_the_recording) {
  check(UpdateTrigger::Periodic);
  ASSERT_TRUE(host->copy().phase.is_ready());
  rt.spawn([c = cycle] { return c->restart_loop(); });
  // The loop must be asleep before time moves; otherwise its sleep would start late and the looks
  // would shift against the steps below.
  ASSERT_TRUE(clock.wait_for_sleepers(1));

  turn(60s);  // ready for 60 s only
  EXPECT_EQ(host->restarts, 0);
  host->visible = true;
  turn(60s);  // 120 s, but the window shows
  EXPECT_EQ(host->restarts, 0);
  host->visible = false;
  host->busy = true;
  turn(60s);  // hidden, but a recording runs
  EXPECT_EQ(host->restarts, 0);
  host->busy = false;
  turn(60s);
  EXPECT_EQ(host->restarts, 1);
  // The flag stays set after the restart is asked for, unlike after an install, where it is
  // released.
  EXPECT_TRUE(host->is_updating());  // no recording can start any more
}

TEST_F(CycleTest, restart_to_update_restarts_at_once_or_says_why_not) {
  EXPECT_EQ(cycle->restart_if_ready(Restart::Manual), UpdateFailure::NoUpdate);
  check(UpdateTrigger::Manual);
  ASSERT_TRUE(host->copy().phase.is_ready());

  host->busy = true;
  EXPECT_EQ(cycle->restart_if_ready(Restart::Manual), UpdateFailure::RecordingInProgress);
  host->busy = false;
  {
    // The lock is dropped before `restart_if_ready` runs, because the cycle reaches this flag
    // through `with_activity`, which takes the same mutex.
    std::lock_guard a(host->activity_mutex);
    host->updating = true;
  }
  EXPECT_EQ(cycle->restart_if_ready(Restart::Manual), UpdateFailure::UpdateInProgress);
  {
    std::lock_guard a(host->activity_mutex);
    host->updating = false;
  }
  // None of the three refusals may have reached the shell.
  EXPECT_EQ(host->restarts, 0);

  // A manual restart skips the 120 s wait that the loop keeps.
  EXPECT_EQ(cycle->restart_if_ready(Restart::Manual), std::nullopt);  // ready for 0 s
  EXPECT_EQ(host->restarts, 1);
}

TEST_F(CycleTest, a_bundle_installed_on_disk_is_noticed_by_the_restart_loop) {
  host->disk = "1.3.0";
  rt.spawn([c = cycle] { return c->restart_loop(); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  turn(60s);
  EXPECT_EQ(host->copy().phase, UpdatePhase::ready("1.3.0"));
  // Found at most 60 s ago, so the version is still short of the 120 s of readiness.
  EXPECT_EQ(host->restarts, 0);
}

TEST(UpdateStatus, finish_applies_an_outcome_by_the_first_matching_rule) {
  // Two distinct times let `ready_since` show whether a rule kept the old value or stamped a new
  // one.
  const Instant now = Instant{} + 5h;
  const Instant earlier = Instant{} + 1h;
  struct Case {
    const char* name;
    UpdateStatus before;
    Outcome outcome;
    UpdatePhase phase;
    bool deferred;
    std::optional<Instant> ready_since;
    std::optional<UpdateFailure> code;
  };
  auto st = [](UpdatePhase phase, bool manual, bool deferred,
               std::optional<Instant> ready_since = std::nullopt) {
    UpdateStatus s;
    s.phase = std::move(phase);
    s.manual = manual;
    s.deferred = deferred;
    s.ready_since = ready_since;
    return s;
  };
  const UpdatePhase ready = UpdatePhase::ready("1.2.0");
  const UpdatePhase checking{Kind::Checking, {}};
  const UpdatePhase downloading{Kind::Downloading, {}};
  // Each row runs on its own copy. For example, Checking with `manual` and `deferred` set and an
  // empty outcome gives Idle with `deferred` still true and no code, whereas the same start with
  // version "1.2.0" gives Ready, clears `deferred` and stamps `now`.
  const std::vector<Case> cases = {
      {"ready keeps its version on a failure and reports it", st(ready, false, false, earlier),
       Outcome::error(UpdateFailure::UpdateFailed), ready, false, earlier, UpdateFailure::UpdateFailed},
      {"ready keeps its version when the same one comes again", st(ready, false, true, earlier),
       Outcome::version("1.2.0"), ready, true, earlier, std::nullopt},
      {"ready takes a newer version", st(ready, false, false, earlier), Outcome::version("1.3.0"),
       UpdatePhase::ready("1.3.0"), false, now, std::nullopt},
      {"a manual check that gave way to a recording is deferred",
       st(downloading, true, false),
       Outcome::error(UpdateFailure::RecordingInProgress),
       {Kind::Idle, {}},
       true,
       std::nullopt,
       std::nullopt},
      {"a manual request made while busy hides an empty result",
       st(checking, true, true),
       Outcome::none(),
       {Kind::Idle, {}},
       true,
       std::nullopt,
       std::nullopt},
      {"a manual request made while busy takes a version", st(checking, true, true),
       Outcome::version("1.2.0"), ready, false, now, std::nullopt},
      {"a manual failure",
       st(downloading, true, false),
       Outcome::error(UpdateFailure::UpdateFailed),
       {Kind::Failed, {}},
       false,
       std::nullopt,
       UpdateFailure::UpdateFailed},
      {"an automatic failure",
       st(downloading, false, false),
       Outcome::error(UpdateFailure::UpdateFailed),
       {Kind::Idle, {}},
       false,
       std::nullopt,
       UpdateFailure::UpdateFailed},
      {"a manual check finds nothing",
       st(checking, true, false),
       Outcome::none(),
       {Kind::UpToDate, {}},
       false,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateStatus s = c.before;
    EXPECT_EQ(s.finish(c.outcome, now), c.code);
    EXPECT_EQ(s.phase, c.phase);
    EXPECT_EQ(s.deferred, c.deferred);
    EXPECT_EQ(s.ready_since, c.ready_since);
    // `finish` reads `manual` to choose a rule but must leave it as it was.
    EXPECT_EQ(s.manual, c.before.manual);
  }
}

TEST(UpdateStatus, detect_install_needs_a_greater_version_and_no_update_under_way) {
  const Instant now = Instant{} + 1h;
  UpdateStatus s;
  // An equal version is not newer, a pre-release ranks below its release, and unparsable text is
  // ignored.
  EXPECT_FALSE(s.detect_install("1.0.11", "1.0.11", now));
  EXPECT_FALSE(s.detect_install("1.0.11-rc.1", "1.0.11", now));
  EXPECT_FALSE(s.detect_install("garbage", "1.0.11", now));
  s.phase = {Kind::Downloading, {}};
  // 1.1.0 is greater than 1.0.11, so here the running download alone is what refuses it.
  EXPECT_FALSE(s.detect_install("1.1.0", "1.0.11", now));
  s.phase = {Kind::Failed, {}};
  s.deferred = true;
  // A failed phase does not block detection. Build metadata has no part in precedence, so 1.1.0
  // decides, yet the phase keeps the full text.
  EXPECT_TRUE(s.detect_install("1.1.0+build.7", "1.0.11", now));
  EXPECT_EQ(s.phase, UpdatePhase::ready("1.1.0+build.7"));
  EXPECT_FALSE(s.deferred);
  EXPECT_FALSE(s.detect_install("1.2.0", "1.0.11", now));  // one is ready already
}

}  // namespace
}  // namespace update
