#include "shell/program_file.hpp"

#include <string>
#include <system_error>

namespace tolmi::shell {

Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error("the program's own file is unknown: " + error.message());
  return path;
}

std::filesystem::path program_library_folder(const std::filesystem::path& executable) {
  return executable.parent_path().parent_path() / "lib" / "tolmi";
}

std::filesystem::path build_tree() { return TOLMI_BUILD_TREE; }

bool in_build_tree(const std::filesystem::path& file) {
  const auto relative = file.lexically_relative(build_tree());
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace tolmi::shell
