// The upload worker's passes and loop against the fake Lorvek web application, on a manual
// clock.
#include <gtest/gtest.h>

#include "base/log/capture.h"
#include "base/rt/runtime.h"
#include "support/fake_lorvek.h"
#include "support/memory_secret_store.h"
#include "upload/worker.h"
#include "upload_support.h"

namespace upload_test {
namespace {

using namespace std::chrono_literals;
using base::uuid::Uuid;
using test_support::FakeLorvek;
using test_support::Reply;
using upload::QueueEvent;
using upload::UploadState;
using upload::WaitReason;
using Duration = base::rt::Clock::Duration;

constexpr const char* kCreate = "/api/mobile/v1/recordings/uploads";
constexpr const char* kFinalize = "/api/mobile/v1/recordings/uploads/*/finalize";

// Members are built in the order they are declared, and later ones use earlier ones: the queue
// needs the fake server's address and the store, the worker needs the clock and the client
// options. Keep that order when adding a member. Each test gets a fresh set, so levels, waits and
// events never carry over from one test to another.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { clock_.set_auto_advance(true, 1ms); }

  // Runs one pass to its end on the runtime and returns the delay the worker asks for before the
  // next one. A pass that returns an error fails the test and yields a zero delay, so a test that
  // expects an error must call the worker itself.
  Duration pass() {
    auto r = rt_.block_on([&] { return worker_.pass(queue_, sink_); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : Duration{};
  }

  // Hands the same journal back, so a recording can be created, queued and kept in one statement.
  // Anything the worker must find in the record, such as an upload id, is set before this call.
  journal::SharedJournal track(journal::SharedJournal j) {
    queue_.track(j);
    return j;
  }

  // This id is the key for the queue's views and active and failed tables, and for the worker's
  // waits, resend counts and last results.
  Uuid uuid(const journal::SharedJournal& j) { return snapshot(j).client_upload_id; }

  // Searches the queue's current views on each call, so it shows the state after the latest pass.
  // A recording without a view fails the test and gives an empty view instead of stopping it.
  upload::UploadView view(const journal::SharedJournal& j) {
    for (const auto& v : queue_.views())
      if (v.client_upload_id == uuid(j)) return v;
    ADD_FAILURE() << "no view";
    return {};
  }

  // Copies under the same mutex the sink takes, as the sink is called from the pass and that may
  // run on a runtime thread.
  std::vector<QueueEvent> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(events_mutex_);
    events_.clear();
  }

  base::rt::Runtime rt_{{.worker_threads = 2}};
  base::rt::ManualClock clock_;
  // The tokens the fake server accepts. The store below starts with the first one; the second is
  // the one seen on requests for an organization's recordings. Any other token, such as
  // "revoked-token", is refused.
  FakeLorvek lorvek_{{"api-token", "app-token"}};
  std::shared_ptr<test_support::MemorySecretStore> store_ =
      std::make_shared<test_support::MemorySecretStore>("api-token");
  upload::UploadQueue queue_{lorvek_.base(), store_};
  upload::UploadWorker worker_{upload::worker_policy(clock_), lorvek_.client_options()};
  std::mutex events_mutex_;
  std::vector<QueueEvent> events_;
  upload::QueueEventSink sink_ = [this](QueueEvent e) {
    std::lock_guard lock(events_mutex_);
    events_.push_back(e);
  };
  RecordingsRoot root_;
};

TEST_F(WorkerTest, an_empty_queue_only_sends_the_views) {
  // With nothing to upload the worker asks for the idle delay of an hour.
  EXPECT_EQ(pass(), Duration(3600s));
  EXPECT_EQ(events(), std::vector{QueueEvent::Uploads});
  EXPECT_EQ(lorvek_.server().request_count(), 0u);
}

TEST_F(WorkerTest, finalises_a_recording_and_publishes_it_done) {
  auto j = track(root_.record(2));
  EXPECT_EQ(pass(), Duration(3600s));
  const auto v = view(j);
  EXPECT_EQ(v.state, UploadState::Done);
  EXPECT_EQ(v.code, std::nullopt);
  const auto up = lorvek_.upload(id_of(j)).value();
  EXPECT_EQ(v.web_url, lorvek_.base().href() + "meetings/" + up.recording_id);
  EXPECT_FALSE(queue_.is_active(uuid(j)));
  // One event for the recording's change to Done and one that closes the pass.
  EXPECT_EQ(events(), (std::vector{QueueEvent::Uploads, QueueEvent::Uploads}));
  // A finished recording leaves nothing behind in the worker's own tables.
  EXPECT_TRUE(worker_.last_ok().empty() && worker_.waits().empty());
}

// The first pass leaves the unfinished recording in Sending and notes that its last exchange went
// well. The second pass relies on that note and sends the new segment directly.
TEST_F(WorkerTest, a_running_capture_is_not_asked_for_its_status_again) {
  auto j = track(root_.record(1, /*finished=*/false));
  pass();
  EXPECT_EQ(view(j).state, UploadState::Sending);
  EXPECT_TRUE(worker_.last_ok().at(uuid(j)));
  {
    // Segment 0 came with the recording, so the new one has index 1. The block ends the lock
    // before the next pass.
    auto g = j->lock();
    auto bytes = segment_bytes(1, 10);
    ASSERT_TRUE(g->write_segment(1, as_bytes(bytes), base::crypto::sha256_hex(bytes), 10));
  }
  lorvek_.server().clear_log();
  pass();
  // A single PUT proves that neither a status request nor a finalisation was sent. The count of 2
  // acknowledged segments is segment 0 from the first pass plus segment 1 from this one.
  ASSERT_EQ(lorvek_.server().request_count(), 1u);
  EXPECT_EQ(lorvek_.server().requests()[0].method, "PUT");
  EXPECT_EQ(view(j).acked, 2u);
}

TEST_F(WorkerTest, the_same_missing_list_twice_blocks_the_recording) {
  lorvek_.server().route("POST", kFinalize,
                         Reply::json(409, R"({"error":"missing_segments","missing":[0]})"));
  auto j = track(root_.record(1));
  EXPECT_EQ(pass(), Duration(4s));
  EXPECT_EQ(view(j).state, UploadState::Sending);
  EXPECT_EQ(pass(), Duration(4s));  // still waiting: skipped, its view unchanged
  // Only now is the wait over, so the next pass finalises again and gets the list [0] a second
  // time. That is round 2, which blocks the recording and replaces the 4 s wait with 900 s.
  clock_.advance(4s);
  // Capturing starts here so that the warning can only come from the blocking pass.
  base::log::LogCapture logs;
  EXPECT_EQ(pass(), Duration(900s));
  EXPECT_EQ(view(j).state, UploadState::Blocked);
  EXPECT_EQ(view(j).code, "missing_segments");
  EXPECT_EQ(worker_.waits().at(uuid(j)).reason, WaitReason::Blocked);
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "lorvek_desktop_lib::upload::queue",
                            "finalisation : segments réclamés à nouveau (2 tours), envoi suspendu"));
}

