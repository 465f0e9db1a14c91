/*
 * Holds a per-thread frame value that nested scopes replace and then restore, innermost first.
 */
#include "suite/frame.h"

namespace suite::windows {

namespace {
thread_local Frame g_frame = Frame::Other;
}

Frame current_frame() noexcept { return g_frame; }

FrameScope::FrameScope(Frame frame) noexcept : saved_(g_frame) { g_frame = frame; }

FrameScope::~FrameScope() { g_frame = saved_; }

}  // namespace suite::windows
