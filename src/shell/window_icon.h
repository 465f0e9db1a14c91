// The application's default window icon, compiled in: the 32 x 32 rendering of
// icons/morvelin.svg as raw RGBA (tools/icon_render makes it at build time).
#pragma once

#include <cstddef>
#include <span>

namespace shell {

inline constexpr std::size_t WINDOW_ICON_SIZE = 32;
inline constexpr std::size_t WINDOW_ICON_BYTES = WINDOW_ICON_SIZE * WINDOW_ICON_SIZE * 4;

// 32 x 32 pixels, four bytes each (red, green, blue, alpha, not premultiplied), row by row.
std::span<const unsigned char, WINDOW_ICON_BYTES> window_icon_rgba();

// Makes the icon the default of every window the application opens. Main thread, after GTK is
// initialised.
void set_default_window_icon();

}  // namespace shell
