#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "record/access_table.hpp"
#include "record/asset_table.hpp"
#include "record/config.hpp"
#include "record/image.hpp"
#include "record/semver.hpp"
#include "url/url.hpp"

namespace tolmi::record {

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

using EmbeddedAssets = AssetTable;

// The one value the window shell starts from; read-only once built, moved and never copied.
struct ApplicationRecord {
  Configuration config;
  // The configuration's development server address, held parsed.
  url::Url dev_server_url;
  PackageInfo package_info;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<Image> default_window_icon;
  std::optional<Image> tray_icon;
  CommandAccessTable access_table;
  EmbeddedAssets assets;
  // Scripts for a global page object; absent, so pages use the command bridge alone.
  std::optional<std::vector<std::string>> page_api_scripts;

  ApplicationRecord() = default;
  ApplicationRecord(ApplicationRecord&&) noexcept = default;
  ApplicationRecord& operator=(ApplicationRecord&&) noexcept = default;
  ApplicationRecord(const ApplicationRecord&) = delete;
  ApplicationRecord& operator=(const ApplicationRecord&) = delete;
};

// The compiled-in asset table that run hands to build_application_record.
[[nodiscard]] EmbeddedAssets embedded_assets() noexcept;

// Builds the record from compiled-in values. An error names the parse that failed; the only
// side effect is loading the default window icon.
Result<ApplicationRecord> build_application_record(EmbeddedAssets assets);

}  // namespace tolmi::record
