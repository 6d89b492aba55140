// The program as its next release: the same build, with the version a test package carries.
#include <string>
#include <utility>
#include <vector>

#include "lib/entry.hpp"

int main(int argc, char** argv) {
  auto build_record =
      [](tolmi::record::EmbeddedAssets assets) -> tolmi::Result<tolmi::record::ApplicationRecord> {
    auto record = tolmi::record::build_application_record(std::move(assets));
    if (!record) return record;
    auto version = tolmi::record::parse_semver(TOLMI_NEXT_VERSION);
    if (!version) return version.error();
    record->config.version = TOLMI_NEXT_VERSION;
    record->package_info.version = std::move(version.value());
    return record;
  };
  return tolmi::start_program({argv, argv + argc}, build_record);
}
