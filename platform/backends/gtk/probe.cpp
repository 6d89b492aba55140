/*
 * Serves the test probe. A GSocketService on a Unix path socket reads one line per connection,
 * parses it as a JSON object and passes it to State::handle. handle answers through a callback
 * that writes one JSON line and closes the connection. Answers can come after handle returns: eval
 * waits for the engine's async result, and when_loaded waits for the page observer. start also
 * installs backend observers that record window events, main-frame loads and operations into
 * State's vectors, and the destructor resets them. A shared token expires with State so later
 * callbacks can tell it is gone.
 */
#include "backends/gtk/probe.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "backends/gtk/gobject_ptr.hpp"
#include "backends/gtk/gtk_backend.hpp"
#include "backends/gtk/gtk_window.hpp"
#include "backends/gtk/x11_support.hpp"
#include "shell/app.hpp"

namespace tolmi::shell::gtk {

namespace {

using nlohmann::json;
using Answer = std::function<void(json)>;

// Every answer carries "ok" plus either "value" or "error".
json ok(json value) { return json{{"ok", true}, {"value", std::move(value)}}; }
json failed(const std::string& message) { return json{{"ok", false}, {"error", message}}; }
// A successful Status answers with a null value.
json from_status(const Status& status) {
  return status ? ok(nullptr) : failed(status.error().message);
}
template <class T>
json from_result(const Result<T>& result) {
  return result ? ok(result.value()) : failed(result.error().message);
}

// "?" is returned only for a value outside the listed kinds.
const char* kind_name(WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::resized:
      return "resized";
    case WindowEventKind::moved:
      return "moved";
    case WindowEventKind::close_requested:
      return "close_requested";
    case WindowEventKind::destroyed:
      return "destroyed";
    case WindowEventKind::focus_changed:
      return "focus_changed";
    case WindowEventKind::scale_factor_changed:
      return "scale_factor_changed";
    case WindowEventKind::drag_drop:
      return "drag_drop";
    case WindowEventKind::theme_changed:
      return "theme_changed";
  }
  return "?";
}

// Carries the answer through the engine's gpointer; eval_done takes ownership and deletes it.
struct EvalJob {
  Answer answer;
};

// An error gives a failure, and no value or undefined gives ok(null). Any other value is turned
// into JSON text by JavaScriptCore and parsed again: a body returning {a:1} answers
// {"ok":true,"value":{"a":1}}, and text that will not parse becomes a failure quoting it.
void eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalJob> job(static_cast<EvalJob*>(data));
  GError* raw_error = nullptr;
  auto value = GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
      as<WebKitWebView>(source), result, &raw_error));
  GErrorPtr error(raw_error);
  if (error) return job->answer(failed(error->message));
  if (!value || jsc_value_is_undefined(value.get())) return job->answer(ok(nullptr));
  auto text = take_text(jsc_value_to_json(value.get(), 0));
  auto parsed = json::parse(text, nullptr, false);
  job->answer(parsed.is_discarded() ? failed("result is not JSON: " + text) : ok(parsed));
}

}  // namespace

// Owned by TestProbe; raw pointers to it go to the socket signal and the backend observers, which
// the destructor clears.
struct TestProbe::State {
  GtkBackend& backend;
  App& app;
  std::string path;
  GObjectPtr<GSocketService> service;
  std::weak_ptr<void> alive;
  std::vector<json> events;
  std::vector<json> loads;
  std::vector<json> heard;
  std::vector<json> operations;
  // Answers of "when_loaded" that wait for their window's first finished load.
  std::vector<std::pair<std::string, Answer>> waiting_for_load;
  // Expires with the probe, for callbacks that may come later.
  std::shared_ptr<int> token = std::make_shared<int>(0);

  // The label defaults to "main"; the result is null when no window has the label or it is not a
  // GtkShellWindow.
  std::shared_ptr<GtkShellWindow> window(const json& request) {
    const auto label = request.value("window", std::string("main"));
    return std::dynamic_pointer_cast<GtkShellWindow>(app.find_window(label));
  }

  void handle(const json& request, const Answer& answer);
  void window_operation(GtkShellWindow& window, const json& request, const Answer& answer);
};

