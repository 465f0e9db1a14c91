/*
 * Checks the journal in two parts: the JSON text alone against golden strings, and the folder
 * operations on real files in a temporary root. The format tests derive their refused and accepted
 * inputs from the golden texts by small edits, so a change of format has to be carried into those
 * texts and the fragments that edited looks for. The folder tests provoke failures by placing a
 * folder where a file has to go, and reload from disk to tell what was saved from what is only in
 * memory.
 */
#include "journal/journal.h"

#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/crypto/sha256.h"
#include "base/log/capture.h"
#include "base/uuid/uuid.h"
#include "journal/format.h"
#include "journal/private_file.h"
#include "support/files.h"

namespace journal {
namespace {

namespace fs = std::filesystem;

UtcTime at(std::string_view text) { return base::time::parse_rfc3339(text).value(); }

// A constant id, needed because the golden texts are compared byte for byte; create_for_org draws
// a new one on each call.
base::uuid::Uuid fixed_id() {
  return base::uuid::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
}

using test_support::read_text;

// Plants a file behind the journal's back: no staging file, no entry in the record, and the rights
// are those of the process's umask. The parent folder must already exist.
void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The mask keeps the set-id and sticky bits too, so a match with 0700 also shows that these are
// off. When stat fails the result is 0 and the test is marked failed.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Each test gets its own root, two levels below the temporary directory, and SetUp only computes
// the path. The root is thus missing until create() runs, which the listing test relies on, and
// create_for_org has to make the parent as well. TearDown removes that parent, and with it all
// that the test left.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("journal_test_" + base::uuid::Uuid::v4().to_string()) /
            "recordings";
  }
  void TearDown() override { fs::remove_all(root_.parent_path()); }

  // Uses one instant for both the start and the consent. Only `started` can be chosen, since it is
  // what Journal::list sorts by.
  Journal create(std::string_view started = "2025-03-04T09:15:00Z") {
    auto t = at(started);
    auto j = Journal::create_for_org(root_, "Réunion", t, Consent{t, "remote_informed"}, {}, {});
    // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
    // compile in a function that returns a Journal.
    EXPECT_TRUE(j.has_value()) << j.error().message;
    return std::move(*j);
  }

  fs::path root_;
};

// Leaves the version, the ids, the segments and the outcome at their defaults, so kFreshGolden
// also pins what those defaults are.
RecordingJournal fresh_record() {
  RecordingJournal r;
  r.client_upload_id = fixed_id();
  r.title = "Réunion du 4 mars";
  r.started_at = at("2025-03-04T09:15:00Z");
  r.consent = Consent{r.started_at, "remote_informed"};
  return r;
}

// Spaces, key order and the lack of a final line break all count in the comparison. The start and
// the consent hold the same time, and a search for that text finds `started_at` first.
constexpr std::string_view kFreshGolden = R"({
  "version": 1,
  "client_upload_id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
  "title": "Réunion du 4 mars",
  "started_at": "2025-03-04T09:15:00Z",
  "consent": {
    "confirmed_at": "2025-03-04T09:15:00Z",
    "mode": "remote_informed"
  },
  "upload_id": null,
  "segments": [],
  "capture_finished": false,
  "outcome": null
})";

// Holds the largest values of both widths, 2^64 - 1 for a size and 2^32 - 1 for an index, which a
// detour through a double or a signed type would spoil. The title shows the escaping: the quote,
// the tab and the control character are escaped, the slash and the accented letter are not.
// Fractions of a second come in groups of three digits, so .12 is written as .120.
constexpr std::string_view kFullGolden = R"({
  "version": 1,
  "client_upload_id": "67e55044-10b1-426f-9247-bb680e5fe0c8",
  "organization_id": "org-7",
  "subject_id": "sub-42",
  "title": "Point \"hebdo\"\t/équipe\u001f",
  "started_at": "2025-03-04T09:15:00.120Z",
  "consent": {
    "confirmed_at": "2025-03-04T09:15:00.123456Z",
    "mode": "remote_informed"
  },
  "upload_id": "up_1",
  "segments": [
    {
      "index": 0,
      "sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
      "bytes": 18446744073709551615,
      "duration_ms": 60000,
      "state": "acked"
    },
    {
      "index": 4294967295,
      "sha256": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
      "bytes": 0,
      "duration_ms": 1,
      "state": "sent"
    }
  ],
  "capture_finished": true,
  "outcome": {
    "kind": "finalized",
    "recording_id": "rec_9",
    "web_path": "/meetings/rec_9"
  }
})";

