/*
 * Reads a window definition from a JSON object and writes one back out as C++ assignment
 * statements. One constexpr table, settings, ties each accepted key and its other spellings to a
 * WindowDefinition member, a reader and an emitter. read_window_definition checks every key
 * against that table before reading any value. window_definition_to_cpp walks the table in order
 * and emits only members that differ from a default-constructed definition. Readers and emitters
 * are overloads of read_value and to_cpp picked by member type, so a new setting needs a member, a
 * table entry with a matching static_assert count, and overloads for any new type.
 */
#include "record/window_definition.hpp"

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "base/cpp_literal.hpp"
#include "record/json_text.hpp"
#include "url/url.hpp"

namespace tolmi::record {

// Starts from a default-constructed definition and overrides only the listed members;
// window_definition_to_cpp on the result emits whichever of them differ from the defaults.
WindowDefinition main_window_definition() {
  WindowDefinition main;
  main.label = "main";
  main.drag_drop_enabled = false;
  main.width = 1280;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 600;
  main.title = "Tolmi";
  main.title_bar_style = TitleBarStyle::overlay;
  main.traffic_light_position = Position{16, 18};
  main.hidden_title = true;
  return main;
}

namespace {

using nlohmann::json;

// Example: key "x" with expected "a finite number" gives "invalid value for `x`: expected a finite
// number".
Error invalid(const std::string& key, std::string_view expected) {
  return make_error("invalid value for `" + key + "`: expected " + std::string(expected));
}

// Builds dotted paths such as "windowEffects.radius", so errors from nested objects name the full
// path under the key as the user spelled it.
std::string nested(const std::string& key, std::string_view field) {
  return key + "." + std::string(field);
}

// Checks that `value` is an object with only the keys in `allowed`.
Status check_object(const json& value, const std::string& key, std::string_view expected,
                    std::initializer_list<std::string_view> allowed) {
  // Only rejects keys outside `allowed`; whether a required key is present is left to the caller.
  if (!value.is_object()) return invalid(key, expected);
  for (auto it = value.begin(); it != value.end(); ++it) {
    bool known = false;
    for (std::string_view name : allowed) known = known || it.key() == name;
    // Reports only the first unknown key in the object's iteration order.
    if (!known) return make_error("unknown field `" + nested(key, it.key()) + "`");
  }
  return {};
}

// Serves both required and optional fields: the caller decides whether absence is an error. The
// pointer is valid only while `object` lives.
const json* required_field(const json& object, std::string_view field) {
  auto it = object.find(field);
  return it == object.end() ? nullptr : &*it;
}

Error missing(const std::string& key, std::string_view field) {
  return make_error("missing field `" + nested(key, field) + "`");
}

// Only JSON integers from 0 to 255 pass, so 256, -1 and 1.5 all give nullopt. Unsigned and signed
// storage are tested separately so each is read in its own type before the range check.
std::optional<std::uint8_t> byte_of(const json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= 255) return static_cast<std::uint8_t>(number);
  } else if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number >= 0 && number <= 255) return static_cast<std::uint8_t>(number);
  }
  return std::nullopt;
}

// Reads hex digits of either case; "fF" gives 15 * 16 + 15 = 255. Any other character gives
// nullopt.
std::optional<std::uint8_t> hex_pair(std::string_view text) {
  std::uint8_t byte = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    byte = static_cast<std::uint8_t>(byte * 16 + digit);
  }
  return byte;
}

// Only 'A' to 'Z' are changed, which makes the title bar style match case-insensitive for ASCII
// text only.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

Status read_value(const json& value, const std::string& key, bool& out) {
  if (!value.is_boolean()) return invalid(key, "a boolean");
  out = value.get<bool>();
  return {};
}

// Integer JSON values also pass and are read as doubles.
Status read_value(const json& value, const std::string& key, double& out) {
  // A json built in code (not parsed from text) can hold NaN or infinity.
  if (!value.is_number() || !std::isfinite(value.get<double>())) {
    return invalid(key, "a finite number");
  }
  out = value.get<double>();
  return {};
}

Status read_value(const json& value, const std::string& key, std::string& out) {
  if (!value.is_string()) return invalid(key, "a text");
  out = value.get_ref<const std::string&>();
  return {};
}

