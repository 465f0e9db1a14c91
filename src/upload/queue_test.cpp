/*
 * Checks the upload queue against real journals on disk. Most tests save journals below a
 * temporary folder of their own, fill a queue through restore or track, then compare its views,
 * its active and failed recordings and the files left behind with what is expected. A journal
 * object held by a test was made before the queue read the folder, so what restore persisted shows
 * up only after loading the journal again. The last tests need no journal folder from the queue:
 * they check how a view becomes JSON and how a server path is joined to the base address.
 */
#include "upload/queue.h"

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/crypto/sha256.h"
#include "base/log/capture.h"
#include "segment/mp4.h"
#include "segment/segmenter.h"
#include "support/files.h"
#include "support/memory_secret_store.h"

namespace upload {
namespace {

namespace fs = std::filesystem;
using base::uuid::Uuid;
using journal::Journal;
using journal::Outcome;
using journal::SegmentEntry;
using journal::SegmentState;

journal::UtcTime at(std::string_view text) { return base::time::parse_rfc3339(text).value(); }

base::url::Url url(std::string_view text) { return base::url::Url::parse(text).value(); }

using test_support::read_text;

// Builds a journal entry without writing a segment file. The digest has the length of a hex
// SHA-256 but matches no content, so it suits tests that count entries, not ones that read the
// bytes back.
SegmentEntry segment(std::uint32_t index, SegmentState state) {
  // 1000 is the size in bytes and 60000 the duration in milliseconds, the same field order as the
  // entry compared after a file is taken back.
  return SegmentEntry{index, std::string(64, 'a'), 1000, 60000, state};
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only composes the path; nothing is created here. The first test relies on that, since it
    // restores from a folder that does not exist. The random UUID keeps parallel runs apart.
    root_ = fs::path(::testing::TempDir()) / ("queue_test_" + Uuid::v4().to_string()) / "recordings";
  }
  // Removes the parent because root_ is its "recordings" child; removing root_ alone would leave
  // the queue_test_ folder behind. A folder that was never created is no error for remove_all.
  void TearDown() override { fs::remove_all(root_.parent_path()); }

  // A stored journal, shaped by `edit` and saved.
  template <class Edit>
  Journal stored(std::string_view started, Edit edit) {
    // One time serves as title, start and consent, so journals stored at different times also have
    // different titles in failure messages.
    auto t = at(started);
    auto j = Journal::create_for_org(root_, fmt::format("rec {}", started), t,
                                     journal::Consent{t, "remote_informed"}, {}, {});
    // EXPECT rather than ASSERT: the ASSERT macros return void and cannot be used in a function
    // that returns a Journal.
    EXPECT_TRUE(j.has_value());
    // The edit touches the record in memory only, so the save has to come after it for the queue
    // to find the change on disk.
    edit(j->record);
    EXPECT_TRUE(j->save());
    return std::move(*j);
  }
  // Gives a journal with no segments, no upload and no outcome.
  Journal stored(std::string_view started) {
    return stored(started, [](journal::RecordingJournal&) {});
  }

  // Each queue gets a secret store of its own, so nothing carries over between tests. Returning
  // the temporary directly builds the queue in the caller's variable, without needing a move.
  UploadQueue make_queue() {
    return UploadQueue(url("https://lorvek.example"),
                       std::make_shared<test_support::MemorySecretStore>());
  }

  // Gives a pointer into `views`, valid only while the caller keeps that vector; passing the
  // result of q.views() directly would leave it dangling. Null means the journal has no view.
  const UploadView* find(const std::vector<UploadView>& views, const Journal& j) {
    for (const auto& v : views)
      if (v.client_upload_id == j.record.client_upload_id) return &v;
    return nullptr;
  }

