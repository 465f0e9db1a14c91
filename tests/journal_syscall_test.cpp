// The order in which the private writer's data reaches stable storage, read from the system
// calls of one write (strace). Killing a process keeps the page cache, so only this shows a
// missing flush: the staging file must be complete and flushed before it is renamed over the
// target, and the folder flushed after the rename.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/uuid/uuid.h"
#include "journal/private_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs a program found on PATH with its output discarded; its exit status, or -1.
int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// One completed system call of the trace, at the place of the trace where it began.
struct Call {
  std::string name;
  std::string args;  // the text between the parentheses, as strace prints it
  long long result;
  long pid = 0;
  std::size_t ended = 0;  // the index of the first call that began after this one ended

  bool on_fd(long long fd) const {
    return args.starts_with(std::to_string(fd) + ",") || args == std::to_string(fd);
  }
};

// Reads "PID name(args) = result" lines (the process id present with -f), joining a call that
// another thread's call cut in two ("name(args <unfinished ...>", then "PID <... name
// resumed>args) = result") at the place where it began. Signals and exits are skipped.
std::vector<Call> read_trace(const fs::path& log) {
  std::vector<Call> out;
  std::map<long, std::size_t> open;  // pid → its unfinished call in `out`
  auto end_open = [&](long pid) {
    if (auto it = open.find(pid); it != open.end()) {
      out[it->second].ended = out.size();
      open.erase(it);
    }
  };
  auto result_of = [](std::string_view tail, long long& result) {
    const auto eq = tail.find_first_not_of(' ');
    if (eq == std::string_view::npos) return false;
    const std::string number(tail.substr(eq, tail.find(' ', eq) - eq));
    if (number.empty() || number.find_first_not_of("-0123456789") != std::string::npos) return false;
    result = std::stoll(number);
    return true;
  };
  // The ")" that closes the arguments: the last one before " = result" (strace pads with spaces).
  auto closing = [](std::string_view line) -> std::size_t {
    const auto eq = line.rfind(" = ");
    if (eq == std::string_view::npos) return std::string_view::npos;
    const auto close = line.find_last_not_of(' ', eq);
    return close != std::string_view::npos && line[close] == ')' ? close : std::string_view::npos;
  };
  std::ifstream in(log);
  for (std::string text; std::getline(in, text);) {
    std::string_view line = text;
    long pid = 0;
    const auto digits = line.find_first_not_of("0123456789");
    if (digits != 0 && digits != std::string_view::npos) {
      pid = std::stol(std::string(line.substr(0, digits)));
      line.remove_prefix(line.find_first_not_of(' ', digits));
    }
    if (line.starts_with("<... ")) {
      // The end of a call begun earlier.
      const auto name_end = line.find(" resumed>");
      const auto close = closing(line);
      auto it = open.find(pid);
      if (name_end == std::string_view::npos || close == std::string_view::npos || it == open.end())
        continue;
      Call& c = out[it->second];
      c.args += line.substr(name_end + 9, close - name_end - 9);
      if (!result_of(line.substr(line.rfind(" = ") + 2), c.result)) c.result = LLONG_MIN;
      end_open(pid);
      continue;
    }
    const auto paren = line.find('(');
    if (paren == std::string_view::npos || paren == 0 ||
        line.substr(0, paren).find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") !=
            std::string_view::npos)
      continue;
    Call c{std::string(line.substr(0, paren)), {}, 0, pid, 0};
    constexpr std::string_view unfinished = " <unfinished ...>";
    if (line.ends_with(unfinished)) {
      end_open(pid);
      c.args = line.substr(paren + 1, line.size() - unfinished.size() - paren - 1);
      open[pid] = out.size();
      out.push_back(std::move(c));
      continue;
    }
    const auto close = closing(line);
    if (close == std::string_view::npos || close < paren) continue;
    c.args = line.substr(paren + 1, close - paren - 1);
    if (!result_of(line.substr(line.rfind(" = ") + 2), c.result)) continue;
    c.ended = out.size() + 1;
    out.push_back(std::move(c));
  }
  // A call that the end of the trace cut off did not complete: it keeps no result.
  for (Call& c : out)
    if (c.ended == 0) c.result = LLONG_MIN;
  return out;
}

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// A temporary folder for a traced writer; skipped where this process cannot trace a child.
class SyscallTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run({"strace", "-o", "/dev/null", "true"}) != 0) {
      ASSERT_EQ(run({"strace", "-V"}), 0) << "strace is missing: scripts/deps installs it";
      GTEST_SKIP() << "strace cannot trace a child here (ptrace refused)";
    }
    dir_ = fs::path(::testing::TempDir()) / ("journal_syscalls_" + base::uuid::Uuid::v4().to_string());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