// The counterpart of kFullGolden, to be changed together with it.
RecordingJournal full_record() {
  RecordingJournal r = fresh_record();
  r.organization_id = "org-7";
  r.subject_id = "sub-42";
  // A \x escape takes all the hex digits that follow it, so it stands last in the literal.
  r.title = "Point \"hebdo\"\t/équipe\x1f";
  r.started_at = at("2025-03-04T09:15:00.12Z");
  r.consent.confirmed_at = at("2025-03-04T09:15:00.123456Z");
  r.upload_id = "up_1";
  r.segments = {
      {0, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 18446744073709551615ull,
       60000, SegmentState::Acked},
      {4294967295u, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0, 1,
       SegmentState::Sent},
  };
  r.capture_finished = true;
  r.outcome = Outcome::finalized("rec_9", "/meetings/rec_9");
  return r;
}

// Both directions are held against the fixed text: a writer and a reader that shared one mistake
// would still pass a plain round trip.
TEST(JournalFormat, writes_the_golden_bytes_and_reads_them_back) {
  for (const auto& [record, golden] :
       {std::pair{fresh_record(), kFreshGolden}, std::pair{full_record(), kFullGolden}}) {
    EXPECT_EQ(serialize_journal(record), golden);
    auto back = parse_journal(golden);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, record);
  }
}

TEST(JournalFormat, writes_a_failed_outcome_in_two_lines) {
  RecordingJournal r = fresh_record();
  r.capture_finished = true;
  r.outcome = Outcome::failed("empty_recording");
  const std::string text = serialize_journal(r);
  // Only the tail is compared, from `capture_finished` on: a failed outcome has `kind` and `code`
  // and none of the members of a finalized one.
  EXPECT_TRUE(text.ends_with(R"(
  "capture_finished": true,
  "outcome": {
    "kind": "failed",
    "code": "empty_recording"
  }
})")) << text;
  EXPECT_EQ(parse_journal(text).value(), r);
}

TEST(JournalFormat, converts_times_with_an_offset_to_utc) {
  std::string text(kFreshGolden);
  // The 20 characters are the length of the time replaced, and the first hit is `started_at`.
  // 11:15:00.5 at +02:00 is 09:15:00.5 UTC, which the writer then gives as .500Z.
  text.replace(text.find("2025-03-04T09:15:00Z"), 20, "2025-03-04T11:15:00.5+02:00");
  auto r = parse_journal(text);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->started_at, at("2025-03-04T09:15:00.500Z"));
  EXPECT_TRUE(serialize_journal(*r).find("\"started_at\": \"2025-03-04T09:15:00.500Z\"") !=
              std::string::npos);
}