  fs::path root_;
};

TEST_F(QueueTest, restores_nothing_without_a_recordings_folder) {
  UploadQueue q = make_queue();
  q.restore(root_);
  EXPECT_TRUE(q.views().empty());
  EXPECT_TRUE(q.active().empty());
  EXPECT_FALSE(q.retry_requested.load());
  EXPECT_FALSE(q.account_changed.load());
  EXPECT_EQ(q.app(), nullptr);
}

// Eight journals and one bare folder go in and six views come out: the finalised journal and the
// unreadable one give none. Start times one minute apart fix the expected order.
TEST_F(QueueTest, restores_journals_in_every_state) {
  using R = journal::RecordingJournal;
  // Capture never finished and nothing was recorded, so restore is expected to close it as
  // "empty_recording" rather than leave it waiting for segments.
  Journal empty_unfinished = stored("2025-03-04T09:00:00Z");
  Journal one_segment =
      stored("2025-03-04T09:01:00Z", [](R& r) { r.segments = {segment(0, SegmentState::Written)}; });
  // No segments either, but the stored upload id means the server already knows this recording, so
  // it stays active. sync_once draws the same line before it declares a recording empty.
  Journal upload_only = stored("2025-03-04T09:02:00Z", [](R& r) {
    r.upload_id = "up_1";
    r.capture_finished = true;
  });
  // One entry per segment state: acked counts just the first, while written counts all three,
  // whatever their state.
  Journal mixed = stored("2025-03-04T09:03:00Z", [](R& r) {
    r.segments = {segment(0, SegmentState::Acked), segment(1, SegmentState::Sent),
                  segment(2, SegmentState::Written)};
    r.capture_finished = true;
  });
  Journal empty_finished = stored("2025-03-04T09:04:00Z", [](R& r) { r.capture_finished = true; });
  Journal finalized = stored("2025-03-04T09:05:00Z", [](R& r) {
    r.capture_finished = true;
    r.outcome = Outcome::finalized("rec_1", "/meetings/rec_1");
  });
  Journal failed =
      stored("2025-03-04T09:06:00Z", [](R& r) { r.outcome = Outcome::failed("upload_expired"); });
  Journal unreadable = stored("2025-03-04T09:07:00Z");
  {
    std::string text = read_text(unreadable.journal_path());
    // Replaces the 7 characters of the quoted key so that the object holds "title" twice. The text
    // keeps its JSON shape, and the loader is expected to refuse the repeated key.
    text.replace(text.find("\"title\""), 7, "\"title\": \"x\", \"title\"");
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before it is read again.
    std::ofstream(unreadable.journal_path(), std::ios::trunc) << text;
  }
  fs::create_directories(root_ / Uuid::v4().to_string());  // a folder without a journal
  // The three texts are taken before restore, so the later comparisons catch even a rewrite that
  // would load as the same record.
  const std::string finalized_text = read_text(finalized.journal_path());
  const std::string failed_text = read_text(failed.journal_path());
  const std::string unreadable_text = read_text(unreadable.journal_path());

  UploadQueue q = make_queue();
  // Set up before restore so that the warnings it logs are captured.
  base::log::LogCapture logs;
  q.restore(root_);
  const auto views = q.views();
  ASSERT_EQ(views.size(), 6u);

  // Newest first.
  std::vector<Uuid> order;
  for (const auto& v : views) order.push_back(v.client_upload_id);
  EXPECT_EQ(order, (std::vector<Uuid>{
                       failed.record.client_upload_id, empty_finished.record.client_upload_id,
                       mixed.record.client_upload_id, upload_only.record.client_upload_id,
                       one_segment.record.client_upload_id, empty_unfinished.record.client_upload_id}));

  struct Want {
    const Journal* journal;
    UploadState state;
    std::optional<std::string> code;
    std::uint32_t acked, written;
    bool capture_finished;
  };
  // A journal without an outcome comes back with capture_finished true, since no recorder is
  // running for it any more. The one that had already failed keeps its false.
  const Want wants[] = {
      {&empty_unfinished, UploadState::Failed, "empty_recording", 0, 0, true},
      {&one_segment, UploadState::Sending, std::nullopt, 0, 1, true},
      {&upload_only, UploadState::Sending, std::nullopt, 0, 0, true},
      {&mixed, UploadState::Sending, std::nullopt, 1, 3, true},
      {&empty_finished, UploadState::Failed, "empty_recording", 0, 0, true},
      {&failed, UploadState::Failed, "upload_expired", 0, 0, false},  // left as stored
  };
  for (const Want& w : wants) {
    const UploadView* v = find(views, *w.journal);
    // ASSERT, because the lines below dereference the pointer.
    ASSERT_NE(v, nullptr) << w.journal->record.title;
    EXPECT_EQ(v->state, w.state) << v->title;
    EXPECT_EQ(v->code, w.code) << v->title;
    EXPECT_EQ(v->acked, w.acked) << v->title;
    EXPECT_EQ(v->written, w.written) << v->title;
    EXPECT_EQ(v->capture_finished, w.capture_finished) << v->title;
    EXPECT_EQ(v->title, w.journal->record.title);
    EXPECT_EQ(v->started_at, base::time::format_offset(w.journal->record.started_at));
    EXPECT_FALSE(v->web_url.has_value());
    // Every restored view is in exactly one of the two groups: failed ones are not active, and all
    // the others are.
    const bool is_failed = w.state == UploadState::Failed;
    EXPECT_EQ(q.is_failed(v->client_upload_id), is_failed) << v->title;
    EXPECT_EQ(q.is_active(v->client_upload_id), !is_failed) << v->title;
  }

  // What restore changed is on disk.
  auto reloaded = Journal::load(empty_unfinished.dir).value();
  EXPECT_TRUE(reloaded.record.capture_finished);
  EXPECT_EQ(reloaded.record.outcome, Outcome::failed("empty_recording"));
  EXPECT_TRUE(Journal::load(one_segment.dir)->record.capture_finished);
  // Marking the capture as finished must not give the recording an outcome; it still has to be
  // sent.
  EXPECT_FALSE(Journal::load(one_segment.dir)->record.outcome.has_value());
  // The finalised, failed and unreadable journals are untouched.
  EXPECT_EQ(read_text(finalized.journal_path()), finalized_text);
  EXPECT_EQ(read_text(failed.journal_path()), failed_text);
  EXPECT_EQ(read_text(unreadable.journal_path()), unreadable_text);
  EXPECT_FALSE(q.is_active(finalized.record.client_upload_id) ||
               q.is_failed(finalized.record.client_upload_id));
  EXPECT_TRUE(
      logs.contains(spdlog::level::warn, "lorvek_desktop_lib::journal", "journal illisible ignoré"));

  // Active recordings oldest first, sharing the journals that carry the restored values.
  auto active = q.active();
  ASSERT_EQ(active.size(), 3u);
  EXPECT_EQ(active[0].first, one_segment.record.client_upload_id);
  EXPECT_EQ(active[1].first, upload_only.record.client_upload_id);
  EXPECT_EQ(active[2].first, mixed.record.client_upload_id);
  // The guard is a temporary released at the end of the statement, so the next line can lock the
  // same journal again.
  EXPECT_TRUE(active[0].second->lock()->record.capture_finished);
  EXPECT_EQ(active[0].second->lock()->dir, one_segment.dir);
}

TEST_F(QueueTest, a_failed_save_at_restore_is_logged_and_kept_in_memory) {
  Journal j = stored("2025-03-04T09:00:00Z", [](journal::RecordingJournal& r) {
    r.segments = {segment(0, SegmentState::Written)};
  });
  // A directory sits where the staging file would go, so opening that file for writing fails. The
  // child inside keeps a plain remove from clearing it.
  fs::create_directories(j.dir / "journal.tmp" / "blocker");  // the staging file cannot be opened

  UploadQueue q = make_queue();
  base::log::LogCapture logs;
  q.restore(root_);
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "lorvek_desktop_lib::upload::queue",
                            "journal non mis à jour : "));
  auto views = q.views();
  ASSERT_EQ(views.size(), 1u);
  // The recording still counts as sending: a journal that cannot be saved does not stop its
  // upload.
  EXPECT_EQ(views[0].state, UploadState::Sending);
  EXPECT_TRUE(views[0].capture_finished);
  EXPECT_TRUE(q.active()[0].second->lock()->record.capture_finished);
  // The stored journal keeps its earlier content, so memory and disk differ here.
  EXPECT_FALSE(Journal::load(j.dir)->record.capture_finished);
}