void TestProbe::State::window_operation(GtkShellWindow& w, const json& request,
                                        const Answer& answer) {
  // A missing name becomes empty and ends in the unknown-operation failure.
  const auto name = request.value("name", std::string());
  const bool on = request.value("on", false);
  if (name == "show") return answer(from_status(w.show()));
  if (name == "hide") return answer(from_status(w.hide()));
  if (name == "unminimize") return answer(from_status(w.unminimize()));
  if (name == "set_focus") return answer(from_status(w.set_focus()));
  if (name == "set_decorations") return answer(from_status(w.set_decorations(on)));
  if (name == "set_always_on_top") return answer(from_status(w.set_always_on_top(on)));
  if (name == "is_visible") return answer(from_result(w.is_visible()));
  if (name == "is_focused") return answer(from_result(w.is_focused()));
  if (name == "is_fullscreen") return answer(from_result(w.is_fullscreen()));
  if (name == "evaluate_script") {
    return answer(from_status(w.evaluate_script(request.value("script", std::string()))));
  }
  if (name == "set_icon") {
    // The buffer length comes from "bytes" alone, not from width and height; every byte is 0x80.
    Pixels icon;
    icon.width = request.value("width", 0u);
    icon.height = request.value("height", 0u);
    icon.rgba.assign(request.value("bytes", std::size_t{0}), 0x80);
    return answer(from_status(w.set_icon(icon)));
  }
  if (name == "minimize") {
    // Not a shell operation; tests use it to reach the state unminimize undoes.
    gtk_window_iconify(w.gtk_window());
    return answer(ok(nullptr));
  }
  if (name == "fullscreen") {
    // "on" false leaves fullscreen.
    on ? gtk_window_fullscreen(w.gtk_window()) : gtk_window_unfullscreen(w.gtk_window());
    return answer(ok(nullptr));
  }
  answer(failed("unknown window operation " + name));
}

// Ops that need no window are handled first; every later op, even an unknown one, fails with "no
// such window" when the window or its web view is missing.
void TestProbe::State::handle(const json& request, const Answer& answer) {
  const auto op = request.value("op", std::string());
  if (op == "listen") {
    const auto event = request.value("event", std::string());
    (void)app.listen(event,
                     [this, event, live = std::weak_ptr<int>(token)](const std::string& payload) {
                       // The weak token makes a call after the probe is gone do nothing.
                       if (!live.expired())
                         heard.push_back(json{{"event", event}, {"payload", payload}});
                     });
    return answer(ok(nullptr));
  }
  if (op == "heard") return answer(ok(heard));
  if (op == "events") return answer(ok(events));
  if (op == "loads") return answer(ok(loads));
  if (op == "operations") return answer(ok(operations));
  if (op == "emit") {
    // The payload is passed on as JSON text; a missing payload becomes "null".
    const auto payload = request.value("payload", json(nullptr)).dump();
    const auto event = request.value("event", std::string());
    if (request.contains("target")) {
      // get throws when "target" is not a string, and line_read turns that into a failed answer.
      EventTarget target{request["target"].get<std::string>()};
      return answer(from_status(app.emit_page_event_to(target, event, payload)));
    }
    return answer(from_status(app.emit_page_event(event, payload)));
  }
  auto w = window(request);
  if (!w || !w->web_view()) return answer(failed("no such window"));
  if (op == "url") return answer(ok(w->committed_uri()));
  if (op == "loaded") return answer(ok(w->first_load_finished()));
  // One request that is answered at the first finished load, so that a measurement need not
  // poll the program's main loop while it starts.
  if (op == "when_loaded") {
    if (w->first_load_finished()) return answer(ok(true));
    // Answered by the page observer at this window's next finished load.
    waiting_for_load.emplace_back(w->label(), answer);
    return;
  }
  // True once no main-frame load is under way.
  if (op == "idle") return answer(ok(webkit_web_view_is_loading(w->web_view()) == FALSE));
  if (op == "xid") {
    auto* gdk_window = gtk_widget_get_window(as<GtkWidget>(w->gtk_window()));
    if (!gdk_window) return answer(failed("not realized"));
    return answer(ok(x11_window_id(gdk_window)));
  }
  if (op == "navigate") {
    // The shell's URL parser decides; a parse error becomes the failure message.
    auto target = url::parse(request.value("url", std::string()));
    if (!target) return answer(failed(target.error().message));
    return answer(from_status(w->navigate(target.value())));
  }
  if (op == "window") return window_operation(*w, request, answer);
  if (op == "load_uri") {
    // The engine's own entry point, for addresses the shell's parser would not accept.
    webkit_web_view_load_uri(w->web_view(), request.value("uri", std::string()).c_str());
    return answer(ok(nullptr));
  }
  // The script runs as a function body; an empty world means the page's default world. The answer
  // is sent from eval_done.
  if (op == "eval") {
    const auto script = request.value("script", std::string());
    const auto world = request.value("world", std::string());
    webkit_web_view_call_async_javascript_function(
        w->web_view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
        world.empty() ? nullptr : world.c_str(), nullptr, nullptr, eval_done, new EvalJob{answer});
    return;
  }
  answer(failed("unknown op " + op));
}

