#include "tray/images.h"

#include <algorithm>
#include <cmath>

namespace tray {

namespace {

// Coverage of the pixel (x, y) by a disc, smoothed over one pixel at its edge.
double disc(double x, double y, double cx, double cy, double r) {
  double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
  return std::clamp(r - d + 0.5, 0.0, 1.0);
}

}  // namespace

std::vector<std::uint8_t> image_pixels(TrayImage image) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(kImageSide) * kImageSide * 4, 0);
  const bool busy = image == TrayImage::Busy;
  for (int y = 0; y < kImageSide; ++y) {
    for (int x = 0; x < kImageSide; ++x) {
      // The mark: a ring with a bar standing in it.
      double ring = disc(x, y, 32, 34, 26) * (1.0 - disc(x, y, 32, 34, 19));
      double bar = (x >= 28 && x < 36 && y >= 20 && y < 48) ? 1.0 : 0.0;
      double a = std::max(ring, bar);
      if (busy) {
        a *= 1.0 - disc(x, y, 52, 12, 13);  // room around the dot
        a = std::max(a, disc(x, y, 52, 12, 9));
      }
      px[(static_cast<std::size_t>(y) * kImageSide + x) * 4 + 3] =
          static_cast<std::uint8_t>(std::lround(a * 255));
    }
  }
  return px;
}

}  // namespace tray