// Three journals without entries each get a file for segment 0: a whole one, a cut one, and a
// whole one beside a finalised journal. Only the first may gain an entry.
TEST_F(QueueTest, a_segment_file_the_journal_missed_is_taken_back_when_it_passes_the_checker) {
  // Segment 0 was placed, then the journal's save failed: the stored journal has no entry.
  std::vector<segment::Bytes> packets(10, segment::Bytes(50, 7));
  // The 10 packets and the rate of 48000 must match the duration_ms call below, which computes the
  // expected duration from the same numbers.
  const segment::Bytes file = segment::build_segment_mp4(packets, segment::Bytes{0x11, 0x90}, 48000, 2);
  const std::string whole(file.begin(), file.end());
  Journal kept = stored("2025-03-04T09:00:00Z");
  std::ofstream(kept.segment_path(0), std::ios::binary) << whole;
  // The same with a file the checker refuses, and with a finalised journal.
  Journal torn = stored("2025-03-04T10:00:00Z");
  // Half of the bytes stand in for a write that was interrupted.
  std::ofstream(torn.segment_path(0), std::ios::binary) << whole.substr(0, whole.size() / 2);
  Journal done = stored("2025-03-04T11:00:00Z", [](journal::RecordingJournal& r) {
    r.outcome = Outcome::finalized("rec-1", "/meetings/rec-1");
  });
  std::ofstream(done.segment_path(0), std::ios::binary) << whole;
  const std::string done_before = read_text(done.journal_path());

  UploadQueue q = make_queue();
  q.restore(root_);
  auto views = q.views();
  // The finalised journal gives no view, which leaves two of three.
  ASSERT_EQ(views.size(), 2u);
  ASSERT_TRUE(find(views, kept) && find(views, torn));
  EXPECT_EQ(find(views, kept)->state, UploadState::Sending);
  EXPECT_EQ(find(views, kept)->written, 1u);
  const auto saved = Journal::load(kept.dir)->record;
  // The entry is rebuilt from the file itself: its digest, its size and its duration. The state is
  // Written, so a later pass sends it.
  EXPECT_EQ(saved.segments,
            (std::vector<SegmentEntry>{{0, base::crypto::sha256_hex(whole), whole.size(),
                                        segment::duration_ms(10, 48000), SegmentState::Written}}));
  EXPECT_TRUE(saved.capture_finished);

  // With its only file refused, the journal has no segment left and ends like an empty recording.
  EXPECT_EQ(find(views, torn)->state, UploadState::Failed);
  EXPECT_EQ(find(views, torn)->code, "empty_recording");
  // The refused file stays on disk; failing the recording does not delete its audio.
  EXPECT_TRUE(fs::exists(torn.segment_path(0)));
  EXPECT_EQ(read_text(done.journal_path()), done_before);
}

