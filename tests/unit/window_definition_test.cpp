/*
 * Tests the window-definition reader, its text front end, the JSON text parser that refuses
 * duplicate keys and deep nesting, the built-in main definition and the C++ emitter, largely
 * against one shared fixture. every_setting_json and every_setting_definition describe the same
 * settings as JSON and as struct assignments, so adding a setting means changing both, and the
 * statement count in EverySettingGetsOneStatement too. read_ok and read_error report through
 * EXPECT rather than ASSERT, so one bad case inside a loop records a failure and the loop carries
 * on. The PrintTo overloads make gtest print definitions and URLs readably when a comparison
 * fails.
 */
#include "record/window_definition.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "record/json_text.hpp"

namespace tolmi::record {
// Failures print the definition as the assignments that differ from the defaults.
void PrintTo(const WindowDefinition& definition, std::ostream* os) {
  *os << "WindowDefinition{\n" << window_definition_to_cpp(definition, "d") << "}";
}
// gtest finds these printers by argument-dependent lookup, so they must stay in the same namespace
// as the types they print.
void PrintTo(const AppPath& path, std::ostream* os) { *os << "AppPath{" << path.path << "}"; }
void PrintTo(const WebUrl& url, std::ostream* os) { *os << "WebUrl{" << url.href << "}"; }
}  // namespace tolmi::record

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using tolmi::record::AppPath;
using tolmi::record::BackgroundThrottling;
using tolmi::record::Color;
using tolmi::record::main_window_definition;
using tolmi::record::OverflowMargin;
using tolmi::record::Position;
using tolmi::record::PreventOverflow;
using tolmi::record::read_window_definition;
using tolmi::record::ScrollBarStyle;
using tolmi::record::Theme;
using tolmi::record::TitleBarStyle;
using tolmi::record::WebUrl;
using tolmi::record::window_definition_to_cpp;
using tolmi::record::WindowDefinition;
using tolmi::record::WindowEffects;

// On failure the JSON and the reader's message are recorded, and a default definition is returned
// so the caller's own comparison fails as well; gtest builds the streamed message only when the
// expectation fails, so result.error() is never reached for a successful result.
WindowDefinition read_ok(const json& object) {
  auto result = read_window_definition(object);
  EXPECT_TRUE(result.has_value()) << object.dump() << ": " << result.error().message;
  return result.has_value() ? result.value() : WindowDefinition{};
}

// Returns an empty message when the object was accepted, so any HasSubstr or equality check on the
// message fails alongside this expectation.
std::string read_error(const json& object) {
  auto result = read_window_definition(object);
  EXPECT_FALSE(result.has_value()) << object.dump() << " was accepted";
  return result.has_value() ? std::string() : result.error().message;
}

// std::getline drops each '\n' and adds no empty last line after a trailing newline, so "a;\nb;\n"
// gives {"a;", "b;"} and the count equals the number of emitted statements.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Every one of the 63 keys, each with a value away from its default.
const json& every_setting_json() {
  // Parsed once on first use and shared by reference across tests; nlohmann's plain parser is
  // enough here because this literal is fixed.
  static const json object = json::parse(R"({
    "label": "other", "create": false, "url": "https://example.com/app",
    "userAgent": "agent/1", "dragDropEnabled": false, "center": true, "x": 10.5, "y": -20,
    "width": 1024, "height": 768, "minWidth": 100, "minHeight": 200, "maxWidth": 3000,
    "maxHeight": 2000, "preventOverflow": {"width": 4, "height": 8}, "resizable": false,
    "maximizable": false, "minimizable": false, "closable": false, "title": "Other",
    "fullscreen": true, "focus": false, "focusable": false, "transparent": true,
    "maximized": true, "visible": false, "decorations": false, "alwaysOnBottom": true,
    "alwaysOnTop": true, "visibleOnAllWorkspaces": true, "contentProtected": true,
    "skipTaskbar": true, "windowClassname": "tolmi-class", "noRedirectionBitmap": true,
    "theme": "dark", "titleBarStyle": "Transparent", "trafficLightPosition": {"x": 1, "y": 2},
    "hiddenTitle": true, "acceptFirstMouse": true, "tabbingIdentifier": "tabs",
    "additionalBrowserArgs": "--flag", "shadow": false,
    "windowEffects": {"effects": ["blur", "mica"], "state": "active", "radius": 6,
                      "color": "#11223344", "interactive": true},
    "incognito": true, "parent": "main", "proxyUrl": "http://proxy.example:8080/",
    "zoomHotkeysEnabled": true, "browserExtensionsEnabled": true, "useHttpsScheme": true,
    "devtools": true, "backgroundColor": [1, 2, 3], "backgroundThrottling": "throttle",
    "javascriptDisabled": true, "allowLinkPreview": false, "disableInputAccessoryView": true,
    "dataDirectory": "/var/lib/tolmi", "dataStoreIdentifier": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                                                               10, 11, 12, 13, 14, 255],
    "scrollBarStyle": "fluentOverlay", "limitNavigationsToAppBoundDomains": true,
    "activityName": "act", "createdByActivityName": "creator",
    "requestedBySceneIdentifier": "scene", "generalAutofillEnabled": false
  })");
  return object;
}

