// A bounded wait on a condition, for tests that must see another thread or task reach a state
// before they go on (instead of guessing with a sleep).
#pragma once

#include <chrono>
#include <thread>

namespace base::rt {

// Polls `done` from the calling thread every millisecond until it holds; false once `limit`
// has passed without.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace base::rt