// Replaces the first occurrence of `from` in the fresh golden file by `to`.
std::string edited(std::string_view from, std::string_view to, std::string_view base = kFullGolden) {
  std::string text(base);
  auto pos = text.find(from);
  // A fragment that is gone from the golden text has to fail here; otherwise an acceptance case
  // would parse the unedited text and pass without testing anything.
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

// Each row spoils one thing in a journal that is otherwise readable, so that the refusal can be
// put down to that one thing.
TEST(JournalFormat, refuses_malformed_journals) {
  struct Case {
    const char* name;
    std::string text;
    std::string_view message;  // a fragment of the refusal, or empty
  };
  // Version 4294967297 is 2^32 + 1, which would become the valid 1 if it were cut to 32 bits.
  // Edits hit the first match: `"bytes": 0` and `"duration_ms": 1,` exist only in the second
  // segment, while `"index": 0,` is in the first. Where a value is swapped for another type, the
  // old array or object moves to an unknown member ("x", "o"), which keeps the text valid JSON and
  // leaves the type as the reason for the refusal.
  const Case cases[] = {
      {"version 2", edited("\"version\": 1", "\"version\": 2"), "version de journal inconnue"},
      {"version 0", edited("\"version\": 1", "\"version\": 0"), "version de journal inconnue"},
      {"version missing", edited("\"version\": 1,", ""), ""},
      {"version as text", edited("\"version\": 1", "\"version\": \"1\""), ""},
      {"version beyond 32 bits", edited("\"version\": 1", "\"version\": 4294967297"), ""},
      {"top-level member twice", edited("\"title\"", "\"title\": \"x\", \"title\""), ""},
      {"consent member twice", edited("\"mode\"", "\"mode\": \"a\", \"mode\""), ""},
      {"segment member twice", edited("\"bytes\": 0", "\"bytes\": 0, \"bytes\": 0"), ""},
      {"outcome member twice", edited("\"kind\"", "\"kind\": \"failed\", \"kind\""), ""},
      {"segments missing", edited("\"segments\"", "\"segments_old\""), ""},
      {"segments not an array", edited("\"segments\": [", "\"segments\": 3, \"x\": ["), ""},
      {"client_upload_id missing", edited("\"client_upload_id\"", "\"id\""), ""},
      {"client_upload_id not a UUID", edited("67e55044-10b1", "67e55044-10bz"), ""},
      {"title missing", edited("\"title\"", "\"name\""), ""},
      {"title null", edited("\"Point \\\"hebdo\\\"\\t/équipe\\u001f\"", "null"), ""},
      {"started_at missing", edited("\"started_at\"", "\"started\""), ""},
      {"started_at not a time", edited("2025-03-04T09:15:00.120Z", "2025-03-04 morning"), ""},
      {"started_at impossible date", edited("2025-03-04T09:15:00.120Z", "2025-02-30T09:15:00Z"), ""},
      {"consent missing", edited("\"consent\"", "\"consent_old\""), ""},
      {"consent mode missing", edited("\"mode\"", "\"mode_old\""), ""},
      {"consent confirmed_at missing", edited("\"confirmed_at\"", "\"at\""), ""},
      {"capture_finished missing", edited("\"capture_finished\"", "\"finished\""), ""},
      {"capture_finished as number", edited("\"capture_finished\": true", "\"capture_finished\": 1"),
       ""},
      {"segment index missing", edited("\"index\": 0,", ""), ""},
      {"segment sha256 missing", edited("\"sha256\"", "\"sha\""), ""},
      {"segment duration missing", edited("\"duration_ms\": 1,", ""), ""},
      {"segment state missing", edited("\"state\": \"sent\"", "\"status\": \"sent\""), ""},
      {"segment state unknown", edited("\"sent\"", "\"uploaded\""), "uploaded"},
      {"segment state in capitals", edited("\"acked\"", "\"Acked\""), ""},
      {"segment index beyond 32 bits", edited("4294967295", "4294967296"), ""},
      {"segment bytes negative", edited("\"bytes\": 0", "\"bytes\": -1"), ""},
      {"segment bytes beyond 64 bits", edited("18446744073709551615", "18446744073709551616"), ""},
      {"segment duration fractional", edited("\"duration_ms\": 1", "\"duration_ms\": 1.0"), ""},
      {"segment not an object", edited("\"segments\": [", "\"segments\": [7,"), ""},
      {"outcome kind unknown", edited("\"finalized\"", "\"done\""), "done"},
      {"outcome kind missing", edited("\"kind\": \"finalized\",", ""), ""},
      {"outcome not an object", edited("\"outcome\": {", "\"outcome\": \"x\", \"o\": {"), ""},
      {"finalized without web_path", edited("\"web_path\"", "\"path\""), ""},
      {"finalized without recording_id", edited("\"recording_id\"", "\"id\""), ""},
      {"failed without code", edited("\"kind\": \"finalized\"", "\"kind\": \"failed\""), ""},
      {"upload_id as number", edited("\"up_1\"", "12"), ""},
      {"organization_id as number", edited("\"org-7\"", "7"), ""},
      {"an array", "[" + std::string(kFreshGolden) + "]", ""},
      {"text after the object", std::string(kFreshGolden) + " {}", ""},
      {"truncated", std::string(kFreshGolden.substr(0, kFreshGolden.size() / 2)), ""},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    auto r = parse_journal(c.text);
    EXPECT_FALSE(r.has_value()) << c.name;
    if (!r.has_value()) {
      EXPECT_EQ(r.error().kind, IoErrorKind::Other) << c.name;
      // An empty fragment is found at position 0 in any message, so rows with "" check only the
      // refusal and its kind.
      EXPECT_NE(r.error().message.find(c.message), std::string::npos)
          << c.name << ": " << r.error().message;
    }
  }
}

TEST(JournalFormat, accepts_what_the_reading_rules_allow) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Nested calls of edited work from the inside out, each on the result of the one within. The
  // checks after the loop pick rows 1, 3 and 4 by position, so a new row belongs at the end.
  const Case cases[] = {
      {"unknown members everywhere",
       edited("\"title\"", "\"extra\": {\"a\": [1]}, \"title\"",
              edited("\"mode\"", "\"note\": 1, \"mode\"",
                     edited("\"bytes\": 0", "\"bytes\": 0, \"crc\": 5",
                            edited("\"kind\"", "\"why\": null, \"kind\""))))},
      {"identity and upload id null",
       edited("\"org-7\"", "null", edited("\"sub-42\"", "null", edited("\"up_1\"", "null")))},
      {"outcome missing",
       edited(",\n  \"outcome\": {\n    \"kind\": \"finalized\",\n    "
              "\"recording_id\": \"rec_9\",\n    \"web_path\": \"/meetings/rec_9\"\n  }",
              "")},
      {"members in another order", R"( {"segments": [], "capture_finished": false,
          "consent": {"mode": "m", "confirmed_at": "2025-03-04T09:15:00Z"},
          "started_at": "2025-03-04T09:15:00Z", "title": "t",
          "client_upload_id": "{67E55044-10B1-426F-9247-BB680E5FE0C8}", "version": 1} )"},
      {"segments out of order and repeated", edited("\"index\": 4294967295", "\"index\": 0")},
  };
  for (const Case& c : cases) {
    auto r = parse_journal(c.text);
    EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().message);
  }
  auto r = parse_journal(cases[1].text).value();
  // For these three members null reads the same as a missing member.
  EXPECT_FALSE(r.organization_id || r.subject_id || r.upload_id);
  // The id was given in braces and capitals, and still equals the plain lower-case one.
  EXPECT_EQ(parse_journal(cases[3].text)->client_upload_id, fixed_id());
  EXPECT_EQ(parse_journal(cases[4].text)->segments.size(), 2u);  // taken as it stands
}

