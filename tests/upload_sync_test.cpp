// One synchronisation pass of a recording against the fake Lorvek web application.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>

#include "base/log/capture.h"
#include "base/rt/runtime.h"
#include "segment/mp4.h"
#include "segment/segmenter.h"
#include "support/fake_lorvek.h"
#include "support/memory_secret_store.h"
#include "upload/queue.h"
#include "upload/sync.h"
#include "upload_support.h"

namespace upload_test {
namespace {

using namespace std::chrono_literals;
using journal::SegmentState;
using test_support::FakeLorvek;
using test_support::Reply;
using upload::SyncResult;
using upload::UploadClient;
using E = upload::UploadError;

constexpr const char* kUploads = "/api/mobile/v1/recordings/uploads";

std::vector<SegmentState> states(const journal::SharedJournal& j) {
  std::vector<SegmentState> out;
  for (const auto& s : snapshot(j).segments) out.push_back(s.state);
  return out;
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override { clock_.set_auto_advance(true, 1ms); }

  upload::SyncOutcome sync(const journal::SharedJournal& j, bool refresh_first = true) {
    return rt_.block_on([&] { return upload::sync_once(client_, j, policy_, refresh_first); });
  }

  std::size_t count(std::string_view method, std::string_view suffix = "") const {
    std::size_t n = 0;
    for (const auto& r : lorvek_.server().requests())
      if (r.method == method && r.path.ends_with(suffix)) ++n;
    return n;
  }

  // A recording whose upload the server already created (one pass while the capture ran).
  journal::SharedJournal created(std::uint32_t segments) {
    auto j = root_.record(segments, /*finished=*/false);
    auto first = sync(j);
    EXPECT_TRUE(first) << first.error().text();
    return j;
  }

  base::rt::Runtime rt_{{.worker_threads = 2}};
  base::rt::ManualClock clock_;
  upload::RetryPolicy policy_{1s, 60s, 6, &clock_};
  FakeLorvek lorvek_;
  UploadClient client_ =
      UploadClient::make(lorvek_.base(), "api-token", lorvek_.client_options()).value();
  RecordingsRoot root_;
};

TEST_F(SyncTest, uploads_a_finished_recording_and_removes_its_folder) {
  auto j = root_.record(3);
  const auto before = snapshot(j);
  const fs::path dir = snapshot_dir(j);
  auto r = sync(j);
  ASSERT_TRUE(r) << r.error().text();
  auto up = lorvek_.upload(before.client_upload_id.to_string()).value();
  EXPECT_EQ(r->value,
            (SyncResult{SyncResult::Finalized{up.recording_id, "/meetings/" + up.recording_id}}.value));
  EXPECT_EQ(up.finalized, 1);
  EXPECT_EQ(up.segment_count, 3u);
  EXPECT_EQ(up.duration_ms, 60'000u + 59'999u + 59'998u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(up.segments.at(i), segment_bytes(i, 4096 + i));
  EXPECT_EQ(count("POST", "uploads"), 1u);
  EXPECT_EQ(count("GET"), 0u);  // no status request after a creation
  EXPECT_EQ(count("PUT"), 3u);
  EXPECT_EQ(count("POST", "finalize"), 1u);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(root_.folders(), 0u);
  EXPECT_TRUE(lorvek_.violations().empty());
  // The journal in memory holds the outcome; a second pass sends nothing.
  const auto outcome = snapshot(j).outcome;
  ASSERT_TRUE(outcome && outcome->as_finalized());
  lorvek_.server().clear_log();
  EXPECT_EQ(sync(j)->value, r->value);
  EXPECT_EQ(lorvek_.server().request_count(), 0u);
}

TEST_F(SyncTest, sends_a_running_capture_as_it_grows_without_asking_the_status) {
  auto j = root_.record(2, /*finished=*/false);
  auto first = sync(j);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->value, (SyncResult{SyncResult::Pending{2, 2}}.value));
  EXPECT_TRUE(snapshot(j).upload_id.has_value());

  {
    auto g = j->lock();
    auto bytes = segment_bytes(2, 100);
    ASSERT_TRUE(g->write_segment(2, as_bytes(bytes), base::crypto::sha256_hex(bytes), 1500));
  }
  lorvek_.server().clear_log();
  auto second = sync(j, /*refresh_first=*/false);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value, (SyncResult{SyncResult::Pending{3, 3}}.value));
  EXPECT_EQ(count("GET"), 0u);
  EXPECT_EQ(count("PUT"), 1u);
  EXPECT_EQ(count("PUT", "/segments/2"), 1u);