TEST_F(WorkerTest, changing_missing_lists_wait_longer_each_round_then_block) {
  int round = 0;
  lorvek_.server().route("POST", kFinalize, [&](const test_support::ServerRequest&) {
    // The lists alternate between [0] and [1], so no list equals the one before it and the rule
    // for a repeated list never applies. Only the number of rounds can block here.
    return Reply::json(409,
                       fmt::format(R"({{"error":"missing_segments","missing":[{}]}})", round++ % 2));
  });
  auto j = track(root_.record(2));
  // The wait doubles with each round: 4 s after the first, 64 s after the fifth. The sixth refusal
  // blocks instead of waiting 128 s.
  for (auto want : {4s, 8s, 16s, 32s, 64s}) {
    EXPECT_EQ(pass(), Duration(want));
    EXPECT_EQ(view(j).state, UploadState::Sending);
    clock_.advance(want);
  }
  EXPECT_EQ(pass(), Duration(900s));
  EXPECT_EQ(view(j).state, UploadState::Blocked);
  EXPECT_EQ(worker_.resend().at(uuid(j)).rounds, 6u);
}

TEST_F(WorkerTest, back_off_rises_with_each_failing_pass_and_falls_after_a_clean_one) {
  lorvek_.server().route("POST", kCreate, Reply::json(503, ""));
  auto a = track(root_.record(1, true, 100, std::nullopt, std::nullopt, "2025-03-04T09:00:00Z"));
  // The delay is 20 s at level 1 and doubles with each level: 40 s at level 2, 80 s at level 3.
  EXPECT_EQ(pass(), Duration(20s));
  EXPECT_EQ(view(a).state, UploadState::Retrying);
  EXPECT_EQ(view(a).code, "app_unavailable");
  EXPECT_EQ(worker_.level(), 1u);
  // Another recording failing while the first still waits: the level goes on rising.
  auto b = track(root_.record(1, true, 100, std::nullopt, std::nullopt, "2025-03-04T10:00:00Z"));
  // The pass returns the nearest deadline, here what is left of the first recording's 20 s,
  // although the second one has just been given 40 s.
  EXPECT_LE(pass(), Duration(20s));  // the first one's wait comes first
  EXPECT_EQ(worker_.level(), 2u);
  EXPECT_EQ(worker_.waits().at(uuid(b)).deadline - clock_.now(), Duration(40s));
  clock_.advance(40s);
  // Both waits are over by now and both recordings fail again, yet the level rises by one only,
  // from 2 to 3: it counts failing passes, not failing recordings.
  EXPECT_EQ(pass(), Duration(80s));
  EXPECT_EQ(worker_.level(), 3u);

  lorvek_.clear_overrides();
  clock_.advance(80s);
  EXPECT_EQ(pass(), Duration(3600s));
  EXPECT_EQ(view(a).state, UploadState::Done) << view(a).code.value_or("");
  EXPECT_EQ(view(b).state, UploadState::Done) << view(b).code.value_or("");
  // One clean pass takes the level from 3 straight to 0, so the next failure below starts again at
  // 20 s.
  EXPECT_EQ(worker_.level(), 0u);

  lorvek_.server().route("POST", kCreate, Reply::json(503, ""));
  auto c = track(root_.record(1));
  EXPECT_EQ(pass(), Duration(20s));
  EXPECT_EQ(view(c).state, UploadState::Retrying);
}