TEST_F(JournalTest, creates_a_private_folder_with_a_fresh_journal) {
  const auto t = at("2025-03-04T09:15:00Z");
  auto j =
      Journal::create_for_org(root_, "Réunion", t, Consent{t, "remote_informed"}, "org-7", "sub-42");
  ASSERT_TRUE(j.has_value()) << j.error().message;
  // The folder's name is the only link between the path and the id, so both are compared.
  EXPECT_EQ(j->dir, root_ / j->record.client_upload_id.to_string());
  EXPECT_EQ(j->record.client_upload_id.version(), 4);
  EXPECT_EQ(mode_of(root_), 0700u);
  EXPECT_EQ(mode_of(j->dir), 0700u);
  EXPECT_EQ(mode_of(j->journal_path()), 0600u);
  EXPECT_EQ(fs::directory_iterator(j->dir)->path().filename(), "journal.json");  // nothing else

  auto loaded = Journal::load(j->dir);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  // Equality with the record in memory shows that nothing, the two identity fields included, is
  // lost on the way to disk and back.
  EXPECT_EQ(loaded->record, j->record);
  EXPECT_EQ(read_text(j->journal_path()), serialize_journal(j->record));
  EXPECT_NE(
      read_text(j->journal_path()).find("\"organization_id\": \"org-7\",\n  \"subject_id\": \"sub-42\""),
      std::string::npos);

  // Without an organisation the identity keys are left out.
  Journal plain = create();
  // The two kinds of absence differ in the file: the identity keys vanish, whereas `upload_id` and
  // `outcome` stay as null.
  const std::string text = read_text(plain.journal_path());
  EXPECT_EQ(text.find("organization_id"), std::string::npos);
  EXPECT_EQ(text.find("subject_id"), std::string::npos);
  EXPECT_NE(text.find("\"upload_id\": null"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"outcome\": null\n}"));

  // The root is set to 0700 on every call, even when it existed with other rights.
  ::chmod(root_.c_str(), 0755);
  // Called for its effect on the root alone; the new recording is not used.
  create();
  EXPECT_EQ(mode_of(root_), 0700u);
}