  {
    auto g = j->lock();
    g->record.capture_finished = true;
    ASSERT_TRUE(g->save());
  }
  lorvek_.server().clear_log();
  auto last = sync(j, /*refresh_first=*/true);
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_TRUE(std::holds_alternative<SyncResult::Finalized>(last->value));
  EXPECT_EQ(count("GET"), 1u);
  EXPECT_EQ(count("PUT"), 0u);
  EXPECT_EQ(lorvek_.upload(id_of(j))->duration_ms, 60'000u + 59'999u + 1500u);
}

TEST_F(SyncTest, resumes_from_the_segments_the_server_holds) {
  auto j = created(0);
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto g = j->lock();
    auto bytes = segment_bytes(i, 700);
    ASSERT_TRUE(g->write_segment(i, as_bytes(bytes), base::crypto::sha256_hex(bytes), 60'000));
    g->record.capture_finished = true;
    ASSERT_TRUE(g->save());
  }
  lorvek_.hold(id_of(j), 0, segment_bytes(0, 700));
  lorvek_.hold(id_of(j), 2, segment_bytes(2, 700));
  lorvek_.server().clear_log();
  auto r = sync(j);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(count("GET"), 1u);
  EXPECT_EQ(count("PUT"), 1u);
  EXPECT_EQ(count("PUT", "/segments/1"), 1u);
  EXPECT_EQ(lorvek_.upload(id_of(j))->finalized, 1);
}

TEST_F(SyncTest, applies_received_segments_by_index_and_digest) {
  auto j = root_.record(3, false);
  const auto snap = snapshot(j);
  std::string upper = snap.segments[1].sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(upload::apply_received(j, {{1, upper, 1}, {7, "ab", 1}}));
  EXPECT_EQ(states(j), (std::vector{SegmentState::Written, SegmentState::Acked, SegmentState::Written}));
  // A different digest is a conflict; what was marked before it stays marked.
  auto conflict =
      upload::apply_received(j, {{0, snap.segments[0].sha256, 1}, {2, std::string(64, '0'), 1}});
  EXPECT_EQ(conflict.error(), E(E::SegmentConflict{}));
  EXPECT_EQ(states(j), (std::vector{SegmentState::Acked, SegmentState::Acked, SegmentState::Written}));
  EXPECT_EQ(upload::apply_received(j, {{2, snap.segments[2].sha256 + "0", 1}}).error(),
            E(E::SegmentConflict{}));
}

TEST_F(SyncTest, finalises_the_gap_free_run_and_refuses_a_recording_without_segment_zero) {
  auto j = root_.record(4, false);
  {
    auto g = j->lock();
    std::erase_if(g->record.segments, [](const auto& s) { return s.index == 2; });
    g->record.capture_finished = true;
    ASSERT_TRUE(g->save());
  }
  auto r = sync(j);
  ASSERT_TRUE(r) << r.error().text();
  auto up = lorvek_.upload(id_of(j)).value();
  EXPECT_EQ(count("PUT"), 3u);
  EXPECT_EQ(up.segment_count, 2u);
  EXPECT_EQ(up.duration_ms, 60'000u + 59'999u);

  lorvek_.server().clear_log();
  auto k = root_.record(3, false);
  {
    auto g = k->lock();
    std::erase_if(g->record.segments, [](const auto& s) { return s.index == 0; });
    g->record.capture_finished = true;
    ASSERT_TRUE(g->save());
  }
  EXPECT_EQ(sync(k).error(), E(E::EmptyRecording{}));
  EXPECT_EQ(count("PUT"), 2u);
  EXPECT_EQ(count("POST", "finalize"), 0u);
  EXPECT_EQ(snapshot(k).outcome, journal::Outcome::failed("empty_recording"));
  EXPECT_EQ(journal::Journal::load(snapshot_dir(k))->record.outcome,
            journal::Outcome::failed("empty_recording"));
}

TEST_F(SyncTest, an_empty_recording_fails_without_a_request) {
  auto j = root_.record(0);
  EXPECT_EQ(sync(j).error(), E(E::EmptyRecording{}));
  EXPECT_EQ(lorvek_.server().request_count(), 0u);
  EXPECT_EQ(snapshot(j).outcome, journal::Outcome::failed("empty_recording"));
}

TEST_F(SyncTest, stored_outcomes_are_never_sent_again) {
  struct Row {
    const char* code;
    E want;
  };
  const Row rows[] = {
      {"upload_expired", E::UploadExpired{}},      {"empty_recording", E::EmptyRecording{}},
      {"segment_conflict", E::SegmentConflict{}},  {"upload_not_found", E::UploadNotFound{}},
      {"payload_too_large", E::PayloadTooLarge{}}, {"upload_invalid", E::UploadInvalid{}},
      {"quota_reached", E::UploadInvalid{}}};
  for (const Row& row : rows) {
    auto j = root_.record(1);
    {
      auto g = j->lock();
      g->record.outcome = journal::Outcome::failed(row.code);
    }
    EXPECT_EQ(sync(j).error(), row.want) << row.code;
  }
  auto done = root_.record(1);
  {
    auto g = done->lock();
    g->record.outcome = journal::Outcome::finalized("r1", "/meetings/r1");
  }
  EXPECT_EQ(sync(done)->value, (SyncResult{SyncResult::Finalized{"r1", "/meetings/r1"}}.value));
  EXPECT_EQ(lorvek_.server().request_count(), 0u);
  EXPECT_EQ(root_.folders(), std::size(rows) + 1);  // nothing removed
}

TEST_F(SyncTest, missing_segments_are_set_back_for_sending) {
  auto j = root_.record(4);
  lorvek_.server().route("POST", "/api/mobile/v1/recordings/uploads/*/finalize",
                         {Reply::json(409, R"({"error":"missing_segments","missing":[3,1,3]})"),
                          Reply::json(409, R"({"error":"missing_segments","missing":[9]})"),
                          Reply::json(409, R"({"error":"missing_segments"})")});
  auto r = sync(j);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->value, (SyncResult{SyncResult::Resend{{1, 3}, 2, 4}}.value));
  EXPECT_EQ(states(j), (std::vector{SegmentState::Acked, SegmentState::Written, SegmentState::Acked,
                                    SegmentState::Written}));
  EXPECT_EQ(journal::Journal::load(snapshot_dir(j))->record.segments[1].state, SegmentState::Written);

  // The next pass sends them again; an index the journal never had is invalid.
  lorvek_.server().clear_log();
  EXPECT_EQ(sync(j, false).error(), E(E::UploadInvalid{}));
  EXPECT_EQ(count("PUT"), 2u);
  EXPECT_EQ(states(j), std::vector<SegmentState>(4, SegmentState::Acked));
  // No list at all: returned as it is.
  EXPECT_EQ(sync(j, false).error(), E(E::MissingSegments{}));
}

TEST_F(SyncTest, the_status_decides_how_a_resumed_upload_goes_on) {
  const std::string status_path = "/api/mobile/v1/recordings/uploads/*";
  struct Row {
    std::string reply;
    std::optional<E> error;
    std::string recording_id;
    std::string web_path;
  };
  const Row rows[] = {
      {R"({"status":"finalized"})", std::nullopt, "", "/meetings/"},
      {R"({"status":"finalized","recording_id":"ab_c/d-é1"})", std::nullopt, "ab_c/d-é1",
       "/meetings/abcd-1"},
      {R"({"status":"expired"})", E::UploadExpired{}, "", ""},
      {R"({"status":"failed"})", E::UploadInvalid{}, "", ""},
      {R"({"status":"closed"})", E::network(""), "", ""},  // unreadable, retried, then given up
  };
  for (const Row& row : rows) {
    auto j = created(1);
    lorvek_.server().route("GET", status_path, Reply::json(200, row.reply));
    auto r = sync(j);
    if (row.error) {
      ASSERT_FALSE(r) << row.reply;
      EXPECT_EQ(r.error().kind(), row.error->kind()) << row.reply;
      continue;
    }
    ASSERT_TRUE(r) << row.reply << " " << r.error().text();
    EXPECT_EQ(r->value, (SyncResult{SyncResult::Finalized{row.recording_id, row.web_path}}.value));
    EXPECT_EQ(snapshot(j).outcome, journal::Outcome::finalized(row.recording_id, row.web_path));
  }
}

TEST_F(SyncTest, a_closed_upload_met_while_sending_is_looked_up) {
  auto j = created(0);
  {
    auto g = j->lock();
    auto bytes = segment_bytes(0, 10);
    ASSERT_TRUE(g->write_segment(0, as_bytes(bytes), base::crypto::sha256_hex(bytes), 10));
  }
  lorvek_.server().route("PUT", "/api/mobile/v1/recordings/uploads/*/segments/*",
                         Reply::json(409, R"({"error":"upload_finalized"})"));
  EXPECT_EQ(sync(j, false).error(), E(E::UploadFinalized{}));  // the server still says "open"
  EXPECT_EQ(states(j), std::vector{SegmentState::Sent});

  lorvek_.server().route("GET", "/api/mobile/v1/recordings/uploads/*",
                         Reply::json(200, R"({"status":"finalized","recording_id":"r9"})"));
  auto r = sync(j, false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->value, (SyncResult{SyncResult::Finalized{"r9", "/meetings/r9"}}.value));
}

TEST_F(SyncTest, transient_failures_are_retried_within_the_pass) {
  auto j = root_.record(1);
  const std::string put = "/api/mobile/v1/recordings/uploads/*/segments/*";
  lorvek_.server().route("PUT", put, {Reply::json(503, ""), Reply::json(500, ""), Reply::json(503, "")});
  // 503 is transient, 500 is a refusal: the pass stops at the second answer.
  auto r = sync(j);
  EXPECT_EQ(r.error(), E(E::Rejected{500, ""}));
  EXPECT_EQ(count("PUT"), 2u);
  EXPECT_EQ(states(j), std::vector{SegmentState::Sent});

  // Six answers 503: the segment stays "sent" for a later pass.
  lorvek_.server().clear_log();
  const auto start = clock_.now();
  EXPECT_EQ(sync(j, false).error(), E(E::AppUnavailable{}));
  EXPECT_EQ(count("PUT"), 6u);
  EXPECT_GE(clock_.now() - start, 31s);  // 1 + 2 + 4 + 8 + 16 s at least
}

// While one segment is on the wire the next one is already marked "sent": a refusal stops the
// pass with the reply before it on disk, and the segment marked for the stopped request goes
// in a later pass like any segment not acknowledged.
TEST_F(SyncTest, a_refused_segment_ends_the_pass_with_the_reply_before_it_on_disk) {
  auto j = root_.record(3);
  lorvek_.server().route("PUT", "/api/mobile/v1/recordings/uploads/*/segments/1", Reply::json(500, ""));
  EXPECT_EQ(sync(j).error(), E(E::Rejected{500, ""}));
  EXPECT_EQ(count("PUT"), 2u);
  const auto disk = journal::Journal::load(snapshot_dir(j)).value().record.segments;
  ASSERT_EQ(disk.size(), 3u);
  EXPECT_EQ(disk[0].state, SegmentState::Acked);
  EXPECT_EQ(disk[1].state, SegmentState::Sent);
  EXPECT_NE(disk[2].state, SegmentState::Acked);

  lorvek_.clear_overrides();
  lorvek_.server().clear_log();
  auto r = sync(j, false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(std::holds_alternative<SyncResult::Finalized>(r->value));
  EXPECT_EQ(count("PUT"), 2u);
  EXPECT_EQ(count("PUT", "/segments/0"), 0u);
  EXPECT_EQ(lorvek_.upload(id_of(j))->segment_count, 3u);
}

// A pass abandoned (the worker stopped) while a segment is on the wire and the journal's save
// for the next one may still be running: the save ends on its own, and the next pass finishes
// the upload from what the journal holds.
TEST_F(SyncTest, a_pass_abandoned_while_a_segment_is_on_the_wire_is_finished_by_the_next) {
  auto j = root_.record(3);
  lorvek_.set_faults([](const test_support::ServerRequest& r) {
    return r.method == "PUT" && r.path.ends_with("/segments/1") ? test_support::Fault::HangBefore
                                                                : test_support::Fault::None;
  });
  auto pass = rt_.spawn([&] { return upload::sync_once(client_, j, policy_, true); });
  ASSERT_TRUE(lorvek_.server().wait_for_requests(3, 60s));  // the creation, segments 0 and 1
  pass.abort();
  EXPECT_EQ(pass.join_blocking().error(), base::rt::JoinError::Aborted);

  lorvek_.set_faults(nullptr);
  lorvek_.server().clear_log();
  auto r = sync(j);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(std::holds_alternative<SyncResult::Finalized>(r->value));
  const auto up = lorvek_.upload(id_of(j)).value();
  EXPECT_EQ(up.segment_count, 3u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(up.segments.at(i), segment_bytes(i, 4096 + i));
  EXPECT_TRUE(lorvek_.violations().empty());
}

// Journal saves that fail. A folder at the journal's staging name (journal.tmp) makes every
// save of journal.json fail, for root too and on any file system, while the segment files stay
// readable and the folder stays removable: a pass that went on to remove the folder after a
// failed save would really delete the audio. (A read-only or immutable folder would also stop
// that deletion, and so could not show it.)
class SyncSaveFailureTest : public SyncTest {
 protected:
  static void break_saves(const journal::SharedJournal& j) {
    fs::create_directories(snapshot_dir(j) / "journal.tmp" / "in-the-way");
  }
  static void mend_saves(const journal::SharedJournal& j) {
    fs::remove_all(snapshot_dir(j) / "journal.tmp");
  }
  static journal::RecordingJournal on_disk(const journal::SharedJournal& j) {
    return journal::Journal::load(snapshot_dir(j)).value().record;
  }
  static void expect_local(const upload::SyncOutcome& r) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<E::Local>()) << r.error().text();
    EXPECT_NE(r.error().text().find("journal.tmp"), std::string::npos) << r.error().text();
  }
  // Every segment the journal lists is still on disk with the bytes it recorded.
  static void expect_audio_kept(const journal::SharedJournal& j) {
    auto g = j->lock();
    ASSERT_FALSE(g->record.segments.empty());
    for (const auto& s : g->record.segments) {
      auto bytes = g->read_segment(s.index);
      ASSERT_TRUE(bytes) << s.index;
      EXPECT_EQ(base::crypto::sha256_hex(*bytes), s.sha256) << s.index;
    }
  }
};

TEST_F(SyncSaveFailureTest,
       a_failed_save_of_the_upload_id_ends_the_pass_and_the_next_pass_reuses_the_id) {
  auto j = root_.record(2);
  break_saves(j);
  expect_local(sync(j));
  EXPECT_EQ(count("POST", "uploads"), 1u);
  EXPECT_EQ(count("PUT"), 0u);
  EXPECT_TRUE(snapshot(j).upload_id.has_value());  // kept in memory for the next save
  EXPECT_FALSE(on_disk(j).upload_id.has_value());
  expect_audio_kept(j);

  mend_saves(j);
  auto r = sync(j);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(std::holds_alternative<SyncResult::Finalized>(r->value));
  EXPECT_EQ(count("POST", "uploads"), 1u);  // the same upload, not a second one
  EXPECT_EQ(lorvek_.uploads().size(), 1u);
}

TEST_F(SyncSaveFailureTest, failed_saves_of_segment_marks_end_the_pass_and_keep_the_audio) {
  auto j = created(1);
  for (std::uint32_t i : {1u, 2u}) {
    auto g = j->lock();
    auto bytes = segment_bytes(i, 300);
    ASSERT_TRUE(g->write_segment(i, as_bytes(bytes), base::crypto::sha256_hex(bytes), 60'000));
  }
  lorvek_.hold(id_of(j), 2, segment_bytes(2, 300));
  const auto before = on_disk(j);
  break_saves(j);
  lorvek_.server().clear_log();

  // Acked from the server's list: the status is asked, nothing is sent.
  expect_local(sync(j, /*refresh_first=*/true));
  EXPECT_EQ(count("GET"), 1u);
  EXPECT_EQ(count("PUT"), 0u);
  EXPECT_EQ(states(j), (std::vector{SegmentState::Acked, SegmentState::Written, SegmentState::Acked}));

  // Sent, before segment 1 goes out: it does not go out.
  expect_local(sync(j, false));
  EXPECT_EQ(count("PUT"), 0u);
  EXPECT_EQ(states(j), (std::vector{SegmentState::Acked, SegmentState::Sent, SegmentState::Acked}));

  // Acked, once the server has it (already "sent" in memory, so no save before the send).
  expect_local(sync(j, false));
  EXPECT_EQ(count("PUT"), 1u);
  EXPECT_EQ(lorvek_.upload(id_of(j))->segments.at(1), segment_bytes(1, 300));
  EXPECT_EQ(states(j), std::vector<SegmentState>(3, SegmentState::Acked));

  EXPECT_EQ(on_disk(j), before);  // no save got through
  expect_audio_kept(j);

  mend_saves(j);
  {
    auto g = j->lock();
    g->record.capture_finished = true;
    ASSERT_TRUE(g->save());
  }
  EXPECT_EQ(on_disk(j).segments, snapshot(j).segments);  // the marks reach the file with it
  auto r = sync(j, false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(lorvek_.upload(id_of(j))->segment_count, 3u);
}

TEST_F(SyncSaveFailureTest,
       a_save_that_fails_while_a_segment_is_on_the_wire_lets_no_unmarked_segment_out) {
  // The disk fails when the first segment reaches the server. The save made meanwhile for the
  // next segment, or the one after it, fails (which one depends on timing): every segment that
  // went out is "sent" on disk, none is "acked" there, and the pass ends before a segment whose
  // mark did not reach the disk.
  auto j = root_.record(3);
  const fs::path dir = snapshot_dir(j);
  std::atomic<bool> broken = false;
  lorvek_.set_faults([&](const test_support::ServerRequest& r) {
    if (r.method == "PUT" && !broken.exchange(true)) {
      auto g = j->lock();  // no save is half done meanwhile
      fs::create_directories(dir / "journal.tmp" / "in-the-way");
    }
    return test_support::Fault::None;
  });
  expect_local(sync(j));
  const auto held = lorvek_.upload(id_of(j)).value().segments;
  EXPECT_FALSE(held.contains(2));
  const auto disk = on_disk(j).segments;
  const auto memory = snapshot(j).segments;
  ASSERT_EQ(disk.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    if (held.contains(i)) {
      EXPECT_EQ(disk[i].state, SegmentState::Sent);
      EXPECT_EQ(memory[i].state, SegmentState::Acked);
    } else {
      EXPECT_NE(disk[i].state, SegmentState::Acked);
    }
  }
  EXPECT_EQ(disk[2].state, SegmentState::Written);
  expect_audio_kept(j);

  lorvek_.set_faults(nullptr);
  mend_saves(j);
  auto r = sync(j, false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(std::holds_alternative<SyncResult::Finalized>(r->value));
  EXPECT_EQ(lorvek_.upload(id_of(j))->segment_count, 3u);
}

TEST_F(SyncSaveFailureTest, an_outcome_that_could_not_be_saved_deletes_no_audio) {
  // Finalised on the server, but the outcome does not reach the journal: the folder stays
  // whole, and the next start asks the server again.
  auto j = created(2);
  {
    auto g = j->lock();
    g->record.capture_finished = true;
    ASSERT_TRUE(g->save());
  }
  const fs::path dir = snapshot_dir(j);
  break_saves(j);
  expect_local(sync(j, false));
  EXPECT_EQ(lorvek_.upload(id_of(j))->finalized, 1);
  ASSERT_TRUE(fs::exists(dir));
  expect_audio_kept(j);
  EXPECT_FALSE(on_disk(j).outcome.has_value());
  mend_saves(j);
  auto reloaded = journal::share(journal::Journal::load(dir).value());
  auto again = sync(reloaded);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(std::holds_alternative<SyncResult::Finalized>(again->value));
  EXPECT_FALSE(fs::exists(dir));

  // The failed outcomes: "empty_recording" reports the save's failure instead, and a terminal
  // error's outcome is only logged.
  auto empty = root_.record(0);
  break_saves(empty);
  expect_local(sync(empty));
  EXPECT_FALSE(on_disk(empty).outcome.has_value());

  auto conflict = root_.record(1, false);
  break_saves(conflict);
  base::log::LogCapture logs;
  upload::record_terminal(conflict, E::SegmentConflict{});
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "lorvek_desktop_lib::upload::sync",
                            "issue non journalisée : "));
  EXPECT_EQ(snapshot(conflict).outcome, journal::Outcome::failed("segment_conflict"));
  EXPECT_FALSE(on_disk(conflict).outcome.has_value());
  expect_audio_kept(conflict);
}

// A real segment file of `packets` packets, different for each index.
std::string m4a_segment(std::uint32_t index, std::size_t packets = 20) {
  std::vector<segment::Bytes> p;
  for (std::size_t i = 0; i < packets; ++i)
    p.emplace_back(40 + i % 7, static_cast<std::uint8_t>(index * 31 + i));
  const segment::Bytes file = segment::build_segment_mp4(p, segment::Bytes{0x11, 0x90}, 48000, 2);
  return std::string(file.begin(), file.end());
}

TEST_F(
    SyncSaveFailureTest,
    a_segment_placed_before_a_failed_journal_save_is_uploaded_after_a_restart_and_nothing_unsent_is_deleted) {
  const std::uint64_t ms = segment::duration_ms(20, 48000);
  // With nothing else in the folder, then with a segment file after a gap, which the restore
  // does not take and which was never sent.
  for (const bool stray : {false, true}) {
    SCOPED_TRACE(stray ? "a stray segment after a gap" : "nothing else");
    RecordingsRoot root;
    auto j = root.record(0, false);
    const fs::path dir = snapshot_dir(j);
    const std::string zero = m4a_segment(0), one = m4a_segment(1), three = m4a_segment(3);
    // The recorder: segment 0 stored, then the disk fails between segment 1's file and the
    // journal's save, and the capture's end cannot be saved either.
    ASSERT_TRUE(j->lock()->write_segment(0, as_bytes(zero), base::crypto::sha256_hex(zero), ms));
    break_saves(j);
    {
      auto g = j->lock();
      ASSERT_FALSE(g->write_segment(1, as_bytes(one), base::crypto::sha256_hex(one), ms));
      g->record.capture_finished = true;
      ASSERT_FALSE(g->save());
    }
    if (stray) std::ofstream(dir / "segment-00003.m4a", std::ios::binary) << three;
    ASSERT_EQ(on_disk(j).segments.size(), 1u);

    // Space comes back and the program starts again.
    mend_saves(j);
    j.reset();
    upload::UploadQueue queue(lorvek_.base(), std::make_shared<test_support::MemorySecretStore>("t"));
    queue.restore(root.path());
    auto active = queue.active();
    ASSERT_EQ(active.size(), 1u);
    auto restored = active.front().second;
    const auto saved = journal::Journal::load(dir).value().record;
    ASSERT_EQ(saved.segments.size(), 2u);
    EXPECT_EQ(saved.segments[1], (journal::SegmentEntry{1, base::crypto::sha256_hex(one), one.size(), ms,
                                                        SegmentState::Written}));
    EXPECT_TRUE(saved.capture_finished);
    EXPECT_EQ(queue.views().at(0).written, 2u);

    auto r = sync(restored);
    ASSERT_TRUE(r) << r.error().text();
    auto up = lorvek_.upload(saved.client_upload_id.to_string()).value();
    EXPECT_EQ(up.segment_count, 2u);
    EXPECT_EQ(up.duration_ms, 2 * ms);
    EXPECT_EQ(up.segments.at(0), zero);
    EXPECT_EQ(up.segments.at(1), one);
    EXPECT_FALSE(up.segments.contains(3));
    if (stray) {
      // Never sent: the folder stays whole, the stray file with it.
      std::ifstream in(dir / "segment-00003.m4a", std::ios::binary);
      const std::string kept(std::istreambuf_iterator<char>(in), {});
      EXPECT_EQ(base::crypto::sha256_hex(kept), base::crypto::sha256_hex(three));
      EXPECT_TRUE(fs::exists(dir / "segment-00001.m4a"));
      EXPECT_TRUE(journal::Journal::load(dir).value().record.outcome->as_finalized());
    } else {
      EXPECT_FALSE(fs::exists(dir));
    }
  }
}

// What keeps a recording's folder from being removed, and where it lies in the folder's
// listing relative to journal.json (the order in which a removal meets the entries).
struct Blocker {
  enum class Kind { ReadOnlyFolder, ImmutableFile } kind;
  enum class Place { BeforeJournal, AfterJournal } place;
};

std::string describe(const Blocker& b) {
  return std::string(b.kind == Blocker::Kind::ReadOnlyFolder ? "read_only_folder" : "immutable_file") +
         (b.place == Blocker::Place::BeforeJournal ? "_before_journal" : "_after_journal");
}
void PrintTo(const Blocker& b, std::ostream* os) { *os << describe(b); }
std::string blocker_name(const ::testing::TestParamInfo<Blocker>& info) { return describe(info.param); }

// Sets or clears the immutable flag of a file; false when the file system or the process's
// capabilities do not allow it.
bool set_immutable(const fs::path& p, bool on) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// An entry of a recording's folder that cannot be deleted until the guard goes: a folder of
// mode 0500 holding a file, or an immutable file.
class PlantedBlocker {
 public:
  PlantedBlocker(Blocker::Kind kind, fs::path path) : kind_(kind), path_(std::move(path)) {
    if (kind_ == Blocker::Kind::ReadOnlyFolder) {
      fs::create_directory(path_);
      std::ofstream(path_ / "inside") << "x";
    } else {
      std::ofstream(path_) << "x";
    }
  }
  ~PlantedBlocker() { unlock(); }
  PlantedBlocker(const PlantedBlocker&) = delete;
  PlantedBlocker& operator=(const PlantedBlocker&) = delete;

  // Makes the entry undeletable, or says why it cannot be made so here.
  std::optional<std::string> lock() {
    if (kind_ == Blocker::Kind::ReadOnlyFolder) {
      fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec);
      locked_ = true;
      // Root (CAP_DAC_OVERRIDE) ignores a folder's mode.
      if (::unlink((path_ / "inside").c_str()) == 0) return "a folder's mode does not stop this user";
      return std::nullopt;
    }
    if (!set_immutable(path_, true)) return "no immutable files here (file system or capability)";
    locked_ = true;
    return std::nullopt;
  }
  void unlock() {
    if (!locked_) return;
    locked_ = false;
    if (kind_ == Blocker::Kind::ReadOnlyFolder)
      fs::permissions(path_, fs::perms::owner_all);
    else
      set_immutable(path_, false);
  }
  void remove() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  Blocker::Kind kind_;
  fs::path path_;
  bool locked_ = false;
};

// The names of `dir` in listing order.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

bool listed_before(const fs::path& dir, const std::string& a, const std::string& b) {
  const auto names = listing(dir);
  return std::find(names.begin(), names.end(), a) < std::find(names.begin(), names.end(), b);
}

class SyncRemovalTest : public SyncTest, public ::testing::WithParamInterface<Blocker> {};

TEST_P(SyncRemovalTest, a_folder_that_cannot_be_removed_loses_its_audio_and_keeps_the_outcome) {
  const Blocker want = GetParam();
  auto j = root_.record(2);
  const fs::path dir = snapshot_dir(j);
  // Find a name that the listing puts where this case wants it. The finalisation saves the
  // journal (a rename over journal.json) just before the removal: save once here the same way
  // before reading the order.
  std::unique_ptr<PlantedBlocker> blocker;
  for (int k = 0; k < 64 && !blocker; ++k) {
    auto b = std::make_unique<PlantedBlocker>(want.kind, dir / ("pinned-" + std::to_string(k)));
    ASSERT_TRUE(j->lock()->save());
    const bool before = listed_before(dir, b->path().filename().string(), "journal.json");
    if (before == (want.place == Blocker::Place::BeforeJournal))
      blocker = std::move(b);
    else
      b->remove();
  }
  if (!blocker) GTEST_SKIP() << "this file system never lists such a name on that side of journal.json";
  if (auto why = blocker->lock()) GTEST_SKIP() << *why;

  base::log::LogCapture logs;
  auto r = sync(j);
  ASSERT_TRUE(r) << r.error().text();
  const auto up = lorvek_.upload(id_of(j)).value();
  const auto want_outcome = journal::Outcome::finalized(up.recording_id, "/meetings/" + up.recording_id);
  EXPECT_EQ(r->value,
            (SyncResult{SyncResult::Finalized{up.recording_id, "/meetings/" + up.recording_id}}.value));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "lorvek_desktop_lib::upload::sync",
                            "dossier local non supprimé : "));

  ASSERT_TRUE(fs::exists(dir));
  EXPECT_TRUE(fs::exists(blocker->path()));
  for (const std::string& name : listing(dir)) {
    EXPECT_FALSE(name.ends_with(".m4a")) << name;
    EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
  // journal.json stays with the finalised outcome, and the next start still finds it.
  auto back = journal::Journal::load(dir);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->record.outcome, want_outcome);
  auto listed = journal::Journal::list(root_.path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().record.outcome, want_outcome);
  EXPECT_EQ(listed_before(dir, blocker->path().filename().string(), "journal.json"),
            want.place == Blocker::Place::BeforeJournal);
}

INSTANTIATE_TEST_SUITE_P(
    Blockers, SyncRemovalTest,
    ::testing::Values(Blocker{Blocker::Kind::ReadOnlyFolder, Blocker::Place::BeforeJournal},
                      Blocker{Blocker::Kind::ReadOnlyFolder, Blocker::Place::AfterJournal},
                      Blocker{Blocker::Kind::ImmutableFile, Blocker::Place::BeforeJournal},
                      Blocker{Blocker::Kind::ImmutableFile, Blocker::Place::AfterJournal}),
    blocker_name);

}  // namespace
}  // namespace upload_test
