/*
 * Finds the running executable through the Linux /proc/self/exe link and derives the program's
 * library folder, lib/tolmi, two levels above it. find_program_library_file looks in that folder
 * first, and also in the build tree's lib/tolmi when the executable sits inside the compile-time
 * build tree.
 */
#include "shell/program_file.hpp"

#include <string>
#include <system_error>
#include <vector>

namespace tolmi::shell {

Result<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error("the program's own file is unknown: " + error.message());
  return path;
}

std::filesystem::path program_library_folder(const std::filesystem::path& executable) {
  // Example: /usr/bin/tolmi gives /usr/lib/tolmi.
  return executable.parent_path().parent_path() / "lib" / "tolmi";
}

std::filesystem::path build_tree() { return TOLMI_BUILD_TREE; }

bool in_build_tree(const std::filesystem::path& file) {
  const auto relative = file.lexically_relative(build_tree());
  // Example with build tree /src/build: /src/build/tests/t becomes tests/t, which is inside;
  // /usr/bin/t starts with .., which is outside. An empty result, as when the roots differ, counts
  // as outside.
  return !relative.empty() && *relative.begin() != "..";
}

Result<std::filesystem::path> find_program_library_file(std::string_view name,
                                                        std::string_view what) {
  auto executable = running_executable();
  if (!executable) return executable.error();
  std::vector<std::filesystem::path> folders{program_library_folder(*executable)};
  if (in_build_tree(*executable)) folders.push_back(build_tree() / "lib" / "tolmi");
  std::error_code error;
  for (const auto& folder : folders) {
    auto file = folder / name;
    if (std::filesystem::is_regular_file(file, error)) return file;
  }
  return make_error(std::string(what) + " " + std::string(name) + " is missing from " +
                    folders.front().string());
}

}  // namespace tolmi::shell
