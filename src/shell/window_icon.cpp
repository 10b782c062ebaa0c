/*
 * Turns the embedded PNG bytes into pixbufs and gives them to GTK as the default icon list. Each
 * decoded image carries one reference, which passes from the decoder through the vector to the
 * list and is dropped there.
 */
#include "shell/window_icon.hpp"

#include <gtk/gtk.h>

namespace velto::shell {
namespace {

GdkPixbuf* decode_png(std::span<const unsigned char> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != FALSE;
  // Closed in every case: the loader complains when dropped open.
  bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbuf* image = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf it returns, so the image needs a reference of its own before the
  // loader goes.
  if (image != nullptr) g_object_ref(image);
  g_object_unref(loader);
  return image;
}

}  // namespace

std::vector<GdkPixbuf*> decode_window_icons() {
  std::vector<GdkPixbuf*> images;
  for (const auto& icon : window_icon_pngs()) {
    if (GdkPixbuf* image = decode_png(icon.png)) images.push_back(image);
  }
  return images;
}

void use_window_icons() {
  GList* list = nullptr;
  for (GdkPixbuf* image : decode_window_icons()) list = g_list_append(list, image);
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
}

}  // namespace velto::shell