// Must match every_setting_json field for field, since ReadsEverySetting and
// ReadsWhatTheObjectReaderReads compare the two with operator==.
WindowDefinition every_setting_definition() {
  WindowDefinition d;
  d.label = "other";
  d.create = false;
  d.url = WebUrl{"https://example.com/app"};
  d.user_agent = "agent/1";
  d.drag_drop_enabled = false;
  d.center = true;
  d.x = 10.5;
  d.y = -20;
  d.width = 1024;
  d.height = 768;
  d.min_width = 100;
  d.min_height = 200;
  d.max_width = 3000;
  d.max_height = 2000;
  d.prevent_overflow = PreventOverflow{OverflowMargin{4, 8}};
  d.resizable = false;
  d.maximizable = false;
  d.minimizable = false;
  d.closable = false;
  d.title = "Other";
  d.fullscreen = true;
  d.focus = false;
  d.focusable = false;
  d.transparent = true;
  d.maximized = true;
  d.visible = false;
  d.decorations = false;
  d.always_on_bottom = true;
  d.always_on_top = true;
  d.visible_on_all_workspaces = true;
  d.content_protected = true;
  d.skip_taskbar = true;
  d.window_classname = "tolmi-class";
  d.no_redirection_bitmap = true;
  d.theme = Theme::dark;
  d.title_bar_style = TitleBarStyle::transparent;
  d.traffic_light_position = Position{1, 2};
  d.hidden_title = true;
  d.accept_first_mouse = true;
  d.tabbing_identifier = "tabs";
  d.additional_browser_args = "--flag";
  d.shadow = false;
  // "#11223344" gives the four bytes in text order, 0x11, 0x22, 0x33, 0x44, so the eight-digit
  // form carries its own fourth byte.
  d.window_effects =
      WindowEffects{{"blur", "mica"}, "active", 6, Color{0x11, 0x22, 0x33, 0x44}, true};
  d.incognito = true;
  d.parent = "main";
  d.proxy_url = WebUrl{"http://proxy.example:8080/"};
  d.zoom_hotkeys_enabled = true;
  d.browser_extensions_enabled = true;
  d.use_https_scheme = true;
  d.devtools = true;
  // The three-item array [1, 2, 3] gets 255 as its fourth byte.
  d.background_color = Color{1, 2, 3, 255};
  d.background_throttling = BackgroundThrottling::throttle;
  d.javascript_disabled = true;
  d.allow_link_preview = false;
  d.disable_input_accessory_view = true;
  d.data_directory = "/var/lib/tolmi";
  // Sixteen bytes, matching the sixteen-item JSON array; its last item, 255, is the largest byte
  // value the reader takes.
  d.data_store_identifier = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255}};
  d.scroll_bar_style = ScrollBarStyle::fluent_overlay;
  d.limit_navigations_to_app_bound_domains = true;
  d.activity_name = "act";
  d.created_by_activity_name = "creator";
  d.requested_by_scene_identifier = "scene";
  d.general_autofill_enabled = false;
  return d;
}

// An empty object must set nothing, so the result equals a value-initialised WindowDefinition; the
// checks after it pin down a few of those defaults, including that the minimum sizes are absent
// rather than zero.
TEST(WindowDefinitionRead, EmptyObjectGivesTheDefaults) {
  WindowDefinition definition = read_ok(json::object());
  EXPECT_EQ(definition, WindowDefinition{});
  EXPECT_EQ(definition.label, "main");
  EXPECT_EQ(definition.url, tolmi::record::WebviewUrl{AppPath{"index.html"}});
  EXPECT_EQ(definition.title, "Zirel App");
  EXPECT_EQ(definition.width, 800);
  EXPECT_EQ(definition.height, 600);
  EXPECT_EQ(definition.min_width, std::nullopt);
  EXPECT_EQ(definition.min_height, std::nullopt);
}

