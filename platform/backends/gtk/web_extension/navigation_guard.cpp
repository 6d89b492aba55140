// Runs inside the engine's web processes. Before a request of a page's top document leaves
// (every navigation and every redirect hop), it asks the program whether the document may
// go there, and cancels the request when the answer is no or does not come. The UI process's
// own navigation decision cannot tell the top document from a frame; here the request is
// known before it is sent.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "backends/gtk/web_extension/guard_protocol.hpp"

namespace {

// Longer than any wait of the program's main loop; a program that does not answer by then
// has lost the page anyway, and the request does not go.
constexpr int answer_wait_ms = 20000;
constexpr std::size_t max_uri_bytes = 1 << 20;

struct Guard {
  std::string socket_name;  // abstract socket, without its leading NUL
  std::string token;
  int fd = -1;
};

Guard guard;

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void disconnect() {
  if (guard.fd >= 0) close(guard.fd);
  guard.fd = -1;
}

bool connect_guard() {
  if (guard.fd >= 0) return true;
  if (guard.socket_name.empty() || guard.socket_name.size() + 1 > sizeof(sockaddr_un{}.sun_path))
    return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, guard.socket_name.data(), guard.socket_name.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + guard.socket_name.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      !write_all(fd, guard.token + "\n")) {
    close(fd);
    return false;
  }
  guard.fd = fd;
  return true;
}

// One line out, one byte back: '1' lets the request go.
bool ask_program(guint64 page_id, std::string_view uri) {
  if (uri.size() > max_uri_bytes || uri.find_first_of("\r\n") != std::string_view::npos)
    return false;
  if (!connect_guard()) return false;
  std::string line = std::to_string(page_id) + " " + std::string(uri) + "\n";
  if (!write_all(guard.fd, line)) {
    disconnect();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_wait_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd p{guard.fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char answer = 0;
    const auto n = recv(guard.fd, &answer, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) break;
    return answer == '1';
  }
  // No answer in time: a late one would be read as the next request's, so start afresh.
  disconnect();
  return false;
}

bool same_document_address(const char* a, const char* b) {
  if (!a || !b) return false;
  const std::string_view x(a), y(b);
  return x.substr(0, x.find('#')) == y.substr(0, y.find('#'));
}

// Fetch metadata names the destination when the engine sends it (potentially trustworthy
// addresses); otherwise a top document's load is the one the page itself reports as its
// address, which the engine sets as soon as the load starts and keeps through its redirects.
bool is_top_document_request(WebKitWebPage* page, WebKitURIRequest* request,
                             WebKitURIResponse* redirected) {
  if (auto* headers = webkit_uri_request_get_http_headers(request)) {
    if (const char* dest = soup_message_headers_get_one(headers, "Sec-Fetch-Dest"))
      return std::strcmp(dest, "document") == 0;
  }
  const char* page_uri = webkit_web_page_get_uri(page);
  if (redirected) return same_document_address(webkit_uri_response_get_uri(redirected), page_uri);
  return same_document_address(webkit_uri_request_get_uri(request), page_uri);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected, gpointer) {
  if (!is_top_document_request(page, request, redirected)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(request);
  if (ask_program(webkit_web_page_get_id(page), uri ? uri : "")) return FALSE;
  // A request cancelled here would leave an empty document in place of the page.
  webkit_uri_request_set_uri(request, tolmi::shell::gtk::refused_navigation_address);
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* data) {
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("(ss)"))) {
    const char* name = nullptr;
    const char* token = nullptr;
    g_variant_get(data, "(&s&s)", &name, &token);
    guard.socket_name = name;
    guard.token = token;
  }
  // Without its settings the guard still runs and every top-document request is refused.
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
