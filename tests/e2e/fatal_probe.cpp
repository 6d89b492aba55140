// The program's start-up with one of its failures forced, so tests can watch the fatal
// paths from outside the process.
#include <cstdint>
#include <string>

#include "backends/headless/headless_backend.hpp"
#include "lib/run.hpp"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  tolmi::shell::headless::HeadlessBackend backend;
  tolmi::Launch launch;
  launch.args = {argv[0]};
  launch.backend = &backend;
  if (mode == "thread") launch.stack_size = SIZE_MAX / 2;
  if (mode == "record") {
    launch.build_record = [](tolmi::record::EmbeddedAssets)
        -> tolmi::Result<tolmi::record::ApplicationRecord> {
      return tolmi::make_error("bad pattern");
    };
  }
  return tolmi::run(std::move(launch));
}
