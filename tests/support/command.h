// Shell command lines run by the tests, with what they print.
//
//   auto r = test_support::run_command("ffprobe -v error " + file.string());
//   EXPECT_EQ(r.status, 0) << r.output;
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace test_support {

struct CommandResult {
  int status = -1;     // the exit status; -1 when it could not run or did not exit
  std::string output;  // its standard output, whole
};

// Runs `line` with /bin/sh and reads its standard output to the end.
inline CommandResult run_command(const std::string& line) {
  CommandResult r;
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  const int status = ::pclose(p);
  if (status != -1 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

}  // namespace test_support
