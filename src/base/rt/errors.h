// The small error values of the runtime: why a join, a receive or a send gave no value, and
// the mark of an elapsed timeout. Internal conditions, never shown to a user as they stand.
#pragma once

#include <string_view>

namespace base::rt {

// Why awaiting a task gave no value.
enum class JoinError {
  Aborted,  // abort() took effect before the task finished
  Failed,   // the task ended with an exception (logged when it happens)
};

// Why a receive gave no value.
enum class ReceiveError {
  Empty,     // try_receive: nothing there yet, the other side is still alive
  TimedOut,  // receive_for: nothing arrived in time
  Closed,    // every sender is gone (a oneshot sender dropped unsent) and nothing is left
};

// Why a send did not happen.
enum class SendError {
  Full,    // try_send on a bounded channel without room
  Closed,  // the receiver is gone or closed
};

// The error of timeout(): the operation did not finish in time (and was cancelled).
struct Elapsed {
  friend bool operator==(Elapsed, Elapsed) = default;
};

// snake_case names, for logs and test messages.
constexpr std::string_view code(JoinError e) { return e == JoinError::Aborted ? "aborted" : "failed"; }
constexpr std::string_view code(ReceiveError e) {
  switch (e) {
    case ReceiveError::Empty: return "empty";
    case ReceiveError::TimedOut: return "timed_out";
    case ReceiveError::Closed: return "closed";
  }
  return "closed";
}
constexpr std::string_view code(SendError e) { return e == SendError::Full ? "full" : "closed"; }

}  // namespace base::rt