// Items are collected in a local vector, so `out` keeps its old value if any item is not a string.
Status read_value(const json& value, const std::string& key, std::vector<std::string>& out) {
  if (!value.is_array()) return invalid(key, "an array of texts");
  std::vector<std::string> texts;
  for (const json& item : value) {
    if (!item.is_string()) return invalid(key, "an array of texts");
    texts.push_back(item.get_ref<const std::string&>());
  }
  out = std::move(texts);
  return {};
}

// Never fails for a string. Text that url::parse accepts becomes a WebUrl holding the parsed href.
// Any other text is kept unchanged as an AppPath.
Status read_value(const json& value, const std::string& key, WebviewUrl& out) {
  if (!value.is_string()) return invalid(key, "a text (an app path or a URL)");
  const auto& text = value.get_ref<const std::string&>();
  if (auto parsed = url::parse(text)) {
    out = WebUrl{parsed->href()};
  } else {
    out = AppPath{text};
  }
  return {};
}

// Unlike WebviewUrl, text that does not parse as a URL is an error here.
Status read_value(const json& value, const std::string& key, WebUrl& out) {
  if (!value.is_string()) return invalid(key, "a URL");
  auto parsed = url::parse(value.get_ref<const std::string&>());
  if (!parsed) return invalid(key, "a URL");
  out = WebUrl{parsed->href()};
  return {};
}

// Matched without regard to ASCII case. Any text other than "transparent" or "overlay" yields
// visible without an error, unlike the read_enum readers below.
Status read_value(const json& value, const std::string& key, TitleBarStyle& out) {
  if (!value.is_string()) return invalid(key, "a text");
  auto text = ascii_lower(value.get_ref<const std::string&>());
  if (text == "transparent") {
    out = TitleBarStyle::transparent;
  } else if (text == "overlay") {
    out = TitleBarStyle::overlay;
  } else {
    out = TitleBarStyle::visible;
  }
  return {};
}

// An enumeration given by exactly one of its texts.
template <class Enum, std::size_t count>
Status read_enum(const json& value, const std::string& key,
                 const std::array<std::pair<std::string_view, Enum>, count>& texts,
                 std::string_view expected, Enum& out) {
  // Matching is exact and case-sensitive. A non-string and an unknown text both produce the same
  // error, which lists the accepted texts.
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (const auto& [name, enumerator] : texts) {
      if (text == name) {
        out = enumerator;
        return {};
      }
    }
  }
  return invalid(key, expected);
}

Status read_value(const json& value, const std::string& key, Theme& out) {
  static constexpr std::array<std::pair<std::string_view, Theme>, 2> texts{{
      {"light", Theme::light},
      {"dark", Theme::dark},
  }};
  return read_enum(value, key, texts, R"("light" or "dark")", out);
}

Status read_value(const json& value, const std::string& key, BackgroundThrottling& out) {
  static constexpr std::array<std::pair<std::string_view, BackgroundThrottling>, 3> texts{{
      {"disabled", BackgroundThrottling::disabled},
      {"suspend", BackgroundThrottling::suspend},
      {"throttle", BackgroundThrottling::throttle},
  }};
  return read_enum(value, key, texts, R"("disabled", "suspend" or "throttle")", out);
}

// The JSON text "default" maps to default_style.
Status read_value(const json& value, const std::string& key, ScrollBarStyle& out) {
  static constexpr std::array<std::pair<std::string_view, ScrollBarStyle>, 2> texts{{
      {"default", ScrollBarStyle::default_style},
      {"fluentOverlay", ScrollBarStyle::fluent_overlay},
  }};
  return read_enum(value, key, texts, R"("default" or "fluentOverlay")", out);
}

// A pair of required numbers in an object, such as {"x": 1, "y": 2}.
Status read_number_pair(const json& value, const std::string& key, std::string_view expected,
                        std::string_view first, std::string_view second, double& first_out,
                        double& second_out) {
  // Errors come in a fixed order: unknown keys, then a missing first field, then a missing second
  // field, then bad values. For example, {"x": 1} under "trafficLightPosition" gives "missing
  // field `trafficLightPosition.y`".
  if (auto status = check_object(value, key, expected, {first, second}); !status) return status;
  const json* first_value = required_field(value, first);
  if (first_value == nullptr) return missing(key, first);
  const json* second_value = required_field(value, second);
  if (second_value == nullptr) return missing(key, second);
  if (auto status = read_value(*first_value, nested(key, first), first_out); !status) {
    return status;
  }
  return read_value(*second_value, nested(key, second), second_out);
}

