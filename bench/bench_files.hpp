#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace tolmi::bench {

// A home folder of its own for one run of a program, under the temporary folder.
inline std::filesystem::path fresh_home(const std::string& what) {
  std::random_device random;
  auto home = std::filesystem::temp_directory_path() /
              ("tolmi-bench-" + what + std::to_string(getpid()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(home);
  return home;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace tolmi::bench
