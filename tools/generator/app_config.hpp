#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "record/window_definition.hpp"

namespace tolmi::generator {

// Values for "${NAME}" placeholders, from the build's settings.
using Variables = std::map<std::string, std::string, std::less<>>;

// config/app.json, checked and with its placeholders filled in.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  record::WindowDefinition main_window;
  bool freeze_prototype = false;
  std::string dev_server_url;
  std::string frontend_directory;
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins;  // an object: plugin name to its settings
};

// Replaces every "${NAME}" in every text value (not in keys) by its variable. A placeholder
// without a variable, or one left open, is an error.
Result<nlohmann::json> substitute_variables(const nlohmann::json& value,
                                            const Variables& variables);

// Reads the configuration document. Every key is required and no other key is accepted, so a
// misspelt key fails the build instead of silently taking a default.
Result<AppConfig> read_app_config(const nlohmann::json& document, const Variables& variables);

}  // namespace tolmi::generator
