// The two images of the status-bar icon: 64 x 64 pixels of 8-bit RGBA, black with
// transparency. The idle image is the brand mark; the busy image adds a filled dot at the
// upper right.
#pragma once

#include <cstdint>
#include <vector>

#include "tray/ports.h"

namespace tray {

inline constexpr int kImageSide = 64;

// kImageSide * kImageSide * 4 bytes, rows from the top.
std::vector<std::uint8_t> image_pixels(TrayImage image);

}  // namespace tray