Status read_value(const json& value, const std::string& key, PreventOverflow& out) {
  static constexpr std::string_view expected = "a boolean or an object with `width` and `height`";
  // A boolean is stored as the variant's bool alternative. Anything else must be a width/height
  // object, which becomes an OverflowMargin; a value of another type fails in check_object with
  // the combined expected text.
  if (value.is_boolean()) {
    out = value.get<bool>();
    return {};
  }
  OverflowMargin margin;
  auto status =
      read_number_pair(value, key, expected, "width", "height", margin.width, margin.height);
  if (!status) return status;
  out = margin;
  return {};
}

Status read_value(const json& value, const std::string& key, Position& out) {
  Position position;
  auto status =
      read_number_pair(value, key, "an object with `x` and `y`", "x", "y", position.x, position.y);
  if (!status) return status;
  out = position;
  return {};
}

Status read_value(const json& value, const std::string& key, Color& out) {
  static constexpr std::string_view expected =
      R"(a colour: "#rrggbb", "#rrggbbaa", [r, g, b] or [r, g, b, a] with integers 0 to 255)";
  // Alpha defaults to 255, so the three-component forms give an opaque colour.
  std::array<std::uint8_t, 4> bytes{0, 0, 0, 255};
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return invalid(key, expected);
    // Steps through the hex pairs at offsets 1, 3, 5 (and 7 for nine characters). Example:
    // "#ff8000" gives {255, 128, 0, 255}.
    for (std::size_t i = 0; 1 + 2 * i < text.size(); ++i) {
      auto byte = hex_pair(text.substr(1 + 2 * i, 2));
      if (!byte) return invalid(key, expected);
      bytes[i] = *byte;
    }
  } else if (value.is_array()) {
    // A three- or four-element array has each element checked by byte_of, so floats or
    // out-of-range numbers are refused.
    if (value.size() != 3 && value.size() != 4) return invalid(key, expected);
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto byte = byte_of(value[i]);
      if (!byte) return invalid(key, expected);
      bytes[i] = *byte;
    }
  } else {
    return invalid(key, expected);
  }
  out = Color{bytes[0], bytes[1], bytes[2], bytes[3]};
  return {};
}

Status read_value(const json& value, const std::string& key, DataStoreIdentifier& out) {
  static constexpr std::string_view expected = "an array of 16 integers 0 to 255";
  // Requires exactly 16 elements, each an integer from 0 to 255; `out` is assigned only after all
  // of them pass.
  if (!value.is_array() || value.size() != 16) return invalid(key, expected);
  DataStoreIdentifier identifier{};
  for (std::size_t i = 0; i < identifier.size(); ++i) {
    auto byte = byte_of(value[i]);
    if (!byte) return invalid(key, expected);
    identifier[i] = *byte;
  }
  out = identifier;
  return {};
}

// Declared ahead of the std::optional template so its unqualified read_value call can find this
// overload by ordinary lookup. Argument-dependent lookup at instantiation does not search this
// unnamed namespace.
Status read_value(const json& value, const std::string& key, WindowEffects& out);

// A JSON null clears the optional. Any other value is read into a value-initialised T and assigned
// only on success.
template <class T>
Status read_value(const json& value, const std::string& key, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto status = read_value(value, key, inner); !status) return status;
  out = std::move(inner);
  return {};
}

// An absent field returns success and leaves `out` as it was, while an explicit null resets it.
template <class T>
Status read_optional_field(const json& object, const std::string& key, std::string_view field,
                           std::optional<T>& out) {
  const json* value = required_field(object, field);
  if (value == nullptr) return {};
  return read_value(*value, nested(key, field), out);
}

