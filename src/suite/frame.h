// The frame context of a navigation decision of a product view: where the navigation comes
// from and where it goes, as far as the guard needs to know. The web-view side sets it for the
// length of one decision; the guard reads it.
//
//   {
//     suite::windows::FrameScope scope(main_frame ? Frame::Main : Frame::Other);
//     allowed = guard(...);                  // reads current_frame()
//   }                                        // the previous value is back
//
// One cell per thread: a decision on one thread never sees another thread's value.
#pragma once

#include <cstdint>

namespace suite::windows {

enum class Frame : std::uint8_t {
  Other = 0,      // not from the main frame, into a sub-frame, or outside any decision
  Main = 1,       // from the main frame into the main frame
  NewWindow = 2,  // from the main frame towards no frame (a new window)
};

// This thread's value: Frame::Other unless a FrameScope is alive on it.
Frame current_frame() noexcept;

// Sets this thread's value for its lifetime and puts the previous one back when it ends, so
// scopes may nest.
class FrameScope {
 public:
  explicit FrameScope(Frame frame) noexcept;
  ~FrameScope();
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  Frame saved_;
};

}  // namespace suite::windows
