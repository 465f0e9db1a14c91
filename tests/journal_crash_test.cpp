// The journal under sudden death: a writer process (journal_crash_writer) creates recordings,
// writes segments and saves journals in a loop, and is killed with SIGKILL at random moments.
// After every kill each journal must load, every segment it lists must be on disk with the
// recorded size and SHA-256, and the upload queue must rebuild itself from what is left.
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/crypto/sha256.h"
#include "base/uuid/uuid.h"
#include "journal/journal.h"
#include "journal/private_file.h"
#include "support/memory_secret_store.h"
#include "upload/queue.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kKills = 250;

struct Tally {
  int kills = 0;
  int inconsistencies = 0;
  int journals = 0;
  int segments = 0;
  int folders_without_journal = 0;
  int kills_with_staging_file = 0;
  std::vector<std::string> first_problems;

  void problem(std::string what) {
    ++inconsistencies;
    if (first_problems.size() < 20) first_problems.push_back(std::move(what));
  }
};

// Starts the writer with its standard output on a pipe; gives its pid and the pipe's read end.
std::pair<pid_t, int> spawn_writer(const fs::path& root, std::uint64_t seed) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  const std::string seed_text = std::to_string(seed);
  const std::string root_text = root.string();
  char* argv[] = {const_cast<char*>(JOURNAL_CRASH_WRITER), const_cast<char*>(root_text.c_str()),
                  const_cast<char*>(seed_text.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, JOURNAL_CRASH_WRITER, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  EXPECT_EQ(rc, 0) << JOURNAL_CRASH_WRITER;
  return {pid, fds[0]};
}

void check_account_file(const fs::path& path, Tally& t) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  auto bytes = journal::read_whole_file(path);
  if (!bytes) return t.problem("account.json unreadable: " + bytes.error().message);
  const std::string text(bytes->begin(), bytes->end());
  const auto a = text.find(':');
  const auto b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos) return t.problem("account.json torn: " + text.substr(0, 80));
  const std::string payload = text.substr(b + 1);
  if (text.substr(0, a) != std::to_string(payload.size()) ||
      text.substr(a + 1, b - a - 1) != base::crypto::sha256_hex(payload))
    t.problem("account.json torn");
}

// Loads every journal of `root` and checks its segments. Gives the loaded journals.
std::vector<journal::Journal> check_journals(const fs::path& root, Tally& t) {
  std::vector<journal::Journal> loaded;
  std::error_code ec;
  if (!fs::exists(root, ec)) return loaded;
  bool staging_seen = false;
  for (const auto& entry : fs::directory_iterator(root)) {
    const fs::path dir = entry.path();
    for (const auto& f : fs::directory_iterator(dir))
      if (f.path().extension() == ".tmp") staging_seen = true;
    if (!fs::exists(dir / "journal.json")) {
      ++t.folders_without_journal;  // killed between the folder's creation and its first save
      continue;
    }
    auto j = journal::Journal::load(dir);
    if (!j) {
      t.problem(fmt::format("{}: {}", dir.string(), j.error().message));
      continue;
    }
    ++t.journals;
    if (j->record.client_upload_id.to_string() != dir.filename().string())
      t.problem(dir.string() + ": id does not name the folder");
    for (const auto& s : j->record.segments) {
      ++t.segments;
      auto bytes = j->read_segment(s.index);
      if (!bytes) {
        t.problem(fmt::format("{} segment {}: {}", dir.string(), s.index, bytes.error().message));
      } else if (bytes->size() != s.bytes) {
        t.problem(fmt::format("{} segment {}: {} bytes, journal says {}", dir.string(), s.index,
                              bytes->size(), s.bytes));
      } else if (base::crypto::sha256_hex(*bytes) != s.sha256) {
        t.problem(fmt::format("{} segment {}: SHA-256 differs", dir.string(), s.index));
      }
    }
    loaded.push_back(std::move(*j));
  }
  if (staging_seen) ++t.kills_with_staging_file;
  auto listed = journal::Journal::list(root);
  if (!listed || listed->size() != loaded.size()) t.problem("Journal::list disagrees with the folders");
  return loaded;
}

// Restores a queue from `root` and checks it against the journals loaded before.
void check_restore(const fs::path& root, const std::vector<journal::Journal>& before, Tally& t) {
  upload::UploadQueue q(base::url::Url::parse("https://lorvek.example").value(),
                        std::make_shared<test_support::MemorySecretStore>());
  q.restore(root);
  std::size_t want_views = 0, want_active = 0;
  for (const auto& j : before) {
    const auto& r = j.record;
    const auto& id = r.client_upload_id;
    if (r.outcome && r.outcome->as_finalized()) {
      if (q.is_active(id) || q.is_failed(id)) t.problem("a finalised recording was restored");
      continue;
    }
    ++want_views;
    const bool to_send = !r.outcome && (!r.segments.empty() || r.upload_id);
    if (to_send) ++want_active;
    if (q.is_active(id) != to_send || q.is_failed(id) == to_send)
      t.problem(fmt::format("{} restored in the wrong map", id.to_string()));
    auto after = journal::Journal::load(j.dir);
    if (!after) {
      t.problem("journal unreadable after restore: " + after.error().message);
      continue;
    }
    if (!r.outcome && !after->record.capture_finished) t.problem("restore left a capture unfinished");
    if (!r.outcome && !to_send && after->record.outcome != journal::Outcome::failed("empty_recording"))
      t.problem("an empty recording was not marked failed");
  }
  if (q.views().size() != want_views) t.problem("restore made the wrong number of views");
  if (q.active().size() != want_active) t.problem("restore made the wrong number of active recordings");
}

TEST(JournalCrash, no_journal_is_torn_by_a_kill) {
  const fs::path base = fs::path(::testing::TempDir()) /
                        ("journal_crash_" + base::uuid::Uuid::v4().to_string());
  const fs::path root = base / "recordings";
  fs::create_directories(base);
  const std::uint64_t seed = std::random_device{}();
  std::mt19937_64 rng(seed);
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));

  Tally t;
  int writer_failures = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int cycle = 0; cycle < kKills; ++cycle) {
    auto [pid, out] = spawn_writer(root, rng());
    ASSERT_GT(pid, 0);
    // Most kills come once the writer is under way; some hit it while it starts.
    if (rng() % 10 != 0) {
      char c;
      (void)!::read(out, &c, 1);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
      ++t.kills;
    } else {
      ++writer_failures;  // the writer stopped on its own: a failed write
    }

    auto journals = check_journals(root, t);
    check_account_file(base / "account.json", t);
    check_restore(root, journals, t);
    // Start the next writer on an empty folder so that every check stays small.
    fs::remove_all(root);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf(
      "kills %d, inconsistencies %d, journals checked %d, segments checked %d, "
      "folders without journal %d, kills that left a staging file %d, %.1f s\n",
      t.kills, t.inconsistencies, t.journals, t.segments, t.folders_without_journal,
      t.kills_with_staging_file, seconds);
  for (const auto& p : t.first_problems) std::printf("  %s\n", p.c_str());
  ::testing::Test::RecordProperty("kills", t.kills);
  ::testing::Test::RecordProperty("inconsistencies", t.inconsistencies);
  EXPECT_GE(t.kills, 200);
  EXPECT_EQ(writer_failures, 0);
  EXPECT_EQ(t.inconsistencies, 0);
  EXPECT_GT(t.segments, 0);
  fs::remove_all(base);
}

}  // namespace