// `effects` is required; `state`, `radius`, `color` and `interactive` are optional. Checking stops
// at the first error, in the order written.
Status read_value(const json& value, const std::string& key, WindowEffects& out) {
  static constexpr std::string_view expected = "an object with `effects`";
  auto status =
      check_object(value, key, expected, {"effects", "state", "radius", "color", "interactive"});
  if (!status) return status;
  WindowEffects effects;
  const json* list = required_field(value, "effects");
  if (list == nullptr) return missing(key, "effects");
  if (status = read_value(*list, nested(key, "effects"), effects.effects); !status) return status;
  if (status = read_optional_field(value, key, "state", effects.state); !status) return status;
  if (status = read_optional_field(value, key, "radius", effects.radius); !status) return status;
  if (status = read_optional_field(value, key, "color", effects.color); !status) return status;
  status = read_optional_field(value, key, "interactive", effects.interactive);
  if (!status) return status;
  out = std::move(effects);
  return {};
}

// Prefixes generated type names so the emitted code also compiles outside this namespace.
constexpr std::string_view ns = "tolmi::record::";

std::string to_cpp(bool value) { return value ? "true" : "false"; }

// NaN and infinities have no C++ literal, so they are spelled through std::numeric_limits; code
// that uses the output must include <limits>.
std::string to_cpp(double value) {
  if (std::isnan(value)) return "std::numeric_limits<double>::quiet_NaN()";
  if (std::isinf(value)) {
    return value > 0 ? "std::numeric_limits<double>::infinity()"
                     : "-std::numeric_limits<double>::infinity()";
  }
  std::array<char, 64> buffer{};
  // With no format argument, to_chars writes the shortest text that reads back as the same double.
  // Example: 0.5 gives "0.5", 1280 gives "1280" before the suffix, and 1e+300 is kept as is
  // because it has an 'e'.
  auto converted = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), converted.ptr);
  // Keep it a floating literal: "1280" would be an int, and a long run of digits could overflow.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string to_cpp(std::string_view text) {
  const std::string literal = cpp_string_literal(text);
  // A literal with a NUL in it would end there as a const char*.
  if (text.find('\0') != std::string_view::npos) {
    // Passing the byte count makes std::string take the stated length from the array instead of
    // stopping at the first NUL.
    return "std::string(" + literal + ", " + std::to_string(text.size()) + ")";
  }
  return literal;
}

std::string to_cpp(const std::string& text) { return to_cpp(std::string_view(text)); }

// Joins each element's literal with ", " inside braces; an empty vector gives
// "std::vector<std::string>{}".
std::string to_cpp(const std::vector<std::string>& texts) {
  std::string out = "std::vector<std::string>{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += to_cpp(texts[i]);
  }
  return out + "}";
}

std::string to_cpp(const AppPath& path) {
  return std::string(ns) + "AppPath{" + to_cpp(path.path) + "}";
}

std::string to_cpp(const WebUrl& url) {
  return std::string(ns) + "WebUrl{" + to_cpp(url.href) + "}";
}

// Emits the held alternative alone, so the generated assignment converts that AppPath or WebUrl
// into the variant.
std::string to_cpp(const WebviewUrl& url) {
  return std::visit([](const auto& alternative) { return to_cpp(alternative); }, url);
}

std::string to_cpp(const OverflowMargin& margin) {
  return std::string(ns) + "OverflowMargin{" + to_cpp(margin.width) + ", " + to_cpp(margin.height) +
         "}";
}

// The inner text is "true", "false" or an OverflowMargin expression, wrapped in the
// PreventOverflow type's braces.
std::string to_cpp(const PreventOverflow& prevent) {
  auto inner = std::visit([](const auto& alternative) { return to_cpp(alternative); }, prevent);
  return std::string(ns) + "PreventOverflow{" + inner + "}";
}

std::string to_cpp(const Position& position) {
  return std::string(ns) + "Position{" + to_cpp(position.x) + ", " + to_cpp(position.y) + "}";
}

// std::to_string prints each component in decimal, in red, green, blue, alpha order.
std::string to_cpp(const Color& color) {
  return std::string(ns) + "Color{" + std::to_string(color.red) + ", " +
         std::to_string(color.green) + ", " + std::to_string(color.blue) + ", " +
         std::to_string(color.alpha) + "}";
}

