// Sizes and rectangles of windows and web views.
#pragma once

#include <cstdint>

namespace shell {

// A window's inner size in physical pixels (logical pixels times the scale factor).
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// A web view's place inside its window's content, in logical pixels from the top left.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace shell
