/*
 * Builds the WebKit context that the windows' web views share and serves the "zirel" scheme from
 * the application's asset table. make_web_context creates per-user data and cache folders, gives
 * cookies a persistent SQLite store, passes the guard's name and token to the web extension, and
 * marks the scheme as secure and CORS-enabled. It then registers serve with a heap SchemeServer
 * that the context frees. serve resolves each request through find_asset and answers from memory
 * with status 200 and the asset's MIME type, or fails that request as not found.
 */
#include "backends/gtk/web_context.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "backends/gtk/web_extension/guard_protocol.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"
#include "shell/mime_types.hpp"
#include "shell/program_file.hpp"
#include "url/url.hpp"

namespace tolmi::shell::gtk {

namespace {

constexpr const char* scheme = "zirel";

struct SchemeServer {
  App& app;
  // The app's lifetime token: once it expires, serve fails requests instead of touching the app
  // reference.
  std::weak_ptr<void> alive;
};

void fail_request(WebKitURISchemeRequest* request, const std::string& message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& server = *static_cast<SchemeServer*>(data);
  if (server.alive.expired()) return fail_request(request, "the application has ended");
  auto asset = find_asset(server.app, webkit_uri_scheme_request_get_uri(request));
  if (!asset) return fail_request(request, asset.error().message);

  const auto size = static_cast<gint64>(asset->bytes.size());
  // g_bytes_new copies the data, so the asset may be destroyed when serve returns.
  auto bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->mime_type.c_str());
  // The type again as a header, so the page's own fetches see it too; no other header, in
  // particular no Content-Security-Policy.
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void free_server(gpointer data) { delete static_cast<SchemeServer*>(data); }

// Joins with the platform separator; for example, base /data, identifier a.b and leaf webview give
// /data/a.b/webview.
std::string join(std::string_view base, std::string_view identifier, std::string_view leaf) {
  GCharPtr path(g_build_filename(std::string(base).c_str(), std::string(identifier).c_str(),
                                 std::string(leaf).c_str(), nullptr));
  return path.get();
}

}  // namespace

std::string web_data_directory(std::string_view identifier) {
  return join(g_get_user_data_dir(), identifier, "webview");
}

Result<ServedAsset> find_asset(const App& app, std::string_view request_uri) {
  auto parsed = url::parse(request_uri);
  if (!parsed || parsed->scheme != scheme) return make_error("not a zirel address");
  if (!parsed->host || *parsed->host != "localhost") {
    return make_error("zirel serves the host localhost only");
  }
  ServedAsset asset;
  asset.path = url::percent_decode(parsed->pathname());
  auto bytes = app.record().assets.lookup_asset(asset.path);
  if (!bytes) return make_error("no asset " + asset.path);
  asset.mime_type = std::string(mime_type_for_path(asset.path));
  asset.bytes = std::move(*bytes);
  return asset;
}

Result<std::string> web_extension_folder() {
  auto file = find_program_library_file(web_extension_file, "the web-process navigation guard");
  if (!file) return file.error();
  return file->parent_path().string();
}

Result<GObjectPtr<WebKitWebContext>> make_web_context(App& app, std::string_view identifier,
                                                      const WebProcessGuard& guard) {
  const auto data = web_data_directory(identifier);
  const auto cache = join(g_get_user_cache_dir(), identifier, "webview");
  // Mode 0700 keeps the folder private to the user; a folder that already exists also returns 0.
  if (g_mkdir_with_parents(data.c_str(), 0700) != 0) {
    return make_error("cannot create the web view's data folder " + data);
  }
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  // Cookies live in memory unless told where to persist them.
  const auto cookies = join(g_get_user_data_dir(), identifier, "webview/cookies.sqlite");
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  auto context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  // Every web process loads the guard from this folder and receives the (ss) pair of guard name
  // and token when it starts.
  webkit_web_context_set_web_extensions_directory(context.get(), guard.extension_folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context.get(),
      g_variant_new("(ss)", guard.guard_name.c_str(), guard.guard_token.c_str()));
  // Secure, so the start page's origin gets local storage like an https page does; CORS
  // enabled, so its own requests to itself pass.
  auto* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  // The context takes ownership of the SchemeServer and frees it through free_server; alive lets
  // serve notice when the app has ended.
  webkit_web_context_register_uri_scheme(context.get(), scheme, serve,
                                         new SchemeServer{app, app.lifetime()}, free_server);
  return context;
}

}  // namespace tolmi::shell::gtk
