// The command bridge's native share of one page call, without a browser: decoding the
// message, the access check, dispatch and encoding the reply, for a granted command; and
// plugin:event|emit with 16 B to 16 MB of payload, unheard and heard by a page listener.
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
using tolmi::shell::Envelope;
using tolmi::shell::page_call_text;

// A running application on the headless backend, called as one page.
struct Page {
  explicit Page(std::string page_url) : url(std::move(page_url)) {
    (void)app.create_windows();
    source = {"main", "main", app.find_window("main")->page_id()};
  }
  void call(const std::string& message, std::size_t& bytes) {
    app.bridge().receive(app, source, Envelope{url, true, message},
                         [&](std::string reply) { bytes += reply.size(); });
  }

  tolmi::shell::headless::HeadlessBackend backend;
  tolmi::shell::App app{
      std::move(tolmi::record::build_application_record(tolmi::record::embedded_assets()).value()),
      backend,
      {},
      {}};
  std::string url;
  tolmi::shell::MessageSource source;
};

void BM_BridgeGrantedCall(benchmark::State& state) {
  Page page("zirel://localhost/index.html");
  const auto message = page_call_text(1, "plugin:event|unlisten", {{"event", "b"}, {"eventId", 0}});
  std::size_t bytes = 0;
  for (auto _ : state) page.call(message, bytes);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_BridgeGrantedCall);

// One path|join call, from the page's message to the reply text.
void BM_PathJoinThroughTheBridge(benchmark::State& state) {
  Page page("http://localhost:3000/app");
  const auto message = page_call_text(
      1, "plugin:path|join", {{"paths", {"/home/user", "documents", "../pictures/a.png"}}});
  std::size_t bytes = 0;
  for (auto _ : state) page.call(message, bytes);
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_PathJoinThroughTheBridge);

// plugin:event|emit with a text of state.range(0) bytes; with range(1), a listener of the page
// hears it, so the payload is written into the delivery script too.
void BM_EmitThroughTheBridge(benchmark::State& state) {
  Page page("zirel://localhost/index.html");
  const bool heard = state.range(1) != 0;
  std::size_t bytes = 0;
  if (heard) {
    page.call(page_call_text(1, "plugin:event|listen", {{"event", "bench"}, {"handler", 1}}),
              bytes);
  }
  std::string text(static_cast<std::size_t>(state.range(0)), 'x');
  for (std::size_t i = 0; i < text.size(); i += 37) text[i] = static_cast<char>('a' + i % 26);
  const auto message =
      page_call_text(2, "plugin:event|emit", {{"event", "bench"}, {"payload", text}});
  auto& scripts = page.backend.window("main")->scripts;
  for (auto _ : state) {
    page.call(message, bytes);
    scripts.clear();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
}
BENCHMARK(BM_EmitThroughTheBridge)
    ->ArgsProduct({{16, 1'000'000, 4'000'000, 16'000'000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
