// The command bridge's native share of one page call, without a browser: decoding the
// envelope, the access check, dispatch and encoding the reply, for a granted command.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backends/headless/headless_backend.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"

namespace {

using nlohmann::json;

void BM_BridgeGrantedCall(benchmark::State& state) {
  auto record = tolmi::record::build_application_record(tolmi::record::embedded_assets());
  tolmi::shell::headless::HeadlessBackend backend;
  tolmi::shell::App app(std::move(record.value()), backend, {}, {});
  (void)app.create_windows();
  const auto raw = json{
      {"url", "zirel://localhost/index.html"},
      {"top", true},
      {"message",
       json{{"id", 1}, {"cmd", "plugin:event|unlisten"}, {"args", {{"event", "b"}, {"eventId", 0}}}}
           .dump()}}.dump();
  const tolmi::shell::MessageSource source{"main", "main", app.find_window("main")->page_id()};
  std::size_t bytes = 0;
  for (auto _ : state) {
    app.bridge().receive(app, source, raw, [&](std::string reply) { bytes += reply.size(); });
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_BridgeGrantedCall);

// One path|join call, from the page's message to the reply text.
void BM_PathJoinThroughTheBridge(benchmark::State& state) {
  auto record = tolmi::record::build_application_record(tolmi::record::embedded_assets());
  tolmi::shell::headless::HeadlessBackend backend;
  tolmi::shell::App app(std::move(record.value()), backend, {}, {});
  (void)app.create_windows();
  const auto raw =
      json{{"url", "http://localhost:3000/app"},
           {"top", true},
           {"message", json{{"id", 1},
                            {"cmd", "plugin:path|join"},
                            {"args", {{"paths", {"/home/user", "documents", "../pictures/a.png"}}}}}
                           .dump()}}
          .dump();
  const tolmi::shell::MessageSource source{"main", "main", app.find_window("main")->page_id()};
  std::size_t bytes = 0;
  for (auto _ : state) {
    app.bridge().receive(app, source, raw, [&](std::string reply) { bytes += reply.size(); });
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_PathJoinThroughTheBridge);

}  // namespace