TEST_F(QueueTest, views_list_the_newest_first_down_to_the_fraction) {
  UploadQueue q = make_queue();
  Journal early = stored("2025-03-04T09:15:00.123Z");
  Journal late = stored("2025-03-04T09:15:00.5Z");
  Journal whole = stored("2025-03-04T09:15:00Z");
  // Tracked as .123, then 0, then .5, which is neither ascending nor descending, so the expected
  // order cannot come from insertion.
  q.track(journal::share(early));
  q.track(journal::share(whole));
  q.track(journal::share(late));
  auto views = q.views();
  ASSERT_EQ(views.size(), 3u);
  // A fraction is written with three digits, so .5 becomes .500; a whole second has no fraction at
  // all.
  EXPECT_EQ(views[0].started_at, "2025-03-04T09:15:00.500+00:00");
  EXPECT_EQ(views[1].started_at, "2025-03-04T09:15:00.123+00:00");
  EXPECT_EQ(views[2].started_at, "2025-03-04T09:15:00+00:00");
  EXPECT_EQ(q.active()[0].first, whole.record.client_upload_id);
}

TEST_F(QueueTest, track_replaces_the_older_view) {
  UploadQueue q = make_queue();
  auto j = journal::share(stored("2025-03-04T09:00:00Z"));
  q.track(j);
  const Uuid id = j->lock()->record.client_upload_id;
  // A copy: changing it has no effect on the queue until set_view stores it.
  UploadView blocked = q.views()[0];
  blocked.state = UploadState::Blocked;
  blocked.code = "quota_reached";
  q.set_view(id, blocked);
  EXPECT_EQ(q.views()[0], blocked);
  // Tracking the same id again starts over: the state returns to Sending, the code is cleared, and
  // no second view or active entry appears.
  q.track(j);
  EXPECT_EQ(q.views()[0].state, UploadState::Sending);
  EXPECT_FALSE(q.views()[0].code.has_value());
  EXPECT_EQ(q.views().size(), 1u);
  EXPECT_EQ(q.active().size(), 1u);

  // A finalised recording leaves the active map and keeps its view.
  q.remove_active(id);
  EXPECT_TRUE(q.active().empty());
  EXPECT_EQ(q.views().size(), 1u);
}

