// One whole check, as the page's check command makes it: a new TLS connection to a loopback
// release server (certificate and host verified), the manifest fetched, read and judged.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/release_fixture.hpp"
#include "updater/updater.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolmi;

// mkdtemp rewrites the XXXXXX in place, so it needs pattern's writable buffer. On failure the
// benchmark is skipped without a folder to remove.
void check_over_loopback(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "tolmi-check-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return state.SkipWithError("no temporary folder");
  const fs::path folder = pattern;
  {
    testing::ReleaseServer server(folder);
    std::string why;
    auto key = testing::SigningKey::make(folder / "key", &why);
    if (!server.ok() || !key) {
      // Joins both reasons; whichever is empty adds nothing to the message.
      state.SkipWithError((server.why() + why).c_str());
    } else {
      testing::write_bytes(folder / "package", "package");
      const auto signature = testing::base64(key->sign(folder / "package", "timestamp:1"));
      const nlohmann::json manifest = {
          {"version", "1.0.2"},
          {"notes", std::string(600, 'n')},
          {"pub_date", "2024-05-01T12:00:00Z"},
          {"platforms",
           {{"linux-x86_64",
             {{"url", server.address("good", "/package")}, {"signature", signature}}}}}};
      testing::write_bytes(server.root() / "latest.json", manifest.dump());
      updater::UpdaterSettings settings;
      // The manifest and the package are both served from the server's "good" address.
      settings.endpoint = server.address("good", "/latest.json");
      settings.key = updater::read_public_key(key->pubkey_base64()).value();
      settings.running = record::parse_semver("1.0.1").value();
      settings.platform = "linux-x86_64";
      // With the server's CA file, the TLS handshake verifies the loopback certificate and host.
      settings.transport.ca_file = server.ca_file().string();
      for (auto _ : state) {
        // Each iteration makes a whole new check, connection included; no update found or a
        // failure is reported as an error.
        auto found = updater::check_for_update(settings);
        if (!found || !found.value()) state.SkipWithError("the check found no update");
      }
    }
  }
  fs::remove_all(folder);
}

}  // namespace

BENCHMARK(check_over_loopback)->Unit(benchmark::kMillisecond);
