// The image group's from_bytes on the 256-pixel icon: decoding alone, and the whole command
// through the bridge (base64 in, decode, the resource table, the reply), closing each image
// again so the document never fills up.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backends/headless/headless_backend.hpp"
#include "image/codec.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"
#include "shell/bytes.hpp"

namespace {

using nlohmann::json;

// Reads the icon from the source tree on every call. If the file cannot be opened, the stream
// yields no bytes and the vector is empty.
std::vector<std::uint8_t> icon_png() {
  std::ifstream file(std::string(TOLMI_SOURCE_DIR) + "/icons/256x256.png", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

tolmi::shell::Envelope envelope(const std::string& message) {
  return {"zirel://localhost/index.html", true, message};
}

// Decodes the same PNG bytes under the page image limits on every iteration. SetBytesProcessed
// counts compressed input bytes, so throughput is per PNG byte.
void BM_DecodeIconPng(benchmark::State& state) {
  const auto png = icon_png();
  for (auto _ : state) {
    auto image = tolmi::image::decode_image(png, tolmi::image::page_image_limits);
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png.size()));
}
BENCHMARK(BM_DecodeIconPng);

void BM_FromBytesThroughTheBridge(benchmark::State& state) {
  auto record = tolmi::record::build_application_record(tolmi::record::embedded_assets());
  tolmi::shell::headless::HeadlessBackend backend;
  tolmi::shell::App app(std::move(record.value()), backend, {}, {});
  (void)app.create_windows();
  // The base64 encoding and the message text are made once, outside the loop.
  const auto from_bytes = tolmi::shell::page_call_text(
      1, "plugin:image|from_bytes", {{"bytes", tolmi::shell::encode_base64(icon_png())}});
  const tolmi::shell::MessageSource source{"main", "main", app.find_window("main")->page_id()};
  // Carries the resource id from each from_bytes reply into the close call that follows it.
  std::uint64_t rid = 0;
  for (auto _ : state) {
    app.bridge().receive(app, source, envelope(from_bytes),
                         [&](std::string reply) { rid = json::parse(reply)["value"]; });
    // This is built inside the loop because rid changes each time, so its cost is part of the
    // figure. Closing every image keeps the resource table from growing across iterations.
    const auto close = tolmi::shell::page_call_text(1, "plugin:resources|close", {{"rid", rid}});
    app.bridge().receive(app, source, envelope(close), [](std::string) {});
  }
}
BENCHMARK(BM_FromBytesThroughTheBridge);

}  // namespace
