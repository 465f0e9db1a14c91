// The small error values of the runtime: why a join, a receive or a send gave no value, and
// the mark of an elapsed timeout. Internal conditions, never shown to a user as they stand.
#pragma once

#include <string_view>

namespace base::rt {

// Why awaiting a task gave no value.
enum class JoinError {
  aborted,  // abort() took effect before the task finished
  failed,   // the task ended with an exception (logged when it happens)
};

// Why a receive gave no value.
enum class ReceiveError {
  empty,      // try_receive: nothing there yet, the other side is still alive
  timed_out,  // receive_for: nothing arrived in time
  closed,     // every sender is gone (a oneshot sender dropped unsent) and nothing is left
};

// Why a send did not happen.
enum class SendError {
  full,    // try_send on a bounded channel without room
  closed,  // the receiver is gone or closed
};

// The error of timeout(): the operation did not finish in time (and was cancelled).
struct Elapsed {
  friend bool operator==(Elapsed, Elapsed) = default;
};

// snake_case names, for logs and test messages.
constexpr std::string_view code(JoinError e) {
  return e == JoinError::aborted ? "aborted" : "failed";
}
constexpr std::string_view code(ReceiveError e) {
  switch (e) {
    case ReceiveError::empty: return "empty";
    case ReceiveError::timed_out: return "timed_out";
    case ReceiveError::closed: return "closed";
  }
  return "closed";
}
constexpr std::string_view code(SendError e) { return e == SendError::full ? "full" : "closed"; }

}  // namespace base::rt
