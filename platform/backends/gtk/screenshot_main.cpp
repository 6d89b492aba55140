// tolmi_screenshot [--drawn XID] FILE.png: saves what the X display ($DISPLAY) shows as a PNG.
// With --drawn, it first waits (up to a minute) until the window XID shows more than one
// colour, so a window whose page has not painted yet is not what the picture shows.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Compares each pixel's channel bytes with the first pixel's, stepping rows by the stride so any
// padding past a row's last pixel is never read; the first mismatch returns false, and an image of
// zero width or height returns true.
bool shows_one_colour(GdkPixbuf* image) {
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  const guchar* pixels = gdk_pixbuf_read_pixels(image);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (std::memcmp(pixels + y * stride + x * channels, pixels, static_cast<size_t>(channels)))
        return false;
    }
  }
  return true;
}

// Polls the window's whole area every 200 ms until it shows two colours, for at most 60 seconds. A
// failed capture counts as blank, so polling goes on. If the XID cannot be wrapped as a window, it
// returns at once without waiting.
void wait_until_drawn(unsigned long xid) {
  auto* display = gdk_display_get_default();
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, xid);
  if (!window) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    GdkPixbuf* content = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                    gdk_window_get_height(window));
    const bool blank = !content || shows_one_colour(content);
    if (content) g_object_unref(content);
    if (!blank) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  g_object_unref(window);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long drawn = 0;
  // The flag form needs exactly four arguments. strtoul with base 0 takes decimal, 0x-prefixed hex
  // or 0-prefixed octal XIDs. Moving the file name to argv[1] and setting argc to 2 lets the usage
  // check and gdk_init_check see the plain one-argument form.
  if (argc == 4 && std::strcmp(argv[1], "--drawn") == 0) {
    drawn = std::strtoul(argv[2], nullptr, 0);
    argv[1] = argv[3];
    argc = 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: tolmi_screenshot [--drawn XID] FILE.png\n");
    return 2;
  }
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "tolmi_screenshot: cannot open the display\n");
    return 1;
  }
  // A drawn of 0, from no flag or an XID strtoul cannot read, skips the wait.
  if (drawn != 0) wait_until_drawn(drawn);
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (!shot) {
    std::fprintf(stderr, "tolmi_screenshot: cannot read the display\n");
    return 1;
  }
  GError* error = nullptr;
  // error is set only when saving fails, so the message below falls back to "cannot save" when it
  // is null.
  const bool saved = gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr) != FALSE;
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "tolmi_screenshot: %s\n", error ? error->message : "cannot save");
    if (error) g_error_free(error);
    return 1;
  }
  return 0;
}