TEST_F(QueueTest, deletes_only_failed_recordings) {
  using R = journal::RecordingJournal;
  Journal failed =
      stored("2025-03-04T09:00:00Z", [](R& r) { r.outcome = Outcome::failed("segment_conflict"); });
  Journal gone =
      stored("2025-03-04T09:01:00Z", [](R& r) { r.outcome = Outcome::failed("upload_invalid"); });
  Journal active =
      stored("2025-03-04T09:02:00Z", [](R& r) { r.segments = {segment(0, SegmentState::Written)}; });
  UploadQueue q = make_queue();
  q.restore(root_);
  ASSERT_EQ(q.views().size(), 3u);

  // A recording still being sent and an unknown id give the same answer, and neither changes the
  // folder or the views.
  EXPECT_EQ(q.delete_failed(active.record.client_upload_id), DeleteOutcome::NotDeletable);
  EXPECT_EQ(q.delete_failed(Uuid::v4()), DeleteOutcome::NotDeletable);
  EXPECT_TRUE(fs::exists(active.dir));
  EXPECT_EQ(q.views().size(), 3u);

  EXPECT_EQ(q.delete_failed(failed.record.client_upload_id), DeleteOutcome::Deleted);
  EXPECT_FALSE(fs::exists(failed.dir));
  EXPECT_FALSE(q.is_failed(failed.record.client_upload_id));

  // A folder that is already missing counts as deleted, because the wanted end state is reached;
  // the queue then forgets the recording, so a second call finds nothing to delete.
  fs::remove_all(gone.dir);  // removed by hand
  EXPECT_EQ(q.delete_failed(gone.record.client_upload_id), DeleteOutcome::Deleted);
  ASSERT_EQ(q.views().size(), 1u);
  EXPECT_EQ(q.views()[0].client_upload_id, active.record.client_upload_id);
  EXPECT_EQ(q.delete_failed(gone.record.client_upload_id), DeleteOutcome::NotDeletable);
}

TEST_F(QueueTest, a_folder_that_cannot_be_removed_stays_failed) {
  Journal j = stored("2025-03-04T09:00:00Z", [](journal::RecordingJournal& r) {
    r.outcome = Outcome::failed("payload_too_large");
  });
  UploadQueue q = make_queue();
  const Uuid id = j.record.client_upload_id;
  // A folder below a plain file cannot be reached (ENOTDIR), which is not "already gone".
  std::ofstream(root_ / "plain") << "x";
  // Only the copy in memory points here; the real folder stays below root_ and goes away in
  // TearDown.
  j.dir = root_ / "plain" / "x";
  auto shared = journal::share(j);
  // The queue is filled by hand instead of through restore, so that the journal it holds carries
  // the altered folder.
  q.set_view(id, view_of(q.base(), shared, UploadState::Failed, "payload_too_large"));
  q.move_to_failed(id, shared);

  base::log::LogCapture logs;
  EXPECT_EQ(q.delete_failed(id), DeleteOutcome::StorageError);
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "lorvek_desktop_lib::upload::queue",
                            "suppression de l'enregistrement : "));
  // The recording keeps its failed entry and its view, so the deletion can be asked for again.
  EXPECT_TRUE(q.is_failed(id));
  EXPECT_EQ(q.views().size(), 1u);
}

