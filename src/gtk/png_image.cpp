/*
 * Decodes PNG bytes through a GdkPixbuf loader limited to the PNG format. It returns the decoded
 * pixbuf or a failure carrying the decoder's message.
 */
#include "gtk/png_image.hpp"

#include <string>

namespace velmora::gtk {

Result<GObjectPtr<GdkPixbuf>> decode_png(std::string_view png) {
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) {
    return fail("no PNG decoder");
  }
  GError* raw_error = nullptr;
  // Close is what finishes decoding, so a failed close is treated like a failed write.
  if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                               png.size(), &raw_error) ||
      !gdk_pixbuf_loader_close(loader.get(), &raw_error)) {
    GErrorPtr error(raw_error);
    // A loader must be closed before it goes, also after a failed write.
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return fail(error ? error->message : "not a PNG image");
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (decoded == nullptr) {
    return fail("not a PNG image");
  }
  // The pixbuf belongs to the loader, so it is wrapped rather than adopted.
  return GObjectPtr<GdkPixbuf>::wrap(decoded);
}

}  // namespace velmora::gtk
