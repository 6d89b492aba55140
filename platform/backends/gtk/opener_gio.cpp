/*
 * Opens a URI or a file path with the desktop's default handler through GIO. Text with no scheme
 * is taken as a path, made absolute against the current directory and turned into a file URI. A
 * launch failure becomes the returned error, with GIO's message when it gave one.
 */
#include <gio/gio.h>

#include <string>

#include "backends/gtk/desktop_services.hpp"
#include "backends/gtk/gobject_ptr.hpp"

namespace tolmi::shell::gtk {

Status open_uri_with_default_handler(std::string_view text) {
  const std::string input(text);
  // A NUL byte would cut the text short once it passes through c_str.
  if (input.empty() || input.find('\0') != std::string::npos) {
    return make_error("nothing to open: an empty text or one with a NUL byte");
  }
  std::string uri = input;
  if (g_uri_peek_scheme(input.c_str()) == nullptr) {
    // A path: the handler is chosen by the file's type, through its file URI.
    GCharPtr absolute(g_canonicalize_filename(input.c_str(), nullptr));
    GError* raw = nullptr;
    GCharPtr file_uri(g_filename_to_uri(absolute.get(), nullptr, &raw));
    GErrorPtr error(raw);
    if (!file_uri) return make_error("cannot open " + input + ": " + error->message);
    uri = file_uri.get();
  }
  GError* raw = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  GErrorPtr error(raw);
  if (!opened) {
    return make_error("cannot open " + uri + ": " +
                      (error ? error->message : "no default handler answered"));
  }
  return {};
}

}  // namespace tolmi::shell::gtk