// The text "{}" is refused like any other string because this reader takes a parsed value and
// never parses text; a discarded value is refused like the other non-objects.
TEST(WindowDefinitionRead, RefusesAnythingButAnObject) {
  for (const json& value : {json(nullptr), json::array(), json("{}"), json(1), json(true),
                            json(json::value_t::discarded)}) {
    EXPECT_THAT(read_error(value), HasSubstr("expected a JSON object")) << value.dump();
  }
}

// Covers every key at once with a non-default value, so a setting the reader drops or stores in
// the wrong member shows up as an inequality.
TEST(WindowDefinitionRead, ReadsEverySetting) {
  EXPECT_EQ(read_ok(every_setting_json()), every_setting_definition());
}

// Each further spelling reads the same setting as its key.
TEST(WindowDefinitionRead, FurtherSpellingsReadTheSameSetting) {
  // Every alternate spelling is kebab case except disable_input_accessory_view, which is the only
  // one with underscores; RefusesUnknownKeys shows that other underscore spellings such as
  // min_width are refused.
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {"user-agent", "userAgent"},
      {"drag-drop-enabled", "dragDropEnabled"},
      {"min-width", "minWidth"},
      {"min-height", "minHeight"},
      {"max-width", "maxWidth"},
      {"max-height", "maxHeight"},
      {"prevent-overflow", "preventOverflow"},
      {"always-on-bottom", "alwaysOnBottom"},
      {"always-on-top", "alwaysOnTop"},
      {"visible-on-all-workspaces", "visibleOnAllWorkspaces"},
      {"content-protected", "contentProtected"},
      {"skip-taskbar", "skipTaskbar"},
      {"no-redirection-bitmap", "noRedirectionBitmap"},
      {"title-bar-style", "titleBarStyle"},
      {"traffic-light-position", "trafficLightPosition"},
      {"hidden-title", "hiddenTitle"},
      {"accept-first-mouse", "acceptFirstMouse"},
      {"tabbing-identifier", "tabbingIdentifier"},
      {"additional-browser-args", "additionalBrowserArgs"},
      {"window-effects", "windowEffects"},
      {"proxy-url", "proxyUrl"},
      {"zoom-hotkeys-enabled", "zoomHotkeysEnabled"},
      {"browser-extensions-enabled", "browserExtensionsEnabled"},
      {"use-https-scheme", "useHttpsScheme"},
      {"background-color", "backgroundColor"},
      {"background-throttling", "backgroundThrottling"},
      {"javascript-disabled", "javascriptDisabled"},
      {"allow-link-preview", "allowLinkPreview"},
      {"disable-input-accessory-view", "disableInputAccessoryView"},
      {"disable_input_accessory_view", "disableInputAccessoryView"},
      {"data-directory", "dataDirectory"},
      {"data-store-identifier", "dataStoreIdentifier"},
      {"scroll-bar-style", "scrollBarStyle"},
      {"limit-navigations-to-app-bound-domains", "limitNavigationsToAppBoundDomains"},
      {"activity-name", "activityName"},
      {"created-by-activity-name", "createdByActivityName"},
      {"requested-by-scene-identifier", "requestedBySceneIdentifier"},
      {"general-autofill-enabled", "generalAutofillEnabled"},
  };
  // The first check makes sure the key alone changes the definition, otherwise the spelling
  // comparison after it would pass even if both spellings were ignored.
  for (const auto& [spelling, key] : spellings) {
    const json& value = every_setting_json().at(key);
    WindowDefinition by_key = read_ok(json{{key, value}});
    EXPECT_NE(by_key, WindowDefinition{}) << key;
    EXPECT_EQ(read_ok(json{{spelling, value}}), by_key) << spelling;
  }
}

// Checks the value itself rather than whole-definition equality, so it still fails if both
// spellings went to the same wrong member.
TEST(WindowDefinitionRead, MinWidthSpellingsGiveTheSameValue) {
  EXPECT_EQ(read_ok(json{{"minWidth", 900}}).min_width, 900);
  EXPECT_EQ(read_ok(json{{"min-width", 900}}).min_width, 900);
}

