/*
 * Builds a copy of an ARGB glyph in which each pixel is a light grey shape laid over a dark grey
 * ring. Coverage comes from the glyph's alpha bytes alone, and its colour bytes are ignored.
 */
#include "gtk/outlined_pixmap.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velmora::gtk {

namespace {

constexpr int kOutlineRadius = 2;  // pixels around the shape, at the tray glyph's 44 pixels
constexpr double kLight = 0xF2;
constexpr double kDark = 0x1A;

}  // namespace

IconPixmap outlined_for_any_panel(const IconPixmap& glyph) {
  const int width = glyph.width;
  const int height = glyph.height;
  const auto pixels = static_cast<std::size_t>(std::max(0, width) * std::max(0, height));
  // A byte count other than width × height × 4 returns the glyph untouched rather than reading out
  // of range. Negative sizes count as zero here.
  if (glyph.argb.size() != pixels * 4) {
    return glyph;
  }
  const auto alpha = [&](int x, int y) {
    return static_cast<unsigned char>(glyph.argb[(static_cast<std::size_t>(y) * width + x) * 4]);
  };
  IconPixmap out{width, height, std::string(glyph.argb.size(), '\0')};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The outline covers every pixel within its radius of the shape.
      int ring = 0;
      // The disc holds 13 offsets (dx² + dy² ≤ 4). The ring takes the strongest alpha among those
      // offsets that fall inside the image, so an edge pixel looks only at its in-bounds
      // neighbours.
      for (int dy = -kOutlineRadius; dy <= kOutlineRadius; ++dy) {
        for (int dx = -kOutlineRadius; dx <= kOutlineRadius; ++dx) {
          const int nx = x + dx;
          const int ny = y + dy;
          if (dx * dx + dy * dy <= kOutlineRadius * kOutlineRadius && nx >= 0 && ny >= 0 &&
              nx < width && ny < height) {
            ring = std::max<int>(ring, alpha(nx, ny));
          }
        }
      }
      // The light shape over the dark outline.
      const double shape = alpha(x, y) / 255.0;
      // The ring shows only where the shape leaves room. At shape 0.5 and ring 1, under is 0.5,
      // covered is 1 and grey is 242·0.5 + 26·0.5 = 134.
      const double under = ring / 255.0 * (1 - shape);
      const double covered = shape + under;
      // A fully transparent pixel gets grey 0 and alpha 0, which avoids a division by zero.
      const double grey = covered > 0 ? (kLight * shape + kDark * under) / covered : 0;
      char* pixel = out.argb.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      pixel[0] = static_cast<char>(static_cast<unsigned char>(covered * 255 + 0.5));
      pixel[1] = pixel[2] = pixel[3] = static_cast<char>(static_cast<unsigned char>(grey + 0.5));
    }
  }
  return out;
}

}  // namespace velmora::gtk
