#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace tolmi::record {

// A file of the embedded asset table, named relative to its root ("index.html").
struct AppPath {
  std::string path;
  bool operator==(const AppPath&) const = default;
};

// A URL in its serialised form. The reader only makes one from text that tolmi::url::parse
// accepts, and keeps what the parser serialises.
struct WebUrl {
  std::string href;
  bool operator==(const WebUrl&) const = default;
};

// What a web view shows: an asset of the embedded table or a URL.
using WebviewUrl = std::variant<AppPath, WebUrl>;

struct OverflowMargin {
  double width = 0;
  double height = 0;
  bool operator==(const OverflowMargin&) const = default;
};

// true or false, or a margin to keep between the window and the monitor's edges.
using PreventOverflow = std::variant<bool, OverflowMargin>;

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  bool operator==(const Color&) const = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  std::optional<bool> interactive;
  bool operator==(const WindowEffects&) const = default;
};

using DataStoreIdentifier = std::array<std::uint8_t, 16>;

enum class TitleBarStyle : std::uint8_t { visible, transparent, overlay };
enum class Theme : std::uint8_t { light, dark };
enum class BackgroundThrottling : std::uint8_t { disabled, suspend, throttle };
// "default" and "fluentOverlay".
enum class ScrollBarStyle : std::uint8_t { default_style, fluent_overlay };

// The settings of one window, in the order of their JSON keys; each member is the snake_case
// form of its camelCase key, and its initial value is what the window shell uses when a
// definition leaves the key out.
struct WindowDefinition {
  std::string label = "main";
  bool create = true;
  WebviewUrl url = AppPath{"index.html"};
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Zirel App";
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  bool no_redirection_bitmap = false;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  std::optional<Position> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;  // a window label
  std::optional<WebUrl> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;  // a file-system path
  std::optional<DataStoreIdentifier> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::default_style;
  bool limit_navigations_to_app_bound_domains = false;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  bool operator==(const WindowDefinition&) const = default;
};

// The definition of the program's one window, "main".
[[nodiscard]] WindowDefinition main_window_definition();

// Reads a window definition from a JSON object. Every key must be one of the settings' keys or
// their further spellings, each setting at most once; a key left out takes its default.
//
// JSON forms beyond plain booleans, numbers (finite) and texts:
// - null for any optional setting means none.
// - "url": text; one that parses as a URL is a URL, any other is an app path.
// - "proxyUrl": text that parses as a URL.
// - "titleBarStyle": text, without regard to case; an unknown text means visible.
// - "preventOverflow": a boolean, or {"width": number, "height": number}.
// - "trafficLightPosition": {"x": number, "y": number}.
// - colours: "#rrggbb" or "#rrggbbaa" (hex digits of either case), or [r, g, b] or
//   [r, g, b, a] with integers 0 to 255; alpha is 255 when left out.
// - "windowEffects": {"effects": [text...], "state"?: text, "radius"?: number,
//   "color"?: colour, "interactive"?: boolean}.
// - "dataStoreIdentifier": an array of 16 integers 0 to 255.
// The nested objects accept only their own keys.
Result<WindowDefinition> read_window_definition(const nlohmann::json& object);
// The same from a JSON text, where a key given twice is a duplicate field too.
Result<WindowDefinition> read_window_definition_text(std::string_view text);

// C++ statements that turn a default-constructed WindowDefinition named `variable` into
// `definition`: one assignment per setting that differs from its default, each on its own line.
// The statements use std::string, std::vector, std::nullopt and, only for a number that is not
// finite, std::numeric_limits.
[[nodiscard]] std::string window_definition_to_cpp(const WindowDefinition& definition,
                                                   std::string_view variable);

}  // namespace tolmi::record
