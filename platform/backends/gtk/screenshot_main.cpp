// tolmi_screenshot FILE.png: saves what the X display ($DISPLAY) shows as a PNG.
#include <gdk/gdk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tolmi_screenshot FILE.png\n");
    return 2;
  }
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "tolmi_screenshot: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (!shot) {
    std::fprintf(stderr, "tolmi_screenshot: cannot read the display\n");
    return 1;
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr) != FALSE;
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "tolmi_screenshot: %s\n", error ? error->message : "cannot save");
    if (error) g_error_free(error);
    return 1;
  }
  return 0;
}