TEST_F(JournalTest, a_segment_written_again_replaces_its_entry) {
  Journal j = create();
  // Three different lengths, so that the size in an entry tells which write it came from.
  const std::vector<std::uint8_t> a(10, 'a'), b(20, 'b'), c(30, 'c');
  // The hashes are not real digests: write_segment stores what it is handed, and the test can tell
  // the entries apart by them.
  ASSERT_TRUE(j.write_segment(3, a, "hash-a", 1000));
  ASSERT_TRUE(j.write_segment(1, b, "hash-b", 2000));
  ASSERT_TRUE(j.write_segment(3, c, "hash-c", 3000));

  // Index 3 was written first and last, yet it has one entry, with the later values, and stands
  // after 1.
  const std::vector<SegmentEntry> want = {{1, "hash-b", 20, 2000, SegmentState::Written},
                                          {3, "hash-c", 30, 3000, SegmentState::Written}};
  EXPECT_EQ(j.record.segments, want);
  EXPECT_EQ(Journal::load(j.dir)->record.segments, want);
  EXPECT_EQ(j.read_segment(3).value(), c);
  EXPECT_EQ(mode_of(j.dir / "segment-00003.m4a"), 0600u);
  // Index 2 lies between two listed segments but never got a file.
  auto missing = j.read_segment(2);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
}

TEST(JournalNames, pads_segment_indices_to_five_digits) {
  EXPECT_EQ(segment_file_name(0), "segment-00000.m4a");
  EXPECT_EQ(segment_file_name(7), "segment-00007.m4a");
  // Five digits is a minimum width: a longer index is written in full, not cut.
  EXPECT_EQ(segment_file_name(123456), "segment-123456.m4a");
}

// The rows probe the limits: the largest index and the one after it, too little and too much
// padding, a letter among the digits, and an extension that differs only in case.
TEST(JournalNames, reads_back_only_the_names_it_writes) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"segment-00007.m4a", 7},
      {"segment-123456.m4a", 123456},
      {"segment-4294967295.m4a", UINT32_MAX},
      {"segment-4294967296.m4a", std::nullopt},
      {"segment-7.m4a", std::nullopt},
      {"segment-000007.m4a", std::nullopt},
      {"segment-0000a.m4a", std::nullopt},
      {"segment-00007.tmp", std::nullopt},
      {"segment-00007.M4A", std::nullopt},
      {"journal.json", std::nullopt},
  };
  for (const auto& [name, index] : cases) EXPECT_EQ(segment_index_of(name), index) << name;
}