std::string to_cpp(const DataStoreIdentifier& identifier) {
  std::string out = std::string(ns) + "DataStoreIdentifier{{";
  for (std::size_t i = 0; i < identifier.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(identifier[i]);
  }
  return out + "}}";
}

// visible breaks out to the shared return, so every path returns a text, even for a value outside
// the named enumerators.
std::string to_cpp(TitleBarStyle style) {
  switch (style) {
    case TitleBarStyle::transparent:
      return std::string(ns) + "TitleBarStyle::transparent";
    case TitleBarStyle::overlay:
      return std::string(ns) + "TitleBarStyle::overlay";
    case TitleBarStyle::visible:
      break;
  }
  return std::string(ns) + "TitleBarStyle::visible";
}

// Any value other than dark is emitted as light.
std::string to_cpp(Theme theme) {
  return std::string(ns) + (theme == Theme::dark ? "Theme::dark" : "Theme::light");
}

// Same shape as the TitleBarStyle emitter: disabled falls through to the final return.
std::string to_cpp(BackgroundThrottling throttling) {
  switch (throttling) {
    case BackgroundThrottling::suspend:
      return std::string(ns) + "BackgroundThrottling::suspend";
    case BackgroundThrottling::throttle:
      return std::string(ns) + "BackgroundThrottling::throttle";
    case BackgroundThrottling::disabled:
      break;
  }
  return std::string(ns) + "BackgroundThrottling::disabled";
}

std::string to_cpp(ScrollBarStyle style) {
  return std::string(ns) + (style == ScrollBarStyle::fluent_overlay
                                ? "ScrollBarStyle::fluent_overlay"
                                : "ScrollBarStyle::default_style");
}

// Declared before the std::optional template for the same lookup reason as the read_value
// declaration above.
std::string to_cpp(const WindowEffects& effects);

// Gives either "std::nullopt" or the bare inner expression, which the generated assignment
// converts to the optional.
template <class T>
std::string to_cpp(const std::optional<T>& value) {
  return value ? to_cpp(*value) : "std::nullopt";
}

// The braces fill members by position, so this order has to follow the order in which
// WindowEffects declares its members.
std::string to_cpp(const WindowEffects& effects) {
  return std::string(ns) + "WindowEffects{" + to_cpp(effects.effects) + ", " +
         to_cpp(effects.state) + ", " + to_cpp(effects.radius) + ", " + to_cpp(effects.color) +
         ", " + to_cpp(effects.interactive) + "}";
}

// `key` is the main spelling, used in duplicate-field errors. `member` is the C++ name the
// generated statements assign to. `read` and `emit` are instantiated per member from the templates
// below.
struct Setting {
  std::string_view key;
  std::string_view member;
  std::array<std::string_view, 2> also;  // further spellings; empty entries are unused
  Status (*read)(const json& value, const std::string& key, WindowDefinition& out);
  // Appends "variable.member = ...;" when the setting differs from its default.
  void (*emit)(const WindowDefinition& definition, const WindowDefinition& defaults,
               std::string_view variable, std::string_view member, std::string& out);
};

// The pointer-to-member parameter makes the compiler pick the read_value overload for the member's
// type. `key` is the spelling found in the JSON, so errors name what the user wrote.
template <auto member>
Status read_member(const json& value, const std::string& key, WindowDefinition& out) {
  return read_value(value, key, out.*member);
}

// Needs operator== for every member type, including the variants, optionals and vectors, because a
// setting equal to its default produces no statement.
template <auto member>
void emit_member(const WindowDefinition& definition, const WindowDefinition& defaults,
                 std::string_view variable, std::string_view name, std::string& out) {
  if (definition.*member == defaults.*member) return;
  out.append(variable).append(".").append(name).append(" = ");
  out.append(to_cpp(definition.*member)).append(";\n");
}

// The member's own name is what the generated statements assign to.
#define TOLMI_SETTING(member, key, ...)                                   \
  Setting {                                                               \
    key, #member, {__VA_ARGS__}, &read_member<&WindowDefinition::member>, \
        &emit_member<&WindowDefinition::member>                           \
  }

