/*
 * Decodes PNG bytes into a pixbuf, sets scaled copies of it as GTK's default window icons, and
 * turns a pixbuf into packed RGBA bytes at a requested square size.
 */
#include "framework/window_icon.h"

#include <string>

#include "common/log.h"

namespace nimra::fw {

GdkPixbuf* load_window_icon(std::span<const unsigned char> png) {
  if (png.empty()) return nullptr;
  GdkPixbuf* icon = nullptr;
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
  if (loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &err) &&
      gdk_pixbuf_loader_close(loader, &err)) {
    // The loader owns its pixbuf, so the extra reference keeps the icon alive past the loader's
    // unref; it passes to the caller.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) icon = GDK_PIXBUF(g_object_ref(pixbuf));
  } else if (loader) {
    // A loader has to be closed before its last unref; passing null keeps the first error in err
    // for the log.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (err) {
    log_err(std::string("could not load the window icon: ") + err->message);
    g_error_free(err);
  }
  if (loader) g_object_unref(loader);
  if (icon) {
    GList* icons = nullptr;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
      icons = g_list_append(icons, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_HYPER));
    }
    gtk_window_set_default_icon_list(icons);
    // GTK holds its own references to the pixbufs, so these can go.
    g_list_free_full(icons, g_object_unref);
  }
  return icon;
}

Result<RgbaImage> window_icon_pixels(GdkPixbuf* icon, uint32_t size) {
  if (!icon) return error("no window icon");
  if (size == 0 || size > 1024) return error("icon size out of range");
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, static_cast<int>(size), static_cast<int>(size), GDK_INTERP_HYPER);
  if (!scaled) return error("could not scale the window icon");
  RgbaImage image;
  image.width = size;
  image.height = size;
  image.pixels.resize(static_cast<size_t>(size) * size * 4);
  // Source rows may be padded, the output's are not: at size 16, pixel x=2, y=1 lands at byte (16
  // + 2) * 4 = 72.
  const int stride = gdk_pixbuf_get_rowstride(scaled);
  const int channels = gdk_pixbuf_get_n_channels(scaled);
  const guchar* pixels = gdk_pixbuf_get_pixels(scaled);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      uint8_t* q = &image.pixels[(static_cast<size_t>(y) * size + x) * 4];
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      // Without an alpha channel the pixel is made opaque.
      q[3] = channels == 4 ? p[3] : 255;
    }
  }
  g_object_unref(scaled);
  return image;
}

}  // namespace nimra::fw
