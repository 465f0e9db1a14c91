// Where the product web views sit inside the window `main`: the three flags of the local web
// UI's chrome and the rectangle that they leave free for the products.
//
//   auto layout = std::make_shared<suite::Layout>();      // registered once at set-up
//   layout->collapse.store(false);                        // the UI widened its sidebar
//   suite::ProductRect r = suite::product_area({900, 600}, 2.0, *layout);   // (248, 38, ...)
//
// The flags are plain atomics: written by the layout actions, read on the main thread when the
// product web views are laid out; nothing else is ordered with them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace suite {

// The shared layout state of the application: one instance, never removed.
struct Layout {
  // Makes the registration of the focus listener of window `main` happen once per process.
  std::once_flag focus_once;
  std::atomic<bool> collapse{true};  // the sidebar is compact (until the UI says otherwise)
  std::atomic<bool> banner{false};   // the banner under the title bar is shown
  std::atomic<bool> palette{false};  // the command palette is open
};

// A window's inner size in physical pixels.
struct InnerSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The rectangle of the product web views in the window's content, in logical points from the
// top left.
struct ProductRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const ProductRect&, const ProductRect&) = default;
};

// Left edge 64 while the sidebar is compact, else 248; top 346 while the palette is open, else
// 82 while the banner shows, else 38; the rest of the window (size / scale), at least 1 x 1.
ProductRect product_area(InnerSize size, double scale_factor, const Layout& layout);

}  // namespace suite
