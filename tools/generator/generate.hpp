#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "base/result.hpp"

namespace tolmi::generator {

struct GeneratorInputs {
  std::filesystem::path config_file;
  // Bundle icon paths are relative to it; the front-end directory is relative to the
  // configuration file's folder.
  std::filesystem::path project_root;
  Variables variables;
  // The command access data is generated too when both folders are given.
  std::filesystem::path permissions_folder;
  std::filesystem::path capabilities_folder;
};

struct AccessSources {
  std::string header;
  std::string source;
};

struct GeneratedSource {
  std::string code;                           // C++ defining what record/generated.hpp declares
  std::optional<AccessSources> access;        // when the permission folders were given
  std::vector<std::filesystem::path> inputs;  // every file and folder read, for rebuilds
};

Result<GeneratedSource> generate(const GeneratorInputs& inputs);

}  // namespace tolmi::generator
