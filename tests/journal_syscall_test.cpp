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

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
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

// One completed system call of the trace.
struct Call {
  std::string name;
  std::string args;  // the text between the parentheses, as strace prints it
  long long result;

  bool on_fd(long long fd) const {
    return args.starts_with(std::to_string(fd) + ",") || args == std::to_string(fd);
  }
};

std::vector<Call> read_trace(const fs::path& log) {
  // "1234 name(args) = result", the process id present with -f.
  static const std::regex line(R"(^(?:\[pid\s+)?\d*\]?\s*(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
  std::vector<Call> out;
  std::ifstream in(log);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) out.push_back({m[1], m[2], std::stoll(m[3])});
  }
  return out;
}

std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

class PrivateWriterSyscalls : public ::testing::TestWithParam<std::size_t> {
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

}  // namespace