class PrivateWriterSyscalls : public SyscallTrace, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(PrivateWriterSyscalls,
       the_staging_file_is_complete_and_flushed_before_the_rename_and_the_folder_after) {
  const std::size_t size = GetParam();
  const fs::path target = dir_ / "journal.json";
  const fs::path staging = journal::staging_path(target);
  { std::ofstream(target) << "old"; }
  const fs::path log = dir_ / "trace.log";
  ASSERT_EQ(run({"strace", "-f", "-o", log.string(), "-e",
                 "trace=openat,write,fsync,fdatasync,rename,renameat,renameat2,close",
                 JOURNAL_SYSCALL_WRITER, target.string(), std::to_string(size)}),
            0);
  const std::vector<Call> calls = read_trace(log);
  ASSERT_FALSE(calls.empty());
  auto find = [&](std::size_t from, auto pred) -> std::optional<std::size_t> {
    for (std::size_t i = from; i < calls.size(); ++i)
      if (pred(calls[i])) return i;
    return std::nullopt;
  };
  auto is_sync = [](const Call& c, long long fd) {
    return (c.name == "fsync" || c.name == "fdatasync") && c.on_fd(fd) && c.result == 0;
  };
  auto trace_text = [&] {
    std::string t;
    for (const Call& c : calls) t += c.name + "(" + c.args + ") = " + std::to_string(c.result) + "\n";
    return t;
  };
  SCOPED_TRACE(trace_text());

  // The staging file, created exclusively, never through a link, with mode 0600.
  auto open = find(0, [&](const Call& c) {
    return c.name == "openat" && c.args.find(quoted(staging)) != std::string::npos;
  });
  ASSERT_TRUE(open);
  const Call& o = calls[*open];
  ASSERT_GE(o.result, 0);
  for (const char* flag : {"O_CREAT", "O_EXCL", "O_NOFOLLOW"})
    EXPECT_NE(o.args.find(flag), std::string::npos) << flag;
  EXPECT_TRUE(o.args.ends_with(", 0600")) << o.args;
  const long long fd = o.result;

  // Every byte written, then the flush, then the close.
  auto close = find(*open + 1, [&](const Call& c) { return c.name == "close" && c.on_fd(fd); });
  ASSERT_TRUE(close);
  long long written = 0;
  std::optional<std::size_t> last_write, flush;
  for (std::size_t i = *open + 1; i < *close; ++i) {
    if (calls[i].name == "write" && calls[i].on_fd(fd)) {
      EXPECT_FALSE(flush) << "a write after the flush";
      EXPECT_GT(calls[i].result, 0);
      written += calls[i].result;
      last_write = i;
    }
    if (is_sync(calls[i], fd)) flush = i;
  }
  EXPECT_EQ(written, static_cast<long long>(size));
  ASSERT_TRUE(flush) << "the staging file is not flushed before it is closed";
  EXPECT_EQ(calls[*close].result, 0);

  // Renamed over the target once flushed and closed.
  auto rename = find(*close + 1, [&](const Call& c) {
    return c.name.starts_with("rename") && c.args.find(quoted(staging)) != std::string::npos;
  });
  ASSERT_TRUE(rename);
  EXPECT_EQ(calls[*rename].result, 0);
  EXPECT_LT(calls[*rename].args.find(quoted(staging)), calls[*rename].args.find(quoted(target)));

  // Then the folder: opened, flushed, closed.
  auto dir_open = find(*rename + 1, [&](const Call& c) {
    return c.name == "openat" && c.args.find(quoted(dir_)) != std::string::npos && c.result >= 0;
  });
  ASSERT_TRUE(dir_open) << "the folder is not opened after the rename";
  EXPECT_NE(calls[*dir_open].args.find("O_DIRECTORY"), std::string::npos);
  const long long dfd = calls[*dir_open].result;
  auto dir_close = find(*dir_open + 1, [&](const Call& c) { return c.name == "close" && c.on_fd(dfd); });
  ASSERT_TRUE(dir_close);
  EXPECT_TRUE(find(*dir_open + 1, [&](const Call& c) { return is_sync(c, dfd); }).value_or(SIZE_MAX) <
              *dir_close)
      << "the folder is not flushed after the rename";

  struct stat st {};
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PrivateWriterSyscalls, ::testing::Values(0, 3 << 20));

#ifdef JOURNAL_SYNC_WRITER

// One save of journal.json as the trace shows it: the segments' states it wrote, where its
// staging file was opened, and where the flush of the folder after the rename ended (the save
// is durable from there on).
struct Save {
  std::map<std::uint32_t, std::string> states;
  std::size_t begun = 0;
  std::size_t durable = 0;
};

// The segments' states in the text of a journal as strace quotes it ("\"index\": 3," ...
// "\"state\": \"sent\"").
std::map<std::uint32_t, std::string> segment_states(const std::string& quoted_json) {
  std::map<std::uint32_t, std::string> out;
  const std::string index_key = R"(\"index\": )", state_key = R"(\"state\": \")";
  for (auto at = quoted_json.find(index_key); at != std::string::npos;
       at = quoted_json.find(index_key, at + 1)) {
    const auto index = std::stoul(quoted_json.substr(at + index_key.size()));
    const auto state = quoted_json.find(state_key, at);
    if (state == std::string::npos) break;
    const auto from = state + state_key.size();
    out[static_cast<std::uint32_t>(index)] =
        quoted_json.substr(from, quoted_json.find('\\', from) - from);
  }
  return out;
}

using UploadSaveOrder = SyscallTrace;

