#pragma once

#include <span>
#include <vector>

#include "base/result.hpp"
#include "bundle/asset_table.hpp"

namespace velmora {

// 8-bit RGBA pixels, row by row, without padding.
struct RgbaImage {
  unsigned width = 0;
  unsigned height = 0;
  std::span<const unsigned char> pixels;
};

// A square PNG image of `size` pixels.
struct PngImage {
  unsigned size = 0;
  std::span<const unsigned char> png;
};

// The icon files of src/bundle/icons, generated at build time by tools/embed_assets.
std::span<const EmbeddedFile> embedded_icon_files();

// The default icon of the application's windows: 32 x 32 raw pixels.
Result<RgbaImage> window_icon(std::span<const EmbeddedFile> files);

// The application icon in the sizes a desktop's icon theme uses, smallest first.
Result<std::vector<PngImage>> application_icon(std::span<const EmbeddedFile> files);

// The tray item's glyph: a black gauge on a transparent ground, 44 x 44.
Result<PngImage> tray_icon(std::span<const EmbeddedFile> files);

// The same glyph as a symbolic icon of the icon themes, named after the application with
// "-tray-symbolic": an SVG image of filled shapes, which desktops recolour to suit the panel.
Result<std::string_view> tray_symbolic_icon(std::span<const EmbeddedFile> files);

}  // namespace velmora
