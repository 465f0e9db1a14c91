/*
 * Turns the window's physical size and the layout flags into the logical rectangle left for the
 * product web views.
 */
#include "suite/layout.h"

#include <algorithm>

namespace suite {

namespace {

constexpr double kSidebarCompact = 64;
constexpr double kSidebarWide = 248;
constexpr double kTopPalette = 346;
constexpr double kTopBanner = 82;
constexpr double kTopPlain = 38;

}  // namespace

ProductRect product_area(InnerSize size, double scale_factor, const Layout& layout) {
  const double x = layout.collapse.load() ? kSidebarCompact : kSidebarWide;
  // An open palette wins over the banner.
  const double y = layout.palette.load() ? kTopPalette : layout.banner.load() ? kTopBanner : kTopPlain;
  // At scale 2 a 900-pixel width is 450 points, leaving 202 beside the wide sidebar; the floor of
  // 1 prevents zero or negative sizes in a small window.
  const double width = std::max(static_cast<double>(size.width) / scale_factor - x, 1.0);
  const double height = std::max(static_cast<double>(size.height) / scale_factor - y, 1.0);
  return {x, y, width, height};
}

}  // namespace suite