// The error names the setting by its camelCase key even when one or both spellings were kebab or
// snake case.
TEST(WindowDefinitionRead, RefusesASettingUnderTwoSpellings) {
  const std::vector<std::pair<json, std::string>> cases = {
      {json{{"minWidth", 900}, {"min-width", 900}}, "duplicate field `minWidth`"},
      {json{{"title-bar-style", "overlay"}, {"titleBarStyle", "overlay"}},
       "duplicate field `titleBarStyle`"},
      {json{{"disable-input-accessory-view", true}, {"disable_input_accessory_view", true}},
       "duplicate field `disableInputAccessoryView`"},
      // The duplicate is found before the bad value of one of its spellings.
      {json{{"min-width", "wide"}, {"minWidth", 900}}, "duplicate field `minWidth`"},
  };
  // Exact equality on the message, so the wording and the backquotes are part of what is tested.
  for (const auto& [object, message] : cases) EXPECT_EQ(read_error(object), message);
}

// A key given twice in one JSON text is refused like two spellings of one setting; nlohmann's
// own parser would keep the last value.
TEST(WindowDefinitionReadText, RefusesAKeyGivenTwice) {
  // The last case shows that a duplicate nested inside a setting's value is also refused and that
  // its message names only the inner key, x, with no path; the minWidth case reaches the reader
  // because its two keys differ as text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"width":1,"width":2})", "duplicate field `width`"},
      {R"({"title":"a","height":5,"title":"a"})", "duplicate field `title`"},
      {R"({"minWidth":900,"min-width":900})", "duplicate field `minWidth`"},
      {R"({"trafficLightPosition":{"x":1,"x":2,"y":3}})", "duplicate field `x`"},
  };
  for (const auto& [text, message] : cases) {
    const auto result = tolmi::record::read_window_definition_text(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().message, message) << text;
  }
}

// Dumping the fixture and reading it back through the text path must give the same definition as
// the object reader.
TEST(WindowDefinitionReadText, ReadsWhatTheObjectReaderReads) {
  const auto result = tolmi::record::read_window_definition_text(every_setting_json().dump());
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result.value(), every_setting_definition());
}

// One parser case: a test name, the JSON text, and a fragment the error message must contain.
struct JsonTextCase {
  std::string name;
  std::string text;
  std::string error;  // empty: parses
};

// Parameterised fixture so each text below runs as its own named test.
class ParseJsonText : public ::testing::TestWithParam<JsonTextCase> {};

// Texts that parse must give the same tree as nlohmann's own parser, so the duplicate and depth
// checks must not alter accepted values.
TEST_P(ParseJsonText, RefusesDuplicatesAndDeepNesting) {
  const auto& c = GetParam();
  const auto parsed = tolmi::record::parse_json_text(c.text);
  if (c.error.empty()) {
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed.value(), json::parse(c.text));
  } else {
    ASSERT_FALSE(parsed.has_value());
    EXPECT_THAT(parsed.error().message, HasSubstr(c.error));
  }
}

// Builds levels nested empty arrays, for example nested(2) is "[[]]", two levels deep.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// The test names come from each case's name, and gtest requires them to be unique and made only of
// letters, digits and underscores. 128 levels are accepted and 129 refused, so the limit is
// inclusive, and a text a million levels deep must still produce the depth message. Repeating a
// key in sibling objects, in separate array elements or as a value is not a duplicate.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseJsonText,
    ::testing::Values(
        JsonTextCase{"TopLevelDuplicate", R"({"a":1,"a":1})", "duplicate field `a`"},
        JsonTextCase{"NestedDuplicate", R"({"a":{"b":1,"c":[{"d":0,"d":1}]}})",
                     "duplicate field `d`"},
        JsonTextCase{"SameKeyInSiblingObjects", R"({"a":{"k":1},"b":{"k":2},"k":3})", ""},
        JsonTextCase{"SameKeyInArrayElements", R"([{"k":1},{"k":1}])", ""},
        JsonTextCase{"KeyEqualToAValue", R"({"a":"b","b":"a"})", ""},
        JsonTextCase{"AtTheDepthLimit", nested(128), ""},
        JsonTextCase{"PastTheDepthLimit", nested(129), "nests deeper than 128 levels"},
        JsonTextCase{"AbsurdlyDeep", nested(1000000), "nests deeper than 128 levels"},
        JsonTextCase{"NotJson", R"({"a":)", "not valid JSON"},
        JsonTextCase{"LoneSurrogate", R"({"a":"\ud800"})", "not valid JSON"}),
    [](const auto& test) { return test.param.name; });