namespace {

// State for one client connection: it holds the socket and the line reader, and alive is a weak
// copy of State's token.
struct Connection {
  TestProbe::State* state;
  std::weak_ptr<int> alive;
  GObjectPtr<GSocketConnection> socket;
  GObjectPtr<GDataInputStream> input;
};

// Takes ownership of the Connection. With no line or a vanished probe it is deleted and the client
// gets no answer. Otherwise ownership moves into the answer, so socket and stream live until the
// last copy of it, which matters when handle answers later. The answer writes one line and closes,
// so each connection serves one request.
void line_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Connection> connection(static_cast<Connection*>(data));
  gsize length = 0;
  GCharPtr line(
      g_data_input_stream_read_line_finish(as<GDataInputStream>(source), result, &length, nullptr));
  if (!line || connection->alive.expired()) return;
  auto request = json::parse(std::string(line.get(), length), nullptr, false);
  std::shared_ptr<Connection> shared(connection.release());
  const Answer answer = [shared](json response) {
    auto text = response.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    auto* output = g_io_stream_get_output_stream(as<GIOStream>(shared->socket.get()));
    g_output_stream_write_all(output, text.data(), text.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(as<GIOStream>(shared->socket.get()), nullptr, nullptr);
  };
  // Unparsable text, or JSON that is not an object such as [1], answers "bad request".
  if (request.is_discarded() || !request.is_object()) return answer(failed("bad request"));
  // Exceptions thrown synchronously by handle, such as a JSON type error, become failed answers.
  try {
    shared->state->handle(request, answer);
  } catch (const std::exception& e) {
    answer(failed(e.what()));
  }
}

// The Connection retains the socket so it outlives this signal; returning TRUE marks the
// connection as handled.
gboolean incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
  auto* state = static_cast<TestProbe::State*>(data);
  auto* connection =
      new Connection{state, state->token, GObjectPtr<GSocketConnection>::retain(socket), {}};
  connection->input = GObjectPtr<GDataInputStream>::adopt(
      g_data_input_stream_new(g_io_stream_get_input_stream(as<GIOStream>(socket))));
  g_data_input_stream_read_line_async(connection->input.get(), G_PRIORITY_DEFAULT, nullptr,
                                      line_read, connection);
  return TRUE;
}

}  // namespace

// Returns null when the variable is unset or empty or the address cannot be added. The path is
// unlinked first because a leftover socket file would make binding it fail.
std::unique_ptr<TestProbe> TestProbe::start(GtkBackend& backend, App& app) {
  const char* path = std::getenv("TOLMI_PROBE_SOCKET");
  if (!path || !*path) return nullptr;
  auto state =
      std::unique_ptr<State>(new State{backend, app, path, {}, app.lifetime(), {}, {}, {}, {}, {}});
  ::unlink(path);
  state->service = GObjectPtr<GSocketService>::adopt(g_socket_service_new());
  auto address = GObjectPtr<GSocketAddress>::adopt(g_unix_socket_address_new(path));
  if (!g_socket_listener_add_address(as<GSocketListener>(state->service.get()), address.get(),
                                     G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                     nullptr, nullptr)) {
    return nullptr;
  }
  connect_signal(state->service.get(), "incoming", incoming, state.get());
  // The observers capture the raw State; the destructor resets them before State is freed.
  backend.window_event_observer = [raw = state.get()](ShellWindow&, const WindowEvent& e) {
    raw->events.push_back(json{{"kind", kind_name(e.kind)},
                               {"width", e.width},
                               {"height", e.height},
                               {"x", e.x},
                               {"y", e.y},
                               {"focused", e.focused}});
  };
  backend.page_observer = [raw = state.get()](ShellWindow& window, std::string_view what,
                                              std::string_view uri) {
    raw->loads.push_back(json{{"what", what}, {"uri", uri}});
    if (what != "finished") return;
    // The list is emptied first and only other windows' answers are put back, so each waiting
    // answer for this window gets ok(true) exactly once.
    auto waiting = std::exchange(raw->waiting_for_load, {});
    for (auto& [label, answer] : waiting) {
      if (label == window.label()) {
        answer(ok(true));
      } else {
        raw->waiting_for_load.emplace_back(std::move(label), std::move(answer));
      }
    }
  };
  backend.operation_observer = [raw = state.get()](ShellWindow& window,
                                                   std::string_view operation) {
    raw->operations.push_back(json{{"window", window.label()}, {"operation", operation}});
  };
  // The service starts accepting only after the observers are in place.
  g_socket_service_start(state->service.get());
  return std::unique_ptr<TestProbe>(new TestProbe(std::move(state)));
}

TestProbe::TestProbe(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The signal handlers are disconnected by State's address so incoming never sees freed State.
// Destroying State frees the token, so a line_read still pending finds alive expired.
TestProbe::~TestProbe() {
  state_->backend.window_event_observer = nullptr;
  state_->backend.page_observer = nullptr;
  state_->backend.operation_observer = nullptr;
  g_socket_service_stop(state_->service.get());
  g_socket_listener_close(as<GSocketListener>(state_->service.get()));
  g_signal_handlers_disconnect_by_data(state_->service.get(), state_.get());
  ::unlink(state_->path.c_str());
}

}  // namespace tolmi::shell::gtk