TEST_F(WorkerTest, blocks_by_reason_and_the_flags_clear_the_waits) {
  const char* status = "/api/mobile/v1/recordings/uploads/*";
  lorvek_.server().route("GET", status, Reply::json(403, R"({"error":"quota_reached"})"));
  auto quota = root_.record(1, true, 100, std::nullopt, std::nullopt, "2025-03-04T09:00:00Z");
  {
    auto g = quota->lock();
    // With an upload id already in its record, the recording starts with a status request instead
    // of a creation, and so meets the 403 set above.
    g->record.upload_id = Uuid::v4().to_string();
  }
  track(quota);
  auto org =
      track(root_.record(1, true, 100, "org-1", "sub-1", "2025-03-04T10:00:00Z"));  // no application yet
  EXPECT_EQ(pass(), Duration(900s));
  EXPECT_EQ(view(quota).state, UploadState::Blocked);
  EXPECT_EQ(view(quota).code, "quota_reached");
  EXPECT_EQ(view(org).state, UploadState::Blocked);
  EXPECT_EQ(view(org).code, "portal_unavailable");
  EXPECT_EQ(worker_.waits().at(uuid(quota)).reason, WaitReason::Blocked);
  EXPECT_EQ(worker_.waits().at(uuid(org)).reason, WaitReason::Auth);
  // The one request is the status request of the first recording. The organization's recording was
  // blocked before anything was sent for it.
  EXPECT_EQ(lorvek_.server().request_count(), 1u);

  // The identity changed: only the wait for credentials goes.
  queue_.set_app(std::make_shared<FakeAppHandle>());
  // The pass consumes this flag and drops the waits with reason Auth. The quota wait has reason
  // Blocked and stays, which the unchanged count of status requests shows.
  queue_.account_changed = true;
  pass();
  EXPECT_FALSE(queue_.account_changed);
  EXPECT_EQ(view(org).state, UploadState::Done);
  EXPECT_EQ(lorvek_.upload(id_of(org))->finalized, 1);
  EXPECT_EQ(view(quota).state, UploadState::Blocked);
  EXPECT_EQ(lorvek_.server().requests("GET", status).size(), 1u);

  // retry_uploads: every wait goes.
  queue_.retry_requested = true;
  pass();
  EXPECT_FALSE(queue_.retry_requested);
  // The clock was not moved by 900 s, so the second status request can only come from the flag.
  EXPECT_EQ(lorvek_.server().requests("GET", status).size(), 2u);
}