// The promises of a pass, checked on the time line of one traced upload: when a segment's
// request starts, the journal on disk (the last save whose folder flush has ended) says the
// segment is "sent"; and no save says "acked" before the segment's reply has reached the client.
TEST_F(UploadSaveOrder, each_request_starts_on_a_durable_sent_and_acked_is_saved_after_its_reply) {
  constexpr std::uint32_t kSegments = 5;
  const fs::path log = dir_ / "trace.log";
  const fs::path root = dir_ / "recordings";
  ASSERT_EQ(run({"strace", "-f", "-s", "65536", "-o", log.string(), "-e",
                 "trace=openat,write,writev,sendmsg,sendto,read,recvmsg,recvfrom,fsync,fdatasync,"
                 "rename,renameat,renameat2,close,connect",
                 JOURNAL_SYNC_WRITER, root.string(), std::to_string(kSegments)}),
            0);
  const std::vector<Call> calls = read_trace(log);
  ASSERT_FALSE(calls.empty());

  std::vector<Save> saves;
  struct Mark {
    std::string what;
    std::size_t at;
  };
  std::vector<Mark> marks;                 // the server's receipt of each request
  std::vector<std::size_t> writes, reads;  // the client's socket: where writes began, reads ended
  std::optional<Save> save;                // the save under way
  std::string text;
  long long staging = -1, folder = -1, client = -1;
  bool renamed = false;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.result == LLONG_MIN) continue;
    if (c.name == "openat" && c.result >= 0 && c.args.find("/journal.tmp\"") != std::string::npos) {
      save = Save{{}, i, 0};
      text.clear();
      staging = c.result;
      renamed = false;
    } else if (save && c.name == "write" && c.on_fd(staging)) {
      text += c.args;
    } else if (save && c.name == "close" && c.on_fd(staging)) {
      staging = -1;
    } else if (save && c.name.starts_with("rename") &&
               c.args.find("/journal.tmp\"") != std::string::npos) {
      renamed = c.result == 0;
    } else if (save && renamed && c.name == "openat" && c.result >= 0 &&
               c.args.find("O_DIRECTORY") != std::string::npos) {
      folder = c.result;
    } else if (save && renamed && (c.name == "fsync" || c.name == "fdatasync") && c.on_fd(folder) &&
               c.result == 0) {
      save->states = segment_states(text);
      save->durable = c.ended;
      saves.push_back(std::move(*save));
      save.reset();
      folder = -1;
    } else if (c.name == "write" && c.on_fd(STDERR_FILENO) &&
               c.args.find("\"request ") != std::string::npos) {
      marks.push_back({c.args, i});
    } else if (c.name == "connect" && c.args.find("AF_INET") != std::string::npos) {
      client = std::stoll(c.args);
    } else if (client >= 0 && c.on_fd(client) && c.result > 0) {
      if (c.name == "write" || c.name == "writev" || c.name == "sendmsg" || c.name == "sendto")
        writes.push_back(i);
      else if (c.name == "read" || c.name == "recvmsg" || c.name == "recvfrom")
        reads.push_back(c.ended);
    }
  }
  ASSERT_GE(marks.size(), kSegments + 2) << "create, one request per segment, finalize";
  ASSERT_FALSE(saves.empty());

  std::uint32_t checked = 0;
  for (std::size_t m = 1; m < marks.size(); ++m) {
    const auto seg = marks[m].what.find("/segments/");
    if (seg == std::string::npos) continue;
    const auto index = static_cast<std::uint32_t>(std::stoul(marks[m].what.substr(seg + 10)));
    SCOPED_TRACE("segment " + std::to_string(index));
    ++checked;
    // The client's first write once the server has taken the request before.
    auto start =
        std::find_if(writes.begin(), writes.end(), [&](std::size_t w) { return w > marks[m - 1].at; });
    ASSERT_NE(start, writes.end());
    ASSERT_LT(*start, marks[m].at);
    const Save* on_disk = nullptr;
    for (const Save& s : saves)
      if (s.durable <= *start) on_disk = &s;
    ASSERT_NE(on_disk, nullptr);
    ASSERT_TRUE(on_disk->states.contains(index));
    EXPECT_EQ(on_disk->states.at(index), "sent") << "the request started before its mark was durable";

    // The reply: the client's first read that ends after the server took the request.
    auto reply =
        std::find_if(reads.begin(), reads.end(), [&](std::size_t r) { return r > marks[m].at; });
    ASSERT_NE(reply, reads.end());
    for (const Save& s : saves) {
      if (auto it = s.states.find(index); it != s.states.end() && it->second == "acked") {
        EXPECT_GE(s.begun, *reply) << "saved \"acked\" before the reply came";
      }
    }
  }
  EXPECT_EQ(checked, kSegments);
  // Every segment ends acked on disk before the finalised outcome replaces the folder.
  bool all_acked = false;
  for (const Save& s : saves)
    all_acked = all_acked || (s.states.size() == kSegments &&
                              std::all_of(s.states.begin(), s.states.end(),
                                          [](const auto& e) { return e.second == "acked"; }));
  EXPECT_TRUE(all_acked);
}

#endif

}  // namespace