// Keys are matched exactly: case, separator characters and a trailing space all count. A valid
// width comes first so the unknown key is refused even next to accepted settings.
TEST(WindowDefinitionRead, RefusesUnknownKeys) {
  for (std::string key : {"foo", "", "Label", "MinWidth", "minwidth", "min_width",
                          "disable_input-accessory-view", "width ", "user_agent"}) {
    // The message quotes the key as given, so the empty key gives "unknown field ``".
    EXPECT_EQ(read_error(json{{"width", 1}, {key, 1}}), "unknown field `" + key + "`");
  }
}

// titleBarStyle is the lenient enumeration: its text is matched without regard to case, and any
// other text, including the empty string and one with a trailing space, becomes visible instead of
// an error.
TEST(WindowDefinitionRead, TitleBarStyleIgnoresCaseAndFallsBackToVisible) {
  const std::vector<std::pair<std::string, TitleBarStyle>> cases = {
      {"overlay", TitleBarStyle::overlay},         {"OVERLAY", TitleBarStyle::overlay},
      {"Overlay", TitleBarStyle::overlay},         {"transparent", TitleBarStyle::transparent},
      {"TRANSPARENT", TitleBarStyle::transparent}, {"visible", TitleBarStyle::visible},
      {"hidden", TitleBarStyle::visible},          {"", TitleBarStyle::visible},
      {"overlay ", TitleBarStyle::visible},
  };
  for (const auto& [text, style] : cases) {
    EXPECT_EQ(read_ok(json{{"titleBarStyle", text}}).title_bar_style, style) << text;
  }
}

// The other enumerations are case-sensitive and take only their listed texts; titleBarStyle still
// refuses a non-string such as true.
TEST(WindowDefinitionRead, OtherEnumerationsTakeExactlyTheirTexts) {
  EXPECT_EQ(read_ok(json{{"theme", "light"}}).theme, Theme::light);
  EXPECT_EQ(read_ok(json{{"theme", "dark"}}).theme, Theme::dark);
  EXPECT_EQ(read_ok(json{{"backgroundThrottling", "disabled"}}).background_throttling,
            BackgroundThrottling::disabled);
  EXPECT_EQ(read_ok(json{{"backgroundThrottling", "suspend"}}).background_throttling,
            BackgroundThrottling::suspend);
  EXPECT_EQ(read_ok(json{{"scrollBarStyle", "default"}}).scroll_bar_style,
            ScrollBarStyle::default_style);
  EXPECT_EQ(read_ok(json{{"scrollBarStyle", "fluentOverlay"}}).scroll_bar_style,
            ScrollBarStyle::fluent_overlay);

  // Each refusal must name the key in backquotes, whatever the rest of the message says.
  const std::vector<std::pair<std::string, json>> refused = {
      {"theme", "Dark"},
      {"theme", "system"},
      {"theme", 1},
      {"backgroundThrottling", "SUSPEND"},
      {"backgroundThrottling", ""},
      {"scrollBarStyle", "fluentoverlay"},
      {"scrollBarStyle", "fluent-overlay"},
      {"titleBarStyle", true},
  };
  for (const auto& [key, value] : refused) {
    EXPECT_THAT(read_error(json{{key, value}}), HasSubstr("`" + key + "`")) << value.dump();
  }
}

// null is accepted only for settings that can be absent and leaves them at their defaults;
// RefusesValuesOfTheWrongKind shows null refused for width, create, label and url.
TEST(WindowDefinitionRead, NullMeansNoneForOptionalSettings) {
  WindowDefinition definition =
      read_ok(json{{"minWidth", nullptr}, {"theme", nullptr}, {"preventOverflow", nullptr}});
  EXPECT_EQ(definition, WindowDefinition{});
}