// Order matters: it is the order of the generated statements. Each spelling must appear only once
// across the table, because find_setting returns the first match. An entry with no extra spellings
// gets two empty views from the macro's empty argument list.
constexpr Setting settings[] = {
    TOLMI_SETTING(label, "label"),
    TOLMI_SETTING(create, "create"),
    TOLMI_SETTING(url, "url"),
    TOLMI_SETTING(user_agent, "userAgent", "user-agent"),
    TOLMI_SETTING(drag_drop_enabled, "dragDropEnabled", "drag-drop-enabled"),
    TOLMI_SETTING(center, "center"),
    TOLMI_SETTING(x, "x"),
    TOLMI_SETTING(y, "y"),
    TOLMI_SETTING(width, "width"),
    TOLMI_SETTING(height, "height"),
    TOLMI_SETTING(min_width, "minWidth", "min-width"),
    TOLMI_SETTING(min_height, "minHeight", "min-height"),
    TOLMI_SETTING(max_width, "maxWidth", "max-width"),
    TOLMI_SETTING(max_height, "maxHeight", "max-height"),
    TOLMI_SETTING(prevent_overflow, "preventOverflow", "prevent-overflow"),
    TOLMI_SETTING(resizable, "resizable"),
    TOLMI_SETTING(maximizable, "maximizable"),
    TOLMI_SETTING(minimizable, "minimizable"),
    TOLMI_SETTING(closable, "closable"),
    TOLMI_SETTING(title, "title"),
    TOLMI_SETTING(fullscreen, "fullscreen"),
    TOLMI_SETTING(focus, "focus"),
    TOLMI_SETTING(focusable, "focusable"),
    TOLMI_SETTING(transparent, "transparent"),
    TOLMI_SETTING(maximized, "maximized"),
    TOLMI_SETTING(visible, "visible"),
    TOLMI_SETTING(decorations, "decorations"),
    TOLMI_SETTING(always_on_bottom, "alwaysOnBottom", "always-on-bottom"),
    TOLMI_SETTING(always_on_top, "alwaysOnTop", "always-on-top"),
    TOLMI_SETTING(visible_on_all_workspaces, "visibleOnAllWorkspaces", "visible-on-all-workspaces"),
    TOLMI_SETTING(content_protected, "contentProtected", "content-protected"),
    TOLMI_SETTING(skip_taskbar, "skipTaskbar", "skip-taskbar"),
    TOLMI_SETTING(window_classname, "windowClassname"),
    TOLMI_SETTING(no_redirection_bitmap, "noRedirectionBitmap", "no-redirection-bitmap"),
    TOLMI_SETTING(theme, "theme"),
    TOLMI_SETTING(title_bar_style, "titleBarStyle", "title-bar-style"),
    TOLMI_SETTING(traffic_light_position, "trafficLightPosition", "traffic-light-position"),
    TOLMI_SETTING(hidden_title, "hiddenTitle", "hidden-title"),
    TOLMI_SETTING(accept_first_mouse, "acceptFirstMouse", "accept-first-mouse"),
    TOLMI_SETTING(tabbing_identifier, "tabbingIdentifier", "tabbing-identifier"),
    TOLMI_SETTING(additional_browser_args, "additionalBrowserArgs", "additional-browser-args"),
    TOLMI_SETTING(shadow, "shadow"),
    TOLMI_SETTING(window_effects, "windowEffects", "window-effects"),
    TOLMI_SETTING(incognito, "incognito"),
    TOLMI_SETTING(parent, "parent"),
    TOLMI_SETTING(proxy_url, "proxyUrl", "proxy-url"),
    TOLMI_SETTING(zoom_hotkeys_enabled, "zoomHotkeysEnabled", "zoom-hotkeys-enabled"),
    TOLMI_SETTING(browser_extensions_enabled, "browserExtensionsEnabled",
                  "browser-extensions-enabled"),
    TOLMI_SETTING(use_https_scheme, "useHttpsScheme", "use-https-scheme"),
    TOLMI_SETTING(devtools, "devtools"),
    TOLMI_SETTING(background_color, "backgroundColor", "background-color"),
    TOLMI_SETTING(background_throttling, "backgroundThrottling", "background-throttling"),
    TOLMI_SETTING(javascript_disabled, "javascriptDisabled", "javascript-disabled"),
    TOLMI_SETTING(allow_link_preview, "allowLinkPreview", "allow-link-preview"),
    TOLMI_SETTING(disable_input_accessory_view, "disableInputAccessoryView",
                  "disable-input-accessory-view", "disable_input_accessory_view"),
    TOLMI_SETTING(data_directory, "dataDirectory", "data-directory"),
    TOLMI_SETTING(data_store_identifier, "dataStoreIdentifier", "data-store-identifier"),
    TOLMI_SETTING(scroll_bar_style, "scrollBarStyle", "scroll-bar-style"),
    TOLMI_SETTING(limit_navigations_to_app_bound_domains, "limitNavigationsToAppBoundDomains",
                  "limit-navigations-to-app-bound-domains"),
    TOLMI_SETTING(activity_name, "activityName", "activity-name"),
    TOLMI_SETTING(created_by_activity_name, "createdByActivityName", "created-by-activity-name"),
    TOLMI_SETTING(requested_by_scene_identifier, "requestedBySceneIdentifier",
                  "requested-by-scene-identifier"),
    TOLMI_SETTING(general_autofill_enabled, "generalAutofillEnabled", "general-autofill-enabled"),
};

