#pragma once

// The shell's icon: every window's default icon, and the pixels the tray draws it from.

#include <gtk/gtk.h>

#include <cstdint>
#include <span>

#include "framework/app.h"

namespace nimra::fw {

// Reads the icon from its PNG and makes it the default icon of every window, in the sizes
// window managers ask for; nullptr (logged) when there is none or it cannot be read.
GdkPixbuf* load_window_icon(std::span<const unsigned char> png);
// `icon` scaled to size x size, as RGBA pixels.
Result<RgbaImage> window_icon_pixels(GdkPixbuf* icon, uint32_t size);

}  // namespace nimra::fw
