// The private writer on a disk that is full or read-only: a small tmpfs mounted in a mount
// namespace of its own (unshare), written to by a child process. The error names the step that
// failed, so that the log says why nothing was stored.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/uuid/uuid.h"
#include "support/command.h"

namespace {

namespace fs = std::filesystem;

// Runs a shell command line with its standard error joined to its output.
test_support::CommandResult shell(const std::string& line) {
  return test_support::run_command(line + " 2>&1");
}

TEST(PrivateWriterOnAFullOrReadOnlyDisk, the_error_names_the_step_that_failed) {
  const fs::path dir = fs::path(::testing::TempDir()) /
                       ("journal_full_disk_" + base::uuid::Uuid::v4().to_string());
  fs::create_directories(dir);
  if (shell("unshare -rm mount -t tmpfs -o size=64k none " + dir.string()).status != 0)
    GTEST_SKIP() << "no mount namespace here (unshare -rm refused)";

  struct Case {
    const char* name;
    const char* prepare;  // run on the fresh tmpfs, before the write
    const char* size;     // bytes written
    std::string expected;
  };
  const std::string staging = (dir / "journal.tmp").string();
  const Case cases[] = {
      {"read-only", "mount -o remount,ro D", "100",
       "ouverture de " + staging + " : Read-only file system"},
      {"read-only with a left-over staging file", "touch D/journal.tmp && mount -o remount,ro D", "100",
       "suppression de " + staging + " : Read-only file system"},
      {"full", "true", "1048576", "écriture de " + staging + " : No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string prepare = c.prepare;
    // Searched on after each replacement, which may hold " D" itself.
    for (std::size_t at = 0; (at = prepare.find(" D", at)) != std::string::npos;
         at += 1 + dir.string().size())
      prepare.replace(at, 2, " " + dir.string());
    const std::string script = "mount -t tmpfs -o size=64k none " + dir.string() + " && " + prepare +
                               " && exec " JOURNAL_SYSCALL_WRITER " " + dir.string() + "/journal.json " +
                               c.size;
    const auto r = shell("LC_ALL=C unshare -rm sh -c '" + script + "'");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
  }
  fs::remove_all(dir);
}

}  // namespace