// The recordings in the table belong to "org-1" and "sub-1", so the application behind the queue
// must supply their credential. Each row gives that application another state and names the code
// and the kind of wait that follow.
TEST_F(WorkerTest, the_credential_follows_the_recording_and_the_launcher) {
  struct Row {
    const char* name;
    bool logout_pending;
    const char* profile_subject;  // null: no profile
    bool shell_update_required;
    bool may_record;
    const char* code;  // null: uploaded
    WaitReason reason;
  };
  // The first row is the case that uploads, and its reason is not checked. Only the shell update
  // gives a Blocked wait, which a change of account does not clear; the others wait as Auth.
  const Row rows[] = {
      {"uploads", false, "sub-1", false, true, nullptr, WaitReason::Auth},
      {"logout pending", true, "sub-1", false, true, "portal_unavailable", WaitReason::Auth},
      {"other account", false, "sub-2", false, true, "account_mismatch", WaitReason::Auth},
      {"shell update", false, "sub-1", true, true, "shell_update_required", WaitReason::Blocked},
      {"not allowed", false, "sub-1", false, false, "portal_unavailable", WaitReason::Auth},
      {"no profile", false, nullptr, false, false, "portal_unavailable", WaitReason::Auth},
  };
  for (const Row& row : rows) {
    auto app = std::make_shared<FakeAppHandle>();
    app->logout = row.logout_pending;
    app->identity.profile_subject = row.profile_subject ? std::optional<std::string>(row.profile_subject)
                                                        : std::nullopt;
    app->identity.shell_update_required = row.shell_update_required;
    app->identity.may_record = row.may_record;
    queue_.set_app(app);
    auto j = track(root_.record(1, true, 100, "org-1", "sub-1"));
    pass();
    if (row.code == nullptr) {
      EXPECT_EQ(view(j).state, UploadState::Done) << row.name;
      const auto calls = app->calls();
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls[0].organization_id, "org-1");
      EXPECT_EQ(calls[0].subject, "sub-1");
      // The store still holds "api-token", so this shows that the token came from the application.
      EXPECT_EQ(lorvek_.server().requests().back().header("Authorization"), "Bearer app-token");
      continue;
    }
    EXPECT_EQ(view(j).state, UploadState::Blocked) << row.name;
    EXPECT_EQ(view(j).code, std::optional<std::string>(row.code)) << row.name;
    EXPECT_EQ(worker_.waits().at(uuid(j)).reason, row.reason) << row.name;
    // The refusal is decided from the application's state alone, before a token is asked for.
    EXPECT_TRUE(app->calls().empty()) << row.name;
    // The queue and the worker each keep their own entry for the recording. Both must go, or the
    // blocked recording would be carried into the next row's pass.
    queue_.remove_active(uuid(j));
    worker_.forget(uuid(j));
  }
  // A pending sign-out does not hold back the recorder's own recordings.
  auto app = std::make_shared<FakeAppHandle>();
  app->logout = true;
  queue_.set_app(app);
  auto own = track(root_.record(1));
  pass();
  EXPECT_EQ(view(own).state, UploadState::Done);
}

