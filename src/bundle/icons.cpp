/*
 * Looks up icons by key among the embedded icon files, checks them and hands them out as views
 * over the embedded bytes. The raw window icon is checked by its byte count, the PNG icons by
 * their signature and the width and height in the IHDR header, and the symbolic tray icon only for
 * being present and non-empty. Each accessor returns a failure naming what is wrong rather than a
 * partial result.
 */
#include "bundle/icons.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "bundle/identity.hpp"

namespace velmora {
namespace {

constexpr unsigned kWindowIconSize = 32;
constexpr unsigned kTrayIconSize = 44;
constexpr unsigned kApplicationIconSizes[] = {32, 48, 64, 128, 256};

// A linear scan that returns the first entry whose key matches exactly, or nullptr.
const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view key) {
  const auto it =
      std::find_if(files.begin(), files.end(), [&](const EmbeddedFile& f) { return f.key == key; });
  return it == files.end() ? nullptr : &*it;
}

// The caller must keep at + 3 in range; square_png checks for at least 24 bytes first. The bytes
// 00 00 00 2C read as 44.
std::uint32_t read_big_endian(std::span<const unsigned char> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
}

// A PNG whose header gives it `size` x `size` pixels.
Result<PngImage> square_png(std::span<const EmbeddedFile> files, std::string_view key,
                            unsigned size) {
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const EmbeddedFile* file = find_file(files, key);
  if (file == nullptr) {
    return fail("icon " + std::string(key) + " is not embedded");
  }
  // Offsets: 8 signature bytes, a 4-byte chunk length, the 4-byte "IHDR" type, then the width at
  // byte 16 and the height at byte 20, both big-endian.
  const auto png = file->data;
  // Signature, then the IHDR chunk: length, type, width, height.
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()) ||
      read_big_endian(png, 16) != size || read_big_endian(png, 20) != size) {
    return fail("icon " + std::string(key) + " is not a " + std::to_string(size) + " x " +
                std::to_string(size) + " PNG image");
  }
  return PngImage{size, png};
}

}  // namespace

Result<RgbaImage> window_icon(std::span<const EmbeddedFile> files) {
  const EmbeddedFile* file = find_file(files, "/32x32.rgba");
  // 32 x 32 pixels at 4 bytes each must come to exactly 4096 bytes. A missing file and a file of
  // the wrong size give the same error.
  if (file == nullptr || file->data.size() != kWindowIconSize * kWindowIconSize * 4) {
    return fail("the window icon is not 32 x 32 RGBA pixels");
  }
  return RgbaImage{kWindowIconSize, kWindowIconSize, file->data};
}

// Stops at the first size that fails, so a successful result holds all five images in the order of
// kApplicationIconSizes. For 48, the key is "/48x48.png".
Result<std::vector<PngImage>> application_icon(std::span<const EmbeddedFile> files) {
  std::vector<PngImage> images;
  for (const unsigned size : kApplicationIconSizes) {
    const std::string name = std::to_string(size);
    auto image = square_png(files, "/" + name + "x" + name + ".png", size);
    if (!image) {
      return image.error();
    }
    images.push_back(*image);
  }
  return images;
}

Result<PngImage> tray_icon(std::span<const EmbeddedFile> files) {
  return square_png(files, "/tray.png", kTrayIconSize);
}

Result<std::string_view> tray_symbolic_icon(std::span<const EmbeddedFile> files) {
  const std::string key = "/" + std::string(kAppIdentifier) + "-tray-symbolic.svg";
  const EmbeddedFile* file = find_file(files, key);
  if (file == nullptr || file->data.empty()) {
    return fail("icon " + key + " is not embedded");
  }
  // The view points into the embedded bytes, so it stays valid only as long as the file table
  // does.
  return std::string_view(reinterpret_cast<const char*>(file->data.data()), file->data.size());
}

}  // namespace velmora
