#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "updater/transfer.hpp"

namespace tolmi::plugins {

// What replaces the updater's defaults: the record's endpoint and key, the system's
// certificate authorities, the running executable and the transfer limits. Tests set them;
// the program itself sets them only in a build with TOLMI_TEST_UPDATER.
struct UpdaterOptions {
  std::optional<std::string> endpoint;
  std::optional<std::string> pubkey;  // a public key file in base64, as the record holds it
  std::optional<std::string> ca_file;
  std::optional<std::filesystem::path> executable;
  std::optional<updater::TransferLimits> manifest_limits;
  std::optional<updater::TransferLimits> package_limits;
};

// The "updater" plugin: page commands check, download, install and download_and_install.
shell::Plugin updater(UpdaterOptions options);

}  // namespace tolmi::plugins