// Each value is of the wrong kind for its key; the error names the key.
TEST(WindowDefinitionRead, RefusesValuesOfTheWrongKind) {
  // Numbers must be finite, so NaN and both infinities are refused. Objects such as
  // trafficLightPosition and windowEffects must have exactly their fields, with no extras.
  // dataStoreIdentifier must be an array of exactly sixteen integers from 0 to 255, so hex text,
  // three items, 256 and -1 are all refused.
  const std::vector<std::pair<std::string, json>> cases = {
      {"width", "800"},
      {"width", nullptr},
      {"width", std::numeric_limits<double>::quiet_NaN()},
      {"height", std::numeric_limits<double>::infinity()},
      {"minWidth", -std::numeric_limits<double>::infinity()},
      {"visible", 1},
      {"visible", "true"},
      {"create", nullptr},
      {"title", 5},
      {"label", nullptr},
      {"x", true},
      {"userAgent", json::array({"a"})},
      {"url", 5},
      {"url", nullptr},
      {"proxyUrl", "not a url"},
      {"proxyUrl", 8080},
      {"devtools", "yes"},
      {"trafficLightPosition", json::array({16, 18})},
      {"trafficLightPosition", json{{"x", 16}}},
      {"trafficLightPosition", json{{"x", 16}, {"y", "18"}}},
      {"trafficLightPosition", json{{"x", 16}, {"y", 18}, {"z", 0}}},
      {"windowEffects", json::array({"blur"})},
      {"windowEffects", json::object()},
      {"windowEffects", json{{"effects", "blur"}}},
      {"windowEffects", json{{"effects", json::array({1})}}},
      {"windowEffects", json{{"effects", json::array()}, {"radius", "6"}}},
      {"windowEffects", json{{"effects", json::array()}, {"color", "red"}}},
      {"windowEffects", json{{"effects", json::array()}, {"blur", true}}},
      {"dataStoreIdentifier", json::array({1, 2, 3})},
      {"dataStoreIdentifier", "00112233445566778899aabbccddeeff"},
      {"dataStoreIdentifier", json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256})},
      {"dataStoreIdentifier", json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1})},
      {"dataDirectory", false},
      {"parent", 1},
  };
  // The expected fragment has no closing backquote so that errors naming a nested path, such as
  // `trafficLightPosition.y`, also match.
  for (const auto& [key, value] : cases) {
    std::string message = read_error(json{{key, value}});
    EXPECT_THAT(message, HasSubstr("`" + key)) << key << ": " << value.dump();
  }
}

// Nested problems are reported with a dotted path, and the path begins with the spelling that was
// actually written, so traffic-light-position.y stays kebab case, unlike duplicate-field messages,
// which use the camelCase key.
TEST(WindowDefinitionRead, WrongKindMessageSaysWhatWasExpected) {
  EXPECT_EQ(read_error(json{{"width", "800"}}),
            "invalid value for `width`: expected a finite number");
  EXPECT_EQ(read_error(json{{"visible", 1}}), "invalid value for `visible`: expected a boolean");
  EXPECT_EQ(read_error(json{{"trafficLightPosition", json{{"x", 1}}}}),
            "missing field `trafficLightPosition.y`");
  EXPECT_EQ(read_error(json{{"traffic-light-position", json{{"x", 1}, {"y", "2"}}}}),
            "invalid value for `traffic-light-position.y`: expected a finite number");
}

// preventOverflow takes either a boolean or an object with exactly the numbers width and height;
// the text "true", 1, an array and objects missing a field or carrying an extra one are all
// refused.
TEST(WindowDefinitionRead, PreventOverflowTakesABooleanOrAMargin) {
  EXPECT_EQ(read_ok(json{{"preventOverflow", true}}).prevent_overflow, PreventOverflow{true});
  EXPECT_EQ(read_ok(json{{"preventOverflow", false}}).prevent_overflow, PreventOverflow{false});
  const PreventOverflow margin = OverflowMargin{10, 20.5};
  EXPECT_EQ(
      read_ok(json{{"prevent-overflow", json{{"width", 10}, {"height", 20.5}}}}).prevent_overflow,
      margin);

  for (const json& value :
       {json("true"), json(1), json::array({10, 20}), json::object(), json{{"width", 10}},
        json{{"height", 10}}, json{{"width", 10}, {"height", "20"}},
        json{{"width", 10}, {"height", 20}, {"depth", 1}}}) {
    EXPECT_THAT(read_error(json{{"preventOverflow", value}}), HasSubstr("`preventOverflow"))
        << value.dump();
  }
}