#undef TOLMI_SETTING

constexpr std::size_t setting_count = std::size(settings);
// The bitset in read_window_definition is sized from this count, so the assert must change
// whenever a setting is added or removed.
static_assert(setting_count == 63);

// The index of the setting that `key` spells, or setting_count.
std::size_t find_setting(std::string_view key) {
  // A linear scan over the main key and up to two extra spellings per entry; the first match wins.
  for (std::size_t i = 0; i < setting_count; ++i) {
    if (settings[i].key == key) return i;
    for (std::string_view spelling : settings[i].also) {
      // Without the emptiness test, a JSON key "" would match the first entry that has an unused
      // spelling slot.
      if (!spelling.empty() && spelling == key) return i;
    }
  }
  return setting_count;
}

}  // namespace

// An empty object yields a default-constructed definition.
Result<WindowDefinition> read_window_definition(const nlohmann::json& object) {
  if (!object.is_object()) {
    return make_error("invalid window definition: expected a JSON object");
  }
  // Keys are matched first, so a misspelt or doubled key is reported before any value.
  std::bitset<setting_count> seen;
  for (auto it = object.begin(); it != object.end(); ++it) {
    std::size_t index = find_setting(it.key());
    if (index == setting_count) return make_error("unknown field `" + it.key() + "`");
    // Different spellings of one setting share an index, so {"userAgent": ..., "user-agent": ...}
    // fails with "duplicate field `userAgent`", naming the main key.
    if (seen.test(index)) {
      return make_error("duplicate field `" + std::string(settings[index].key) + "`");
    }
    seen.set(index);
  }
  WindowDefinition definition;
  // Values are read in the object's iteration order, which for nlohmann::json is sorted by key, so
  // the first bad value reported is the first one in key order, not in text order.
  for (auto it = object.begin(); it != object.end(); ++it) {
    // The first pass rejected unknown keys, so find_setting cannot return setting_count here.
    const Setting& setting = settings[find_setting(it.key())];
    if (auto status = setting.read(it.value(), it.key(), definition); !status) {
      return status.error();
    }
  }
  return definition;
}

// The parser already rejects a key repeated in one spelling and excess nesting. Different
// spellings of one setting are caught by read_window_definition.
Result<WindowDefinition> read_window_definition_text(std::string_view text) {
  auto object = parse_json_text(text);
  if (!object) return object.error();
  return read_window_definition(object.value());
}

// Emits one "variable.member = value;" line per setting that differs from a default-constructed
// definition, in table order. A definition equal to the defaults gives an empty string. `variable`
// must name a WindowDefinition in the code that receives the output.
std::string window_definition_to_cpp(const WindowDefinition& definition,
                                     std::string_view variable) {
  const WindowDefinition defaults;
  std::string out;
  for (const Setting& setting : settings) {
    setting.emit(definition, defaults, variable, setting.member, out);
  }
  return out;
}

}  // namespace tolmi::record