TEST_F(WorkerTest, a_refused_token_is_deleted_and_the_state_sent) {
  store_->set("revoked-token");
  auto j = track(root_.record(1));
  pass();
  EXPECT_EQ(store_->secret(), std::nullopt);
  // State comes first, for the deleted token, then the recording's change, then the event that
  // closes the pass.
  EXPECT_EQ(events(), (std::vector{QueueEvent::State, QueueEvent::Uploads, QueueEvent::Uploads}));
  EXPECT_EQ(view(j).state, UploadState::AuthRequired);
  EXPECT_EQ(view(j).code, "unauthorized");

  clear_events();
  lorvek_.server().clear_log();
  // Without a token nothing is sent, so there is no refusal to report: the state stays
  // AuthRequired while the code goes from "unauthorized" to none.
  pass();
  EXPECT_EQ(view(j).state, UploadState::AuthRequired);
  EXPECT_EQ(view(j).code, std::nullopt);
  EXPECT_EQ(events(), std::vector{QueueEvent::Uploads});  // no event for the recording itself
  EXPECT_EQ(lorvek_.server().request_count(), 0u);

  store_->fail_all = true;  // a store that fails counts as no token
  pass();
  EXPECT_EQ(view(j).state, UploadState::AuthRequired);
}

TEST_F(WorkerTest, a_token_replaced_while_its_refused_request_was_under_way_survives) {
  // The user signs in again while the request with the old token is on its way; the refusal
  // of the old token must not sign out the new one.
  store_->set("revoked-token");
  // The handler stores the new token before it answers 401, so when the refusal arrives the store
  // no longer holds the token that was refused.
  lorvek_.server().route("POST", kCreate, [this](const test_support::ServerRequest&) {
    store_->set("fresh-token");
    return Reply::json(401, R"({"error":"unauthorized"})");
  });
  auto j = track(root_.record(1));
  pass();
  EXPECT_EQ(store_->secret(), "fresh-token");
  // Checked besides the secret itself, to show that no removal took place at all.
  EXPECT_EQ(store_->removals.load(), 0);
  EXPECT_EQ(view(j).state, UploadState::AuthRequired);
  EXPECT_EQ(view(j).code, "unauthorized");

  // The next pass sends the new token.
  lorvek_.clear_overrides();
  lorvek_.set_tokens({"fresh-token"});
  // No flag is set and the clock is not moved by hand: AuthRequired does not hold the recording
  // back once a valid token is in the store.
  pass();
  EXPECT_EQ(lorvek_.server().requests().back().header("Authorization"), "Bearer fresh-token");
  EXPECT_EQ(view(j).state, UploadState::Done);
}

// A terminal error moves the recording from the active table to the failed one, and later passes
// leave it alone.
TEST_F(WorkerTest, a_terminal_error_ends_the_upload_in_the_failed_table) {
  auto j = root_.record(1);
  {
    auto g = j->lock();
    g->record.upload_id = Uuid::v4().to_string();  // unknown to the server: 404 at the status
  }
  track(j);
  pass();
  EXPECT_EQ(view(j).state, UploadState::Failed);
  EXPECT_EQ(view(j).code, "upload_not_found");
  EXPECT_TRUE(queue_.is_failed(uuid(j)));
  EXPECT_FALSE(queue_.is_active(uuid(j)));
  // Loading the journal again from its directory proves that the outcome was written to disk and
  // not just kept in memory.
  EXPECT_EQ(journal::Journal::load(snapshot_dir(j))->record.outcome,
            journal::Outcome::failed("upload_not_found"));
  lorvek_.server().clear_log();
  pass();
  EXPECT_EQ(lorvek_.server().request_count(), 0u);
}

