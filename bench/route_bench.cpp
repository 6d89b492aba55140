// ns per navigation decision of "link-router", for a URL that stays in the window and for
// one that goes to the system opener (here the headless backend's recording opener).
#include <benchmark/benchmark.h>

#include <memory>

#include "backends/headless/headless_backend.hpp"
#include "lib/hooks.hpp"
#include "plugins/plugins.hpp"
#include "record/application_record.hpp"

namespace {

struct Shell {
  Shell() {
    auto record = tolmi::record::build_application_record(tolmi::record::embedded_assets());
    app = std::make_unique<tolmi::shell::App>(
        std::move(record.value()), backend,
        std::vector<tolmi::shell::Plugin>{tolmi::plugins::opener(true)},
        std::vector<tolmi::shell::WindowEventListener>{});
    (void)app->set_up_plugins();
    (void)app->create_windows();
  }
  tolmi::shell::headless::HeadlessBackend backend;
  std::unique_ptr<tolmi::shell::App> app;
};

void decide(benchmark::State& state, const char* text) {
  Shell shell;
  auto target = tolmi::url::parse(text);
  auto& window = *shell.backend.window("main");
  const std::optional<std::string> trusted_host;
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tolmi::route_navigation(window, target.value(), trusted_host));
    // The recording opener keeps what it was given; keep its memory flat.
    if (++n % 1024 == 0) {
      shell.backend.log.clear();
      shell.backend.opened.clear();
    }
  }
}

void trusted(benchmark::State& state) { decide(state, "https://app.tolmi.example/projects/42"); }
void untrusted(benchmark::State& state) { decide(state, "https://elsewhere.example/page"); }

}  // namespace

BENCHMARK(trusted);
BENCHMARK(untrusted);
