/*
 * Maps an asset path to the MIME type it is served with. The extension after the last dot of the
 * last path segment is lower-cased and looked up in a fixed table by linear scan. An unknown or
 * missing extension gives "application/octet-stream".
 */
#include "shell/mime_types.hpp"

#include <array>
#include <string>
#include <utility>

namespace tolmi::shell {

namespace {

// What a front-end build emits; anything else is served as plain bytes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> known_types = {{
    {"avif", "image/avif"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xml", "application/xml"},
}};

}  // namespace

// Only '/' splits segments, so a dot in a directory name is ignored: "a.b/readme" has no
// extension. A leading dot, as in ".env", also counts as none. "file." gives an empty extension,
// which matches nothing.
std::string_view mime_type_for_path(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension(name.substr(dot + 1));
  // Only ASCII letters are folded, so "App.JS" finds "js" and is served as text/javascript.
  for (auto& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [known, type] : known_types) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace tolmi::shell
