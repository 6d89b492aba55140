/*
 * Assembles the application record from compiled-in values. The configuration is read first
 * because the server address and version are parsed from it; then the icon is loaded and the
 * access table is built. Any parse failure stops the build and returns an error built by
 * parse_failure, while a missing icon only leaves default_window_icon empty.
 */
#include "record/application_record.hpp"

#include <utility>

#include "record/default_window_icon.hpp"
#include "record/generated.hpp"
#include "record/icon_group.hpp"

namespace tolmi::record {

namespace {

Error parse_failure(std::string_view what, const Error& error) {
  // Example: a bad version text gives "a parse result was an error: version: " followed by the
  // parser's own message.
  return make_error("a parse result was an error: " + std::string(what) + ": " + error.message);
}

}  // namespace

EmbeddedAssets embedded_assets() noexcept { return generated::asset_table(); }

Result<ApplicationRecord> build_application_record(EmbeddedAssets assets) {
  ApplicationRecord record;
  record.config = generated::configuration();

  auto dev_server = url::parse(record.config.dev_server_url);
  if (!dev_server) return parse_failure("development server address", dev_server.error());
  record.dev_server_url = std::move(dev_server.value());

  record.assets = assets;

  EmbeddedIconSystem icons(generated::icon_group());
  record.default_window_icon = load_default_window_icon(icons);

  auto version = parse_semver(record.config.version);
  if (!version) return parse_failure("version", version.error());
  record.package_info = PackageInfo{record.config.product_name, std::move(version.value()), "Tolmi",
                                    "Tolmi Desktop Application", "tolmi"};

  auto access_table = build_command_access_table();
  if (!access_table) return parse_failure("command access table", access_table.error());
  record.access_table = std::move(access_table.value());
  return record;
}

}  // namespace tolmi::record