TEST_F(JournalTest, takes_back_the_unbroken_run_of_checked_segment_files_after_its_last_entry) {
  // The check accepts files that start with "ok", ten milliseconds a byte.
  const SegmentCheck check = [](std::span<const std::uint8_t> b) -> std::optional<std::uint64_t> {
    // The length is tested first, so the two reads stay inside a file of fewer than two bytes.
    if (b.size() < 2 || b[0] != 'o' || b[1] != 'k') return std::nullopt;
    return b.size() * 10;
  };
  auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };

  // Segment 1 is placed, then the journal's save fails: the file is there, the journal on disk
  // lists segment 0 only.
  Journal j = create();
  ASSERT_TRUE(j.write_segment(0, bytes("ok-zero"), "h0", 60'000));
  // A save stages its text in journal.tmp, so a folder of that name makes it fail, while segment 1
  // goes through its own staging file and is placed. The inner folder keeps a plain remove from
  // clearing the way.
  fs::create_directories(j.dir / "journal.tmp" / "in-the-way");
  ASSERT_FALSE(j.write_segment(1, bytes("ok-one"), "h1", 60'000));
  fs::remove_all(j.dir / "journal.tmp");
  write_text(j.segment_path(2), "ok-two!");
  write_text(j.segment_path(3), "torn");     // refused: stops the run
  write_text(j.segment_path(4), "ok-four");  // after the refused one: stays out
  // `j` still lists segment 1 in memory after the failed save; only a reload shows what the
  // journal on disk says.
  Journal loaded = Journal::load(j.dir).value();
  EXPECT_EQ(loaded.unlisted_segments().value(), (std::vector<std::uint32_t>{1, 2, 3, 4}));

  EXPECT_EQ(loaded.adopt_segments(check), (std::vector<std::uint32_t>{1, 2}));
  // Segment 0 keeps the values it was listed with, though the check would give 70 ms for its 7
  // bytes. The adopted ones are measured anew: "ok-one" has 6 bytes and so 60 ms, "ok-two!" has 7
  // and so 70 ms.
  const std::vector<SegmentEntry> want = {
      {0, "h0", 7, 60'000, SegmentState::Written},
      {1, base::crypto::sha256_hex(std::string_view("ok-one")), 6, 60, SegmentState::Written},
      {2, base::crypto::sha256_hex(std::string_view("ok-two!")), 7, 70, SegmentState::Written},
  };
  EXPECT_EQ(loaded.record.segments, want);
  EXPECT_EQ(loaded.unlisted_segments().value(), (std::vector<std::uint32_t>{3, 4}));
  // The run now starts at 3, and the refused file stops it at once.
  EXPECT_TRUE(loaded.adopt_segments(check).empty());  // nothing more to take

  // With no entry the run starts at 0; a missing index stops it at once.
  Journal empty = create();
  write_text(empty.segment_path(0), "ok-zero");
  EXPECT_EQ(empty.adopt_segments(check), (std::vector<std::uint32_t>{0}));
  Journal gap = create();
  write_text(gap.segment_path(1), "ok-one");
  EXPECT_TRUE(gap.adopt_segments(check).empty());
  EXPECT_EQ(gap.unlisted_segments().value(), (std::vector<std::uint32_t>{1}));
}

TEST_F(JournalTest, a_failed_segment_write_leaves_the_journal_unchanged) {
  Journal j = create();
  // A folder in place of the segment file makes the rename fail.
  fs::create_directories(j.dir / "segment-00000.m4a" / "x");
  const std::vector<std::uint8_t> bytes(5, 1);
  auto r = j.write_segment(0, bytes, "h", 1);
  ASSERT_FALSE(r.has_value());
  // Memory and disk are checked apart: write_segment must return before it edits `record`, and
  // before it saves.
  EXPECT_TRUE(j.record.segments.empty());
  EXPECT_TRUE(Journal::load(j.dir)->record.segments.empty());
  // The staging file outlives the failure; purge_audio and remove_folder both take it away.
  EXPECT_TRUE(fs::exists(j.dir / "segment-00000.tmp"));
}

TEST_F(JournalTest, lists_readable_journals_oldest_first) {
  EXPECT_TRUE(Journal::list(root_).value().empty());  // no root yet

  // Created out of time order, so that neither creation order nor its reverse gives the expected
  // list.
  Journal late = create("2025-03-04T10:00:00Z");
  Journal early = create("2025-03-04T08:00:00Z");
  Journal same1 = create("2025-03-04T09:00:00Z");
  Journal same2 = create("2025-03-04T09:00:00Z");
  // Starts before all the others: if it were listed by mistake, it would take the first place.
  Journal newer_version = create("2025-03-04T07:00:00Z");
  // save writes the version as it stands in the record, and only the reader insists on 1. That
  // makes a well-formed journal that load refuses.
  newer_version.record.version = 2;
  ASSERT_TRUE(newer_version.save());
  fs::create_directories(root_ / "failed-at-creation");
  write_text(root_ / "stray-file", "x");

  // Capturing starts after the setup, so the count of records below covers the listing only.
  base::log::LogCapture logs;
  auto listed = Journal::list(root_);
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  ASSERT_EQ(listed->size(), 4u);
  EXPECT_EQ((*listed)[0].dir, early.dir);
  EXPECT_EQ((*listed)[3].dir, late.dir);
  // Equal start times keep the order in which the folder lists them.
  std::vector<fs::path> order;
  // The order of a directory is not specified, so it is read from the same unchanged folder
  // instead of being assumed from the order of creation.
  for (const auto& e : fs::directory_iterator(root_))
    if (e.path() == same1.dir || e.path() == same2.dir) order.push_back(e.path());
  EXPECT_EQ((*listed)[1].dir, order[0]);
  EXPECT_EQ((*listed)[2].dir, order[1]);

  EXPECT_TRUE(logs.contains(spdlog::level::warn, "lorvek_desktop_lib::journal",
                            "journal illisible ignoré : version de journal inconnue"));
  EXPECT_EQ(logs.records().size(), 1u);                   // the stray entries are skipped silently
  EXPECT_TRUE(fs::exists(newer_version.journal_path()));  // never repaired or deleted

  // A root that exists but cannot be listed is an error.
  EXPECT_FALSE(Journal::list(root_ / "stray-file").has_value());
}

TEST_F(JournalTest, purges_audio_and_staging_files_only) {
  Journal j = create();
  // Names on both sides of the rule: ".m4a" is a bare leading dot without an extension, and
  // "notes.M4A" differs in case, so both stay; journal.tmp goes like any other staging file.
  for (const char* name :
       {"segment-00000.m4a", "segment-00001.tmp", "journal.tmp", "notes.M4A", ".m4a", "readme.txt"})
    write_text(j.dir / name, "x");
  ASSERT_TRUE(j.purge_audio());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(j.dir)) left.push_back(e.path().filename().string());
  // Directory order varies, and sorting makes the comparison independent of it.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".m4a", "journal.json", "notes.M4A", "readme.txt"}));

  // A copy that points to a folder that does not exist; `j` keeps its own path for the removal
  // below.
  Journal gone = j;
  gone.dir = root_ / "missing";
  EXPECT_EQ(gone.purge_audio().error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(gone.remove_folder().error().kind, IoErrorKind::NotFound);
  // The files that the purge spared are still there, so this also shows that the removal does not
  // depend on their names.
  ASSERT_TRUE(j.remove_folder());
  EXPECT_FALSE(fs::exists(j.dir));
}

}  // namespace
}  // namespace journal