// Text colours are '#' followed by six or eight hex digits in either case; arrays hold three or
// four integers from 0 to 255, and three get 255 as the fourth. A missing '#', five or seven
// digits, a non-hex digit, a sign or space, a bare number, a fraction, a text item and an object
// are all refused.
TEST(WindowDefinitionRead, ColoursAsHexTextOrByteArrays) {
  const std::vector<std::pair<json, Color>> accepted = {
      {"#102030", Color{0x10, 0x20, 0x30, 0xff}},
      {"#10203040", Color{0x10, 0x20, 0x30, 0x40}},
      {"#aAbBcC", Color{0xaa, 0xbb, 0xcc, 0xff}},
      {json::array({1, 2, 3}), Color{1, 2, 3, 255}},
      {json::array({0, 255, 128, 0}), Color{0, 255, 128, 0}},
  };
  for (const auto& [value, color] : accepted) {
    EXPECT_EQ(read_ok(json{{"backgroundColor", value}}).background_color, color) << value.dump();
  }

  for (const json& value :
       {json("#12345"), json("102030"), json("#1020304"), json("#10203g"), json("#+10203"),
        json("# 10203"), json(""), json(0x102030), json::array({1, 2}),
        json::array({1, 2, 3, 4, 5}), json::array({256, 0, 0}), json::array({-1, 0, 0}),
        json::array({1.5, 0, 0}), json::array({"1", 0, 0}), json{{"r", 1}}}) {
    EXPECT_THAT(read_error(json{{"backgroundColor", value}}), HasSubstr("`backgroundColor`"))
        << value.dump();
  }
}