TEST_F(QueueTest, views_never_wait_for_a_busy_journal) {
  UploadQueue q = make_queue();
  auto j = journal::share(stored("2025-03-04T09:00:00Z"));
  q.track(j);
  // Read before the lock is held below; locking the journal again from this thread could block it
  // for good.
  const Uuid id = j->lock()->record.client_upload_id;
  auto held = j->lock();  // the recorder in the middle of a segment write
  // std::launch::async forces a separate thread. A deferred call would run only at get(), and
  // wait_for would never report it as ready.
  auto views = std::async(std::launch::async, [&] { return q.views().size(); });
  auto flagged = std::async(std::launch::async, [&] { return q.is_active(id); });
  // Ten seconds is a generous bound that matters only if views() waits for the held journal.
  ASSERT_EQ(views.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(views.get(), 1u);
  EXPECT_TRUE(flagged.get());
}

TEST_F(QueueTest, a_view_counts_segments_and_serialises_compactly) {
  Journal j = stored("2025-03-04T09:15:00.5Z", [](journal::RecordingJournal& r) {
    // The quotes in the title check that JSON escaping is applied.
    r.title = "Point \"hebdo\"";
    r.segments = {segment(0, SegmentState::Acked), segment(1, SegmentState::Sent),
                  segment(2, SegmentState::Written)};
  });
  auto shared = journal::share(j);
  const auto base = url("https://lorvek.example:8443");
  UploadView v = view_of(base, shared, UploadState::Blocked, "quota_reached");
  // The text is compared exactly, so key order and the absence of spaces are part of the check,
  // and an absent web_url must appear as null. Doubled braces are how fmt writes a single one.
  EXPECT_EQ(
      to_json_text(v),
      fmt::format(
          R"({{"client_upload_id":"{}","title":"Point \"hebdo\"","started_at":"2025-03-04T09:15:00.500+00:00",)"
          R"("acked":1,"written":3,"capture_finished":false,"state":"blocked","code":"quota_reached","web_url":null}})",
          j.record.client_upload_id.to_string()));

  // A view is a snapshot, so it is built again after each change of the outcome. The query and
  // fragment of the stored path must survive, as must the port of the base.
  shared->lock()->record.outcome = Outcome::finalized("rec_1", "/meetings/rec_1?tab=notes#top");
  v = view_of(base, shared, UploadState::Done, std::nullopt);
  EXPECT_EQ(v.web_url, "https://lorvek.example:8443/meetings/rec_1?tab=notes#top");
  EXPECT_EQ(base::json::dump_compact(to_json(std::vector<UploadView>{v})).substr(0, 2), "[{");

  // A stored path that is a full address on another host gives no link, although the state is
  // Done.
  shared->lock()->record.outcome = Outcome::finalized("rec_1", "https://elsewhere.example/x");
  EXPECT_FALSE(view_of(base, shared, UploadState::Done, std::nullopt).web_url.has_value());
  shared->lock()->record.outcome = Outcome::failed("upload_invalid");
  EXPECT_FALSE(view_of(base, shared, UploadState::Failed, "upload_invalid").web_url.has_value());

  const std::pair<UploadState, const char*> texts[] = {{UploadState::Sending, "sending"},
                                                       {UploadState::Retrying, "retrying"},
                                                       {UploadState::AuthRequired, "auth_required"},
                                                       {UploadState::Blocked, "blocked"},
                                                       {UploadState::Failed, "failed"},
                                                       {UploadState::Done, "done"}};
  for (const auto& [s, text] : texts) EXPECT_EQ(to_text(s), text);
}

TEST(SafeLorvekUrl, keeps_only_paths_on_the_base_origin) {
  const auto base = url("https://lorvek.example");
  // One slash and 511 letters make 512 bytes, the longest path accepted; one letter more is
  // refused.
  const std::string long_path = "/" + std::string(511, 'a');
  // Accepted paths start with a single slash, and are normalised: dot segments are resolved and
  // non-ASCII bytes are percent-encoded. "//" would name another host, and a backslash can be read
  // as a slash by URL parsers. "://" is refused even within a query or fragment.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/meetings/abc", "https://lorvek.example/meetings/abc"},
      {"/", "https://lorvek.example/"},
      {"/meetings/abc?x=1#n", "https://lorvek.example/meetings/abc?x=1#n"},
      {"/a/../meetings/./b", "https://lorvek.example/meetings/b"},
      {"/réunion", "https://lorvek.example/r%C3%A9union"},
      {long_path, "https://lorvek.example" + long_path},  // 512 bytes
      {long_path + "a", std::nullopt},                    // 513 bytes
      {"", std::nullopt},
      {"meetings/abc", std::nullopt},
      {"//evil.example/x", std::nullopt},
      {"/meetings\\abc", std::nullopt},
      {"/\\evil.example", std::nullopt},
      {"/x?next=https://evil.example", std::nullopt},
      {"/x#://", std::nullopt},
      {"https://lorvek.example/x", std::nullopt},
      {"/\t/evil.example/x", std::nullopt},  // tabs are dropped: "//evil.example/x"
      {"/\n/evil.example", std::nullopt},
      {" /meetings", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(safe_lorvek_url(base, path), want) << path;

  // The port of the base is part of its origin.
  EXPECT_EQ(safe_lorvek_url(url("http://127.0.0.1:8080/app/"), "/meetings/1"),
            "http://127.0.0.1:8080/meetings/1");
  // 443 is the default port of https, so it is dropped from the result, while 8080 above is kept.
  EXPECT_EQ(safe_lorvek_url(url("https://lorvek.example:443"), "/m"), "https://lorvek.example/m");
}

}  // namespace
}  // namespace upload
