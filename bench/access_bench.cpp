// Cost of one command access check, and of building the table at start-up.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "record/access_table.hpp"
#include "url/url.hpp"

namespace {

using tolmi::record::CommandAccessTable;
using tolmi::record::PageOrigin;

// Built once on the first call and kept as a function-local static, so every check benchmark
// shares one table and none of them times the build. A failed build aborts the run rather than
// timing checks against nothing.
const CommandAccessTable& table() {
  static const CommandAccessTable built = [] {
    auto result = tolmi::record::build_command_access_table();
    if (!result) std::abort();
    return std::move(*result);
  }();
  return built;
}

// Parses the text into a URL and wraps it as a RemotePage origin. An unparsable text aborts,
// because a check against a missing origin would measure nothing useful.
PageOrigin remote(const std::string& text) {
  auto url = tolmi::url::parse(text);
  if (!url) std::abort();
  return tolmi::record::RemotePage{std::move(*url)};
}

// Adjacent string literals join at compile time, so TOLMI_PRODUCT_DOMAIN must expand to a string
// literal.
const std::string kProductPage = "https://" TOLMI_PRODUCT_DOMAIN "/app";

void BM_CheckAllowedRemote(benchmark::State& state) {
  // The origin is parsed once, before the loop, so only check_command_access is timed.
  const PageOrigin origin = remote(kProductPage);
  for (auto _ : state) {
    auto answer =
        tolmi::record::check_command_access(table(), "plugin:window|close", "main", "main", origin);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_CheckAllowedRemote);

void BM_CheckAllowedLocal(benchmark::State& state) {
  const PageOrigin origin = tolmi::record::LocalPage{};
  for (auto _ : state) {
    auto answer =
        tolmi::record::check_command_access(table(), "plugin:window|close", "main", "main", origin);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_CheckAllowedLocal);

// The page, window and origin match the allowed remote case; only the command name differs.
void BM_CheckRefusedUnknownKey(benchmark::State& state) {
  const PageOrigin origin = remote(kProductPage);
  for (auto _ : state) {
    auto answer = tolmi::record::check_command_access(table(), "plugin:window|destroy", "main",
                                                      "main", origin);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_CheckRefusedUnknownKey);

// This differs from the allowed remote case only in the page's host.
void BM_CheckRefusedOrigin(benchmark::State& state) {
  const PageOrigin origin = remote("https://other.example/app");
  for (auto _ : state) {
    auto answer =
        tolmi::record::check_command_access(table(), "plugin:window|close", "main", "main", origin);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_CheckRefusedOrigin);

// Builds its own table rather than using table(), moves it into the guarded wrapper, and times
// only guarded.check.
void BM_GuardedCheckAllowedRemote(benchmark::State& state) {
  auto built = tolmi::record::build_command_access_table();
  if (!built) std::abort();
  const tolmi::record::GuardedAccessTable guarded(std::move(*built));
  const PageOrigin origin = remote(kProductPage);
  for (auto _ : state) {
    auto answer = guarded.check("plugin:window|close", "main", "main", origin);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_GuardedCheckAllowedRemote);

// Each iteration builds a whole table and discards it, so this is the start-up cost that table()
// pays once.
void BM_BuildTable(benchmark::State& state) {
  for (auto _ : state) {
    auto built = tolmi::record::build_command_access_table();
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_BuildTable)->Unit(benchmark::kMicrosecond);

}  // namespace
