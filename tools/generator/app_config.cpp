/*
 * Turns the configuration JSON into an AppConfig. read_app_config first fills every "${NAME}"
 * placeholder in string values through substitute_variables, then checks that the filled root has
 * exactly the expected keys and reads each part in turn, stopping at the first error.
 * substitute_within rebuilds the tree recursively, within record::max_json_text_depth, and
 * substitute_text scans each string. The window entry goes to record::read_window_definition, and
 * plugins are kept as raw JSON.
 */
#include "app_config.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "record/json_text.hpp"

namespace tolmi::generator {
namespace {

// Scans left to right and never rescans inserted values, so a value containing "${" stays literal.
// For example "a${X}b" with X="1" gives open 1, close 4 and name "X", appends "a1", moves to 5 and
// then appends "b", giving "a1b". A name runs to the first '}', and "${}" looks up the empty name.
Result<std::string> substitute_text(std::string_view text, const Variables& variables) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = text.find("${", at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) {
      return make_error("unterminated placeholder in \"" + std::string(text) + "\"");
    }
    const std::string_view name = text.substr(open + 2, close - open - 2);
    // The map's std::less<> comparator allows lookup by string_view without building a
    // std::string.
    const auto found = variables.find(name);
    if (found == variables.end()) {
      return make_error("no value for placeholder ${" + std::string(name) + "}");
    }
    out.append(text.substr(at, open - at));
    out.append(found->second);
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

// Refuses a non-object first, then any key not in the list, then any listed key that is absent, so
// a misspelt key is reported as unknown rather than as a missing key.
Status check_keys(const nlohmann::json& object, std::string_view where,
                  std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) return make_error(std::string(where) + ": expected an object");
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return make_error(std::string(where) + ": unknown key \"" + key + "\"");
    }
  }
  for (std::string_view key : keys) {
    if (!object.contains(key)) {
      return make_error(std::string(where) + ": missing key \"" + std::string(key) + "\"");
    }
  }
  return {};
}

// at() throws when the key is absent, so callers use this only after check_keys has confirmed the
// key exists.
Result<std::string> text_at(const nlohmann::json& object, const char* key) {
  const auto& value = object.at(key);
  if (!value.is_string()) return make_error(std::string(key) + ": expected a text");
  return value.get<std::string>();
}

// Targets are filled in list order, so on an error the earlier targets have already been
// overwritten.
Status read_texts(const nlohmann::json& object,
                  std::initializer_list<std::pair<const char*, std::string*>> fields) {
  for (const auto& [key, target] : fields) {
    auto text = text_at(object, key);
    if (!text) return text.error();
    *target = std::move(*text);
  }
  return {};
}

// The recursion is bounded as the configuration's reader bounds nesting, so a value built in
// code cannot run it out of stack either.
Result<nlohmann::json> substitute_within(const nlohmann::json& value, const Variables& variables,
                                         std::size_t depth) {
  if (value.is_string()) {
    auto text = substitute_text(value.get_ref<const std::string&>(), variables);
    if (!text) return text.error();
    return nlohmann::json(std::move(*text));
  }
  if (!value.is_structured()) return value;
  // The depth check applies only to arrays and objects, and the root is depth 0, so 128 nested
  // arrays pass and a 129th is refused, the same limit the text parser applies.
  if (depth >= record::max_json_text_depth) {
    return make_error("nests deeper than " + std::to_string(record::max_json_text_depth) +
                      " levels");
  }
  nlohmann::json out = value.is_array() ? nlohmann::json::array() : nlohmann::json::object();
  // For an array, items() yields index keys that are ignored and push_back keeps the order; object
  // keys are copied unchanged and never substituted.
  for (const auto& [key, element] : value.items()) {
    auto filled = substitute_within(element, variables, depth + 1);
    if (!filled) return filled.error();
    if (value.is_array()) {
      out.push_back(std::move(*filled));
    } else {
      out[key] = std::move(*filled);
    }
  }
  return out;
}

}  // namespace

Result<nlohmann::json> substitute_variables(const nlohmann::json& value,
                                            const Variables& variables) {
  return substitute_within(value, variables, 0);
}

Result<AppConfig> read_app_config(const nlohmann::json& document, const Variables& variables) {
  auto filled = substitute_variables(document, variables);
  if (!filled) return filled.error();
  const nlohmann::json& root = *filled;
  if (Status s = check_keys(root, "configuration",
                            {"productName", "version", "identifier", "windows", "security",
                             "devServerUrl", "frontendDirectory", "bundleIcons", "plugins"});
      !s) {
    return s.error();
  }

  AppConfig config;
  if (Status s = read_texts(root, {{"productName", &config.product_name},
                                   {"version", &config.version},
                                   {"identifier", &config.identifier},
                                   {"devServerUrl", &config.dev_server_url},
                                   {"frontendDirectory", &config.frontend_directory}});
      !s) {
    return s.error();
  }

  const auto& windows = root.at("windows");
  // Exactly one window is accepted, and it must be labelled "main".
  if (!windows.is_array() || windows.size() != 1) {
    return make_error("windows: expected a list of exactly one window definition");
  }
  auto window = record::read_window_definition(windows.front());
  if (!window) return make_error("windows[0]: " + window.error().message);
  if (window->label != "main") {
    return make_error("windows[0]: the one window must be labelled \"main\"");
  }
  config.main_window = std::move(*window);

  const auto& security = root.at("security");
  if (Status s = check_keys(security, "security", {"csp", "devCsp", "freezePrototype"}); !s) {
    return s.error();
  }
  // The asset table carries no policy hashes, so a policy could not be honoured.
  for (const char* key : {"csp", "devCsp"}) {
    if (!security.at(key).is_null()) {
      return make_error(std::string("security.") + key + ": only null is supported");
    }
  }
  if (!security.at("freezePrototype").is_boolean()) {
    return make_error("security.freezePrototype: expected true or false");
  }
  // Only reached once the value is known to be a boolean, so get<bool> cannot throw.
  config.freeze_prototype = security.at("freezePrototype").get<bool>();

  const auto& icons = root.at("bundleIcons");
  if (!icons.is_array()) return make_error("bundleIcons: expected a list of paths");
  // Entries are checked only to be strings; they are kept as given.
  for (const auto& icon : icons) {
    if (!icon.is_string()) return make_error("bundleIcons: expected a list of paths");
    config.bundle_icons.push_back(icon.get<std::string>());
  }

  if (!root.at("plugins").is_object()) return make_error("plugins: expected an object");
  // Stored whole without checking its contents; only being an object is required.
  config.plugins = root.at("plugins");
  return config;
}

}  // namespace tolmi::generator
