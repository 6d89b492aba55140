#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "record/window_definition.hpp"

namespace tolmi::record {

// The configuration the program is built with. Nothing here is read from disk at run time.
struct Configuration {
  std::string product_name;
  std::string version;  // text; the package info holds it parsed
  std::string identifier;
  std::vector<WindowDefinition> windows;
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  // Text here; whoever builds the record parses it as a URL and refuses to go on if it fails.
  std::string dev_server_url;
  std::string frontend_directory;  // a directory, relative to the configuration's folder
  std::vector<std::string> bundle_icons;
  std::map<std::string, nlohmann::json> plugins;  // keys compared exactly
};

}  // namespace tolmi::record