TEST_F(WorkerTest, a_client_that_cannot_be_built_stops_the_pass) {
  auto options = lorvek_.client_options();
  // The extra certificate cannot be parsed, so building the client fails before any request. This
  // is a local error, which ends the whole pass instead of marking one recording.
  options.extra_ca_pem = "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n";
  upload::UploadWorker broken(upload::worker_policy(clock_), options);
  auto a = track(root_.record(1, true, 100, std::nullopt, std::nullopt, "2025-03-04T09:00:00Z"));
  auto b = track(root_.record(1, true, 100, std::nullopt, std::nullopt, "2025-03-04T10:00:00Z"));
  auto r = rt_.block_on([&] { return broken.pass(queue_, sink_); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<upload::UploadError::Local>()) << r.error().text();
  EXPECT_EQ(store_->reads.load(), 1);  // b was not visited
  // A pass that stops early does not even send its closing event, and it changes neither the views
  // nor the back-off level.
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(view(a).state, UploadState::Sending);
  EXPECT_EQ(view(b).state, UploadState::Sending);
  EXPECT_EQ(broken.level(), 0u);
}

// Runs the real loop in a background task. The clock stands still unless the test moves it, so a
// pass can only come from a wake-up or from an advance that reaches the delay.
TEST(WorkerLoop, waits_for_a_wake_up_or_the_delay) {
  base::rt::Runtime rt({.worker_threads = 2});
  base::rt::ManualClock clock;  // moved by hand only
  FakeLorvek lorvek;
  auto store = std::make_shared<test_support::MemorySecretStore>("api-token");
  upload::UploadQueue queue(lorvek.base(), store);
  auto options = lorvek.client_options();
  // This does no harm while the queue is empty, since the first three passes complete without a
  // client. It matters once a recording is tracked further down.
  options.extra_ca_pem = "garbage";
  upload::UploadWorker worker(upload::worker_policy(clock), options);
  // Atomic because the loop counts on a runtime thread while the test reads it from its own.
  std::atomic<int> passes = 0;
  auto task = rt.spawn([&]() -> boost::asio::awaitable<void> {
    co_await queue.run(worker, [&](QueueEvent e) {
      if (e == QueueEvent::Uploads) ++passes;  // one at the end of every complete pass
    });
  });
  // Until the loop sleeps again after `want` complete passes.
  auto passes_reach = [&](int want) {
    // Polls in real time for at most 30 s, 3000 turns of 10 ms, so a loop that hangs fails the
    // test instead of blocking it.
    for (int i = 0; i < 3000 && passes < want; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(passes, want);
    // The loop must be asleep before the clock is moved. An advance made earlier would be over
    // before the sleep begins, and the new deadline would be counted from the later time.
    EXPECT_TRUE(clock.wait_for_sleepers(1));
  };
  // That no pass happens cannot be waited for, so this leaves 50 ms of real time in which an
  // unwanted one would show.
  auto quiet = [] { std::this_thread::sleep_for(50ms); };
  passes_reach(1);
  queue.notify.notify_one();  // a wake-up starts a pass at once
  passes_reach(2);
  // One second short of the idle delay of 3600 s; the single second added below completes it.
  clock.advance(3599s);
  quiet();
  EXPECT_EQ(passes, 2);
  clock.advance(1s);
  passes_reach(3);

  // A client that cannot be built: the pass stops and the next one comes after 60 s.
  RecordingsRoot root;
  queue.track(root.record(1));
  queue.notify.notify_one();
  // A stopped pass sends no Uploads event, so from here on the reads of the token store show that
  // a pass has run.
  for (int i = 0; i < 3000 && store->reads.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(store->reads.load(), 1);
  quiet();
  // The token is read before the pass fails, so the read alone does not mean that the loop is
  // asleep again.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(59s);
  quiet();
  EXPECT_EQ(store->reads.load(), 1);
  EXPECT_EQ(passes, 3);
  clock.advance(1s);
  for (int i = 0; i < 3000 && store->reads.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(store->reads.load(), 2);

  // The task uses the queue, the worker and the counter by reference, so it must have ended before
  // these locals are destroyed.
  task.abort();
  rt.block_on(task.join());
}

}  // namespace
}  // namespace upload_test
