#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "base/result.hpp"
#include "updater/package.hpp"

namespace tolmi::updater {

// The files an installed copy consists of: PREFIX/bin/tolmi and the folder PREFIX/lib/tolmi.
struct InstallTarget {
  std::filesystem::path executable;
  std::filesystem::path library_dir;
};

// The install of the program running from `executable`; an error when that does not lie in a
// folder named "bin", as every installed copy does.
Result<InstallTarget> install_target_for(const std::filesystem::path& executable);

// What unpacking a package may create.
struct UnpackLimits {
  std::size_t max_entries = 10'000;
  std::uint64_t max_bytes = std::uint64_t{1} << 30;
};

// The package is a tar archive, gzip-compressed, of "bin/tolmi" and the files under
// "lib/tolmi/". Checks the whole archive, writes it beside the installed files, flushes it to
// disk, and renames it into place: the folder lib/tolmi swapped in whole, then the executable.
// On any failure the installed files are left as they were.
Status install_package(const VerifiedPackage& package, const InstallTarget& target,
                       const UnpackLimits& limits = {});

}  // namespace tolmi::updater
