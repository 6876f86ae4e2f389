/*
 * Turns RGBA rows into the byte order that trays expect, moving alpha from last to first; bad
 * input gives an empty 0 by 0 pixmap.
 */
#include <redar/tray/status_item.hpp>

#include <cstddef>

namespace redar::tray {

Pixmap pixmapFromRgba(const uint8_t* rgba, int width, int height, bool asTemplate, Rgb tint) {
  Pixmap out;
  if (rgba == nullptr || width <= 0 || height <= 0) return out;
  out.width = width;
  out.height = height;
  // Widened before multiplying, so a large image does not overflow int.
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  out.argb32.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* src = rgba + i * 4;
    uint8_t* dst = out.argb32.data() + i * 4;
    dst[0] = src[3];
    dst[1] = asTemplate ? tint.r : src[0];
    dst[2] = asTemplate ? tint.g : src[1];
    dst[3] = asTemplate ? tint.b : src[2];
  }
  return out;
}

}  // namespace redar::tray