TEST(WindowDefinitionRead, UrlIsAUrlWhenItParsesAndAnAppPathOtherwise) {
  const std::vector<std::pair<std::string, tolmi::record::WebviewUrl>> cases = {
      {"index.html", AppPath{"index.html"}},
      {"pages/other.html", AppPath{"pages/other.html"}},
      {"/index.html", AppPath{"/index.html"}},
      {"https://example.com/app", WebUrl{"https://example.com/app"}},
      // The serialised form is what is kept.
      {"HTTPS://Example.COM", WebUrl{"https://example.com/"}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(read_ok(json{{"url", text}}).url, expected) << text;
  }
}

// Comparing the whole struct to the defaults plus nine assignments proves that nothing else
// differs; label and url are then checked to keep their defaults.
TEST(MainWindowDefinition, DiffersFromTheDefaultsInExactlyNineSettings) {
  WindowDefinition expected;
  expected.title = "Tolmi";
  expected.width = 1280;
  expected.height = 800;
  expected.min_width = 900;
  expected.min_height = 600;
  expected.drag_drop_enabled = false;
  expected.title_bar_style = TitleBarStyle::overlay;
  expected.hidden_title = true;
  expected.traffic_light_position = Position{16, 18};
  EXPECT_EQ(main_window_definition(), expected);
  EXPECT_EQ(main_window_definition().label, "main");
  EXPECT_EQ(main_window_definition().url, tolmi::record::WebviewUrl{AppPath{"index.html"}});
}

// Only members that differ from their defaults are written, so a default definition gives an empty
// string.
TEST(WindowDefinitionToCpp, DefaultsNeedNoStatement) {
  EXPECT_EQ(window_definition_to_cpp(WindowDefinition{}, "d"), "");
}

// Statements come in the emitter's own fixed member order, not in the order the values were set,
// and every double gets a decimal point, so 1280 is written as 1280.0.
TEST(WindowDefinitionToCpp, MainDefinition) {
  EXPECT_EQ(window_definition_to_cpp(main_window_definition(), "main"),
            "main.drag_drop_enabled = false;\n"
            "main.width = 1280.0;\n"
            "main.height = 800.0;\n"
            "main.min_width = 900.0;\n"
            "main.min_height = 600.0;\n"
            "main.title = \"Tolmi\";\n"
            "main.title_bar_style = tolmi::record::TitleBarStyle::overlay;\n"
            "main.traffic_light_position = tolmi::record::Position{16.0, 18.0};\n"
            "main.hidden_title = true;\n");
}

// 63 lines with 63 distinct member names means each member gets exactly one statement; a member
// emitted twice would shrink the set.
TEST(WindowDefinitionToCpp, EverySettingGetsOneStatement) {
  auto lines = lines_of(window_definition_to_cpp(every_setting_definition(), "w"));
  ASSERT_EQ(lines.size(), 63U);
  std::set<std::string> members;
  for (const std::string& line : lines) {
    // rfind with position 0 can only match at the start, so this checks that the line begins with
    // "w.".
    ASSERT_EQ(line.rfind("w.", 0), 0U) << line;
    ASSERT_EQ(line.back(), ';') << line;
    // Takes the member name between "w." and the first space, so "w.x = 10.5;" gives "x".
    members.insert(line.substr(2, line.find(' ') - 2));
  }
  EXPECT_EQ(members.size(), 63U);

  // Colour bytes are written in decimal, so 0x11 0x22 0x33 0x44 appear as 17, 34, 51, 68, and the
  // radius 6 appears as the double 6.0.
  const std::vector<std::string> expected = {
      R"(w.url = tolmi::record::WebUrl{"https://example.com/app"};)",
      R"(w.x = 10.5;)",
      R"(w.y = -20.0;)",
      "w.prevent_overflow = tolmi::record::PreventOverflow{"
      "tolmi::record::OverflowMargin{4.0, 8.0}};",
      R"(w.theme = tolmi::record::Theme::dark;)",
      R"(w.window_effects = tolmi::record::WindowEffects{std::vector<std::string>{"blur", )"
      R"("mica"}, "active", 6.0, tolmi::record::Color{17, 34, 51, 68}, true};)",
      R"(w.proxy_url = tolmi::record::WebUrl{"http://proxy.example:8080/"};)",
      R"(w.background_color = tolmi::record::Color{1, 2, 3, 255};)",
      "w.data_store_identifier = tolmi::record::DataStoreIdentifier{{0, 1, 2, 3, 4, 5, 6, 7, "
      "8, 9, 10, 11, 12, 13, 14, 255}};",
      R"(w.scroll_bar_style = tolmi::record::ScrollBarStyle::fluent_overlay;)",
      R"(w.general_autofill_enabled = false;)",
  };
  for (const std::string& line : expected) EXPECT_THAT(lines, ::testing::Contains(line));
}

// Setting window_effects to an empty WindowEffects still differs from the default, so it is
// written, with an empty vector and std::nullopt for each of the four parts that were left out.
TEST(WindowDefinitionToCpp, OptionalPartsLeftOutBecomeNullopt) {
  WindowDefinition definition;
  definition.url = AppPath{"start.html"};
  definition.prevent_overflow = PreventOverflow{true};
  definition.window_effects = WindowEffects{};
  EXPECT_EQ(window_definition_to_cpp(definition, "d"),
            "d.url = tolmi::record::AppPath{\"start.html\"};\n"
            "d.prevent_overflow = tolmi::record::PreventOverflow{true};\n"
            "d.window_effects = tolmi::record::WindowEffects{std::vector<std::string>{}, "
            "std::nullopt, std::nullopt, std::nullopt, std::nullopt};\n");
}

// Quotes and backslashes get a backslash, control and non-ASCII bytes become octal escapes, each
// '?' is escaped so no trigraph can form, and a text holding a NUL is written as
// std::string(literal, length) so that the length keeps everything after the NUL.
TEST(WindowDefinitionToCpp, TextsBecomeExactStringLiterals) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\\dir\\")"},
      {"a\nb\tc\rd", R"("a\012b\011c\015d")"},
      // An octal escape is always three digits, so the digit after it stays a digit.
      {std::string("\x01") + "7", R"("\0017")"},
      {"caf\xc3\xa9", R"("caf\303\251")"},
      {"del\x7f", R"("del\177")"},
      {"?\?= and ?", R"("\?\?= and \?")"},
      {std::string("a\0b", 3), R"(std::string("a\000b", 3))"},
  };
  for (const auto& [text, literal] : cases) {
    WindowDefinition definition;
    definition.title = text;
    EXPECT_EQ(window_definition_to_cpp(definition, "d"), "d.title = " + literal + ";\n");
  }
}

// Each number is written in its shortest round-trip form, and ".0" is appended when that form has
// neither a dot nor an exponent, so -5 becomes "-5.0"; infinity has no literal, so the
// numeric_limits expression is written instead.
TEST(WindowDefinitionToCpp, NumbersBecomeFloatingLiteralsThatRoundTrip) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {-5, "-5.0"},
      // Shortest form without a dot or exponent: still a double, never an int literal.
      {123456789012345678.0, "123456789012345680.0"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "std::numeric_limits<double>::infinity()"},
  };
  for (const auto& [number, literal] : cases) {
    WindowDefinition definition;
    definition.x = number;
    EXPECT_EQ(window_definition_to_cpp(definition, "d"), "d.x = " + literal + ";\n");
  }
}

}  // namespace
