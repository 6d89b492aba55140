// The floor for the window-shell benchmarks: the least a GTK + WebKitGTK program does to show
// one page from a custom scheme. It prints "loaded" when the page's load has finished. With
// --round-trip N the page then sends N script messages one after another, each awaiting the
// engine's reply, and the program prints "round-trip <ns per call>". With --page FILE it shows
// that file instead of its own page. With --jobs FD it reads jobs "MODE BYTES CALLS" from
// descriptor FD, one a line: the page sends CALLS messages of a text of BYTES bytes, each
// awaited, to "echo" (the reply is the text) or "sink" (the reply is null), and the program
// prints "job <ns for all CALLS>" for each.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string page;
int jobs_fd = -1;

template <class T, class F>
T* as(F* object) {
  return reinterpret_cast<T*>(object);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  auto* stream =
      g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
  g_object_unref(stream);
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded\n");
  std::fflush(stdout);
}

gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
              gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

gboolean report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                gpointer) {
  char* text = jsc_value_to_string(value);
  std::printf("round-trip %s\n", text);
  std::fflush(stdout);
  g_free(text);
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

gboolean sink(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
              gpointer) {
  auto* null = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

// Reports the last job's figure and answers with the next job, or null once the jobs end.
gboolean next_job(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                  gpointer) {
  char* figure = jsc_value_to_string(value);
  if (figure[0] != '\0') {
    std::printf("job %s\n", figure);
    std::fflush(stdout);
  }
  g_free(figure);
  std::string line;
  char c = 0;
  while (read(jobs_fd, &c, 1) == 1 && c != '\n') line += c;
  auto* context = jsc_value_get_context(value);
  auto* answer =
      line.empty() ? jsc_value_new_null(context) : jsc_value_new_string(context, line.c_str());
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void add_handler(WebKitUserContentManager* content, const char* name, GCallback callback) {
  g_signal_connect_data(content,
                        (std::string("script-message-with-reply-received::") + name).c_str(),
                        callback, nullptr, nullptr, GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  long calls = 0;
  const char* page_file = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--round-trip") == 0) calls = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--page") == 0) page_file = argv[i + 1];
    if (std::strcmp(argv[i], "--jobs") == 0) jobs_fd = std::atoi(argv[i + 1]);
  }
  page = "<!doctype html><title>floor</title><p>floor</p>";
  if (page_file) {
    std::ifstream file(page_file, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", page_file);
      return 2;
    }
    std::stringstream text;
    text << file.rdbuf();
    page = text.str();
  }
  if (jobs_fd >= 0) {
    page +=
        "<script>addEventListener('load', async () => {"
        "const h = window.webkit.messageHandlers; let figure = '';"
        "for (let job; (job = await h.next.postMessage(figure)) !== null;) {"
        "  const [mode, bytes, calls] = job.split(' ');"
        "  const text = 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(Math.ceil(bytes / 36))"
        "      .slice(0, Number(bytes));"
        "  text.charCodeAt(text.length - 1);"
        "  const t0 = performance.now();"
        "  for (let i = 0; i < calls; i++) await h[mode].postMessage(text);"
        "  figure = String(Math.round((performance.now() - t0) * 1e6));"
        "}});</script>";
  }
  if (calls > 0) {
    page +=
        "<script>addEventListener('load', async () => {"
        "const h = window.webkit.messageHandlers; const t0 = performance.now();"
        "for (let i = 0; i < " +
        std::to_string(calls) +
        "; i++) await h.echo.postMessage('x');"
        "await h.report.postMessage(String(Math.round((performance.now() - t0) * 1e6 / " +
        std::to_string(calls) + ")));});</script>";
  }
  gtk_init(&argc, &argv);
  auto* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  auto* content = webkit_user_content_manager_new();
  add_handler(content, "echo", reinterpret_cast<GCallback>(echo));
  add_handler(content, "report", reinterpret_cast<GCallback>(report));
  add_handler(content, "sink", reinterpret_cast<GCallback>(sink));
  add_handler(content, "next", reinterpret_cast<GCallback>(next_job));
  auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(as<GtkWindow>(window), 1280, 800);
  auto* view = as<WebKitWebView>(g_object_new(webkit_web_view_get_type(), "web-context", context,
                                              "user-content-manager", content, nullptr));
  g_signal_connect_data(view, "load-changed", reinterpret_cast<GCallback>(load_changed), nullptr,
                        nullptr, GConnectFlags{});
  g_signal_connect_data(window, "destroy", reinterpret_cast<GCallback>(gtk_main_quit), nullptr,
                        nullptr, GConnectFlags{});
  gtk_container_add(as<GtkContainer>(window), as<GtkWidget>(view));
  webkit_web_view_load_uri(view, "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
