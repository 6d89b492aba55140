#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace tolmi::shell {

// The file this process runs, as the kernel names it (after an update, the replaced one).
Result<std::filesystem::path> running_executable();

// lib/tolmi beside the executable's bin folder: where the program's own run-time files live,
// installed and in the build tree.
[[nodiscard]] std::filesystem::path program_library_folder(const std::filesystem::path& executable);

// Whether file lies inside the build tree this program was built in, as the tests and
// benchmarks do; an installed copy never does.
[[nodiscard]] bool in_build_tree(const std::filesystem::path& file);

// That build tree.
[[nodiscard]] std::filesystem::path build_tree();

// The file `name` of the running program's library folder; test programs and benchmarks, which
// run from folders of their own inside the build tree, find it in the build tree's lib/tolmi.
// An error names it as `what` and says where it was looked for.
Result<std::filesystem::path> find_program_library_file(std::string_view name,
                                                        std::string_view what);

}  // namespace tolmi::shell
