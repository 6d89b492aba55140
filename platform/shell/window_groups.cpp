/*
 * Builds the window, webview and app command groups that pages call. Each handler reads its
 * arguments, asks the target ShellWindow or the backend, and answers through the reply callback
 * with JSON or an error. Window handlers go through on_window, which resolves the target window
 * before the action runs. Loops over small tables register the boolean state queries and the four
 * geometry queries from shared code. Monitors, positions and sizes share one JSON shape.
 */
#include "shell/window_groups.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "image/codec.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"
#include "shell/command_args.hpp"
#include "shell/image_resource.hpp"
#include "shell/program_file.hpp"

namespace tolmi::shell {

namespace {

using nlohmann::json;

json point_json(const Point& p) { return json{{"x", p.x}, {"y", p.y}}; }
json size_json(const Size& s) { return json{{"width", s.width}, {"height", s.height}}; }

json monitor_json(const Monitor& m) {
  return json{{"name", m.name},
              {"position", point_json(m.bounds.position)},
              {"size", size_json(m.bounds.size)},
              {"workArea",
               {{"position", point_json(m.work_area.position)},
                {"size", size_json(m.work_area.size)}}},
              {"scaleFactor", m.scale_factor}};
}

// No monitor becomes null, which is the reply current_monitor gives for a window on no monitor.
json optional_monitor_json(const std::optional<Monitor>& m) {
  return m ? monitor_json(*m) : json(nullptr);
}

// Far beyond any screen, still an int32.
constexpr double max_coordinate = 1e9;

// A missing key is passed as a null pointer, which leaves coordinate_value to report absence;
// max_coordinate bounds the value.
Result<std::int32_t> coordinate_arg(const Invocation& call, const char* name) {
  const auto found = call.args.find(name);
  return coordinate_value(found == call.args.end() ? nullptr : &*found, name, max_coordinate);
}

template <class T>
void reply_with(const CommandReply& reply, Result<T> result, json (*to_json)(const T&)) {
  if (!result) return reply(result.error());
  reply(to_json(result.value()));
}

// "image": an image resource of the calling document, or encoded image bytes.
Result<Pixels> icon_arg(App& app, const Invocation& call) {
  const auto found = call.args.find("image");
  if (found == call.args.end()) return make_error("image: missing");
  // An unsigned number is a resource id; any other value is taken as encoded bytes.
  if (found->is_number_unsigned()) {
    // Looked up as the calling document, so another document's image id is unknown here.
    auto image = app.resources().get<ImageResource>({call.window_label, call.page_id},
                                                    found->get<std::uint64_t>());
    if (!image) return make_error("image: " + image.error().message);
    return image.value()->image();
  }
  auto bytes = bytes_arg(call, "image");
  if (!bytes) {
    // bytes_arg's own error is replaced, so the reply names both accepted forms.
    return make_error("image: expected an image resource id or image bytes");
  }
  // Decoded here under page_image_limits; a decoding failure is reported under the image field.
  auto decoded = image::decode_image(bytes.value(), image::page_image_limits);
  if (!decoded) return make_error("image: " + decoded.error().message);
  return std::move(decoded.value());
}

void reply_status(const CommandReply& reply, const Status& status) {
  if (!status) return reply(status.error());
  reply(json(nullptr));
}

// A handler that finds the target window, then does `act` with it.
template <class F>
CommandHandler on_window(F act) {
  return [act](App& app, const Invocation& call, const CommandReply& reply) {
    // A window that cannot be found becomes the reply, and act never runs.
    auto window = window_arg(app, call);
    if (!window) return reply(window.error());
    act(*window.value(), app, call, reply);
  };
}

void add_state_queries(CommandGroup& group) {
  using Member = bool WindowStates::*;
  // Each entry pairs a command name with a member of WindowStates; every handler calls states()
  // anew and picks out that one field, so all twelve queries share one body.
  const std::pair<const char*, Member> queries[] = {
      {"is_visible", &WindowStates::visible},
      {"is_focused", &WindowStates::focused},
      {"is_minimized", &WindowStates::minimized},
      {"is_maximized", &WindowStates::maximized},
      {"is_fullscreen", &WindowStates::fullscreen},
      {"is_decorated", &WindowStates::decorated},
      {"is_resizable", &WindowStates::resizable},
      {"is_closable", &WindowStates::closable},
      {"is_enabled", &WindowStates::enabled},
      {"is_always_on_top", &WindowStates::always_on_top},
      {"is_maximizable", &WindowStates::maximizable},
      {"is_minimizable", &WindowStates::minimizable},
  };
  for (const auto& [name, member] : queries) {
    group.handlers[name] = on_window(
        // clang before 16 cannot capture a structured binding itself.
        [member = member](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
          auto states = w.states();
          if (!states) return reply(states.error());
          // Example: is_maximized reads states().maximized and replies true or false.
          reply(json(states.value().*member));
        });
  }
}

void add_geometry(CommandGroup& group) {
  using Bounds = Result<Rect> (ShellWindow::*)();
  // One bounds getter serves two commands; the size flag picks which half of the Rect is sent.
  struct Query {
    const char* name;
    Bounds bounds;
    bool size;  // else the position
  };
  const Query queries[] = {{"inner_position", &ShellWindow::inner_bounds, false},
                           {"outer_position", &ShellWindow::outer_bounds, false},
                           {"inner_size", &ShellWindow::inner_bounds, true},
                           {"outer_size", &ShellWindow::outer_bounds, true}};
  for (const auto& q : queries) {
    group.handlers[q.name] = on_window(
        [q](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
          // Calls the member function through its pointer; for example, inner_size calls
          // inner_bounds and replies with its size.
          auto bounds = (w.*q.bounds)();
          if (!bounds) return reply(bounds.error());
          reply(q.size ? size_json(bounds->size) : point_json(bounds->position));
        });
  }
  group.handlers["scale_factor"] =
      on_window([](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
        auto scale = w.scale_factor();
        if (!scale) return reply(scale.error());
        reply(json(scale.value()));
      });
}

void add_monitors(CommandGroup& group) {
  group.handlers["available_monitors"] = [](App& app, const Invocation&,
                                            const CommandReply& reply) {
    // Asked anew for each command; nothing about monitors is kept between calls.
    auto monitors = app.backend().monitors();
    if (!monitors) return reply(monitors.error());
    // An empty list, not null, when the backend reports no monitors.
    json list = json::array();
    for (const auto& m : monitors->all) list.push_back(monitor_json(m));
    reply(std::move(list));
  };
  group.handlers["primary_monitor"] = [](App& app, const Invocation&, const CommandReply& reply) {
    auto monitors = app.backend().monitors();
    if (!monitors) return reply(monitors.error());
    const auto& primary = monitors->primary;
    // primary is an index into all; a missing index, or one past the end, gives null rather than a
    // monitor.
    reply(primary && *primary < monitors->all.size() ? monitor_json(monitors->all[*primary])
                                                     : json(nullptr));
  };
  group.handlers["monitor_from_point"] = [](App& app, const Invocation& call,
                                            const CommandReply& reply) {
    auto x = coordinate_arg(call, "x");
    if (!x) return reply(x.error());
    auto y = coordinate_arg(call, "y");
    if (!y) return reply(y.error());
    auto monitors = app.backend().monitors();
    if (!monitors) return reply(monitors.error());
    for (const auto& m : monitors->all) {
      const auto& b = m.bounds;
      // Widened to 64 bits so that position plus size cannot overflow int32.
      const auto right = static_cast<std::int64_t>(b.position.x) + b.size.width;
      const auto bottom = static_cast<std::int64_t>(b.position.y) + b.size.height;
      // Half-open bounds: a monitor at x 0 with width 1920 holds x 1919 but not 1920, which
      // belongs to a monitor beside it. The first monitor that holds the point wins.
      if (*x >= b.position.x && *x < right && *y >= b.position.y && *y < bottom) {
        return reply(monitor_json(m));
      }
    }
    // A point on no monitor gives null, not an error.
    reply(json(nullptr));
  };
  group.handlers["current_monitor"] =
      on_window([](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
        reply_with(reply, w.current_monitor(), optional_monitor_json);
      });
  group.handlers["cursor_position"] = [](App& app, const Invocation&, const CommandReply& reply) {
    reply_with(reply, app.backend().cursor_position(), point_json);
  };
}

void add_actions(CommandGroup& group) {
  group.handlers["show"] =
      on_window([](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
        reply_status(reply, w.show());
      });
  group.handlers["set_focus"] =
      on_window([](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
        reply_status(reply, w.set_focus());
      });
  group.handlers["minimize"] =
      on_window([](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
        reply_status(reply, w.minimize());
      });
  group.handlers["unminimize"] =
      on_window([](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
        reply_status(reply, w.unminimize());
      });
  const auto toggle = [](bool only_when_resizable) {
    return on_window([only_when_resizable](ShellWindow& w, App&, const Invocation&,
                                           const CommandReply& reply) {
      // Reads the current state so the request can be its opposite.
      auto states = w.states();
      if (!states) return reply(states.error());
      // What a double-click on a title bar does: nothing for a window of fixed size.
      if (only_when_resizable && !(states->resizable && states->maximizable)) {
        return reply(json(nullptr));
      }
      // Example: a maximized window is asked for set_maximized(false), and an unmaximized one for
      // true.
      reply_status(reply, w.set_maximized(!states->maximized));
    });
  };
  // The plain command flips whatever the window allows; the internal one acts like a title-bar
  // double-click and does nothing for a fixed-size window.
  group.handlers["toggle_maximize"] = toggle(false);
  group.handlers["internal_toggle_maximize"] = toggle(true);
  group.handlers["set_always_on_top"] =
      on_window([](ShellWindow& w, App&, const Invocation& call, const CommandReply& reply) {
        auto on = bool_arg(call, "alwaysOnTop");
        if (!on) return reply(on.error());
        reply_status(reply, w.set_always_on_top(*on));
      });
  group.handlers["set_icon"] =
      on_window([](ShellWindow& w, App& app, const Invocation& call, const CommandReply& reply) {
        auto icon = icon_arg(app, call);
        if (!icon) return reply(icon.error());
        reply_status(reply, w.set_icon(icon.value()));
      });
  group.handlers["start_dragging"] =
      on_window([](ShellWindow& w, App&, const Invocation& call, const CommandReply& reply) {
        std::optional<Point> from;
        // When either key is present, both are read and a failing one becomes the reply; with
        // neither key, the window gets no start point.
        if (call.args.contains("x") || call.args.contains("y")) {
          auto x = coordinate_arg(call, "x");
          if (!x) return reply(x.error());
          auto y = coordinate_arg(call, "y");
          if (!y) return reply(y.error());
          from = Point{*x, *y};
        }
        reply_status(reply, w.start_dragging(from));
      });
  group.handlers["close"] = on_window([](ShellWindow& w, App& app, const Invocation&,
                                         const CommandReply& reply) {
    // The answer goes first: the page that asked is about to go with its window.
    reply(json(nullptr));
    // Captures the label, not the window, and looks the window up again when the task runs, since
    // the window may be gone by then; the expired lifetime makes the task do nothing once the App
    // itself is gone.
    app.post_to_main_thread([&app, label = w.label(), alive = app.lifetime()] {
      if (alive.expired()) return;
      // request_close's result is dropped because the page has already been answered.
      if (auto window = app.find_window(label)) (void)window->request_close();
    });
  });
}

void add_facts(CommandGroup& group) {
  group.handlers["get_all_windows"] = [](App& app, const Invocation&, const CommandReply& reply) {
    json labels = json::array();
    // Labels only, in the order app.windows() gives them.
    for (const auto& window : app.windows()) labels.push_back(window->label());
    reply(std::move(labels));
  };
  group.handlers["title"] =
      on_window([](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
        auto title = w.title();
        if (!title) return reply(title.error());
        reply(json(title.value()));
      });
  group.handlers["theme"] =
      on_window([](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
        auto dark = w.dark_theme();
        if (!dark) return reply(dark.error());
        // Sent as the text "dark" or "light", not as a boolean.
        reply(json(dark.value() ? "dark" : "light"));
      });
  // Notions of other systems: null, which no real value of theirs is.
  for (const char* name : {"activity_name", "scene_identifier"}) {
    group.handlers[name] =
        on_window([](ShellWindow&, App&, const Invocation&, const CommandReply& reply) {
          reply(json(nullptr));
        });
  }
}

}  // namespace

// The order of the add_ calls does not matter while command names stay distinct; a repeated name
// would keep the later handler.
CommandGroup window_command_group() {
  CommandGroup group;
  group.name = "window";
  add_state_queries(group);
  add_geometry(group);
  add_monitors(group);
  add_actions(group);
  add_facts(group);
  return group;
}

CommandGroup webview_command_group() {
  CommandGroup group;
  group.name = "webview";
  group.handlers["get_all_webviews"] = [](App& app, const Invocation&, const CommandReply& reply) {
    json views = json::array();
    // One web view a window, labelled as its window.
    for (const auto& window : app.windows()) {
      // Both fields hold the window's label, since each window has exactly one web view here.
      views.push_back(json{{"label", window->label()}, {"windowLabel", window->label()}});
    }
    reply(std::move(views));
  };
  group.handlers["webview_position"] =
      on_window([](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
        auto bounds = w.webview_bounds();
        if (!bounds) return reply(bounds.error());
        reply(point_json(bounds->position));
      });
  group.handlers["webview_size"] =
      on_window([](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
        auto bounds = w.webview_bounds();
        if (!bounds) return reply(bounds.error());
        reply(size_json(bounds->size));
      });
  group.handlers["internal_toggle_devtools"] =
      on_window([](ShellWindow& w, App&, const Invocation&, const CommandReply& reply) {
        reply_status(reply, w.toggle_devtools());
      });
  return group;
}

// Reads the first whitespace-separated word of install-kind in the program's library folder; only
// "deb" and "user" count. A missing, empty or different marker falls back to "build" for an
// executable inside the build tree, and to empty otherwise.
std::string bundle_type() {
  auto executable = running_executable();
  // An unknown executable gives empty, which the bundle_type command sends as null.
  if (!executable) return {};
  std::ifstream marker(program_library_folder(*executable) / "install-kind");
  std::string kind;
  // Example: a file holding "user" followed by a newline gives "user"; one holding "rpm" falls
  // through to the build-tree test.
  if (marker >> kind && (kind == "deb" || kind == "user")) return kind;
  return in_build_tree(*executable) ? "build" : "";
}

CommandGroup app_command_group() {
  CommandGroup group;
  group.name = "app";
  group.handlers["name"] = [](App& app, const Invocation&, const CommandReply& reply) {
    // Read straight from the record's config on every call.
    reply(json(app.record().config.product_name));
  };
  group.handlers["version"] = [](App& app, const Invocation&, const CommandReply& reply) {
    reply(json(app.record().config.version));
  };
  group.handlers["identifier"] = [](App& app, const Invocation&, const CommandReply& reply) {
    reply(json(app.record().config.identifier));
  };
  // Sends the compile-time TOLMI_SHELL_VERSION, not the application's version.
  group.handlers["zirel_version"] = [](App&, const Invocation&, const CommandReply& reply) {
    reply(json(TOLMI_SHELL_VERSION));
  };
  group.handlers["bundle_type"] = [](App&, const Invocation&, const CommandReply& reply) {
    const auto kind = bundle_type();
    reply(kind.empty() ? json(nullptr) : json(kind));
  };
  group.handlers["supports_multiple_windows"] = [](App&, const Invocation&,
                                                   const CommandReply& reply) {
    // The layer opens every window the record defines; pages cannot open more.
    reply(json(true));
  };
  group.handlers["register_listener"] = [](App&, const Invocation& call,
                                           const CommandReply& reply) {
    const auto event = call.args.find("event");
    // A missing or non-text event leaves the name empty, so the error message can still be built.
    const std::string name =
        event != call.args.end() && event->is_string() ? event->get<std::string>() : "";
    // Always an error: this shell has no application-level events to listen for.
    reply(make_error("event: there is no application event \"" + name +
                     "\"; a Linux desktop has no application-level events"));
  };
  group.handlers["remove_listener"] = [](App&, const Invocation&, const CommandReply& reply) {
    reply(make_error("there are no application-level events, so no listener to remove"));
  };
  return group;
}

}  // namespace tolmi::shell
