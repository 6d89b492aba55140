#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "record/semver.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/package.hpp"
#include "updater/transfer.hpp"

namespace tolmi::updater {

using namespace std::chrono_literals;

inline constexpr std::uint64_t max_package_bytes = std::uint64_t{256} << 20;

inline constexpr TransferLimits manifest_limits{max_manifest_bytes, 30s, 60s, 30s};
inline constexpr TransferLimits package_limits{max_package_bytes, 30s, 1h, 60s};

// Progress reports keep at least this many bytes together, the last one excepted.
inline constexpr std::uint64_t progress_step = 64u << 10;

struct UpdaterSettings {
  std::string endpoint;
  PublicKey key;
  record::SemVer running;
  std::string platform;  // the manifest's platform key
  Transport transport;
  TransferLimits manifest = manifest_limits;
  TransferLimits package = package_limits;
  UnpackLimits unpack;
};

// The "updater" plugin settings: {"endpoints": [one text], "pubkey": a base64 key file}.
struct EndpointAndKey {
  std::string endpoint;
  PublicKey key;
};
Result<EndpointAndKey> read_plugin_settings(const nlohmann::json& settings);

// Fetches the manifest and gives the release when it is an update of the running version.
Result<std::optional<Release>> check_for_update(const UpdaterSettings& settings,
                                                const std::atomic<bool>* cancel = nullptr);

// What a download reports, on the downloading thread.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
  std::function<void()> finished;
};

// Downloads the release's package and verifies its signature; nothing of a package that fails
// is kept.
Result<VerifiedPackage> download_update(const UpdaterSettings& settings, const Release& release,
                                        const DownloadEvents& events,
                                        const std::atomic<bool>* cancel = nullptr);

}  // namespace tolmi::updater
