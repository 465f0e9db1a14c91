// Runs a test binary's tests inside a private D-Bus session with its own unlocked Secret
// Service: the process re-executes itself under tests/scripts/with-keyring.sh unless it is
// already inside one (the script sets LORVEK_INSIDE_KEYRING).
//
//   int main(int argc, char** argv) { return test_support::run_tests_in_keyring_session(argc, argv); }
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace test_support {

inline int run_tests_in_keyring_session(int argc, char** argv) {
  if (!std::getenv("LORVEK_INSIDE_KEYRING")) {
    std::vector<char*> args;
    std::string wrapper = LORVEK_SOURCE_DIR "/tests/scripts/with-keyring.sh";
    args.push_back(wrapper.data());
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(wrapper.c_str(), args.data());
    std::perror("with-keyring.sh");
    return 127;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace test_support
