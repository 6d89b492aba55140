// Cost of matching a page URL against the command access table's context patterns.

#include <benchmark/benchmark.h>

#include <string>

#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace {

using tolmi::url::UrlPattern;

// Compiled on the first call and kept for the rest of the run, so no timed loop pays for
// compiling; the dereference needs the pattern text to compile.
const UrlPattern& local_pattern() {
  static const UrlPattern p = *tolmi::url::compile_context_pattern("http://localhost:3000/*");
  return p;
}
const UrlPattern& app_pattern() {
  static const UrlPattern p = *tolmi::url::compile_context_pattern("https://tolmi.example/*");
  return p;
}

// The pattern is held as a function rather than a reference, so it is compiled when a benchmark
// first asks for it and not while kCases is being set up.
struct Case {
  const UrlPattern& (*pattern)();
  const char* url;
};

const Case kCases[] = {
    {local_pattern, "http://localhost:3000/projects/42/settings?tab=members#invite"},
    {local_pattern, "http://localhost:3001/projects/42/settings?tab=members#invite"},
    {app_pattern, "https://tolmi.example/projects/42/settings?tab=members#invite"},
    {app_pattern, "https://www.tolmi.example/projects/42/settings?tab=members#invite"},
};

// The label reports whether the case matched, worked out once outside the timed loop.
void set_label(benchmark::State& state, const Case& c, bool expected) {
  state.SetLabel(std::string(c.url) + (expected ? " (match)" : " (no match)"));
}

void BM_TestParsedUrl(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const UrlPattern& pattern = c.pattern();
  // Parsed once before the loop, so only test itself is timed.
  const tolmi::url::Url url = *tolmi::url::parse(c.url);
  const bool expected = pattern.test(url);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pattern.test(url));
  }
  set_label(state, c, expected);
}
BENCHMARK(BM_TestParsedUrl)->DenseRange(0, 3);

// The same cases given to test as text, so comparing this with BM_TestParsedUrl shows what passing
// text instead of a Url costs.
void BM_TestUrlString(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const UrlPattern& pattern = c.pattern();
  const bool expected = pattern.test(c.url);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pattern.test(c.url));
  }
  set_label(state, c, expected);
}
BENCHMARK(BM_TestUrlString)->DenseRange(0, 3);

void BM_ExecParsedUrl(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const UrlPattern& pattern = c.pattern();
  const tolmi::url::Url url = *tolmi::url::parse(c.url);
  // A case counts as a match when exec gives a value.
  const bool expected = pattern.exec(url).has_value();
  for (auto _ : state) {
    benchmark::DoNotOptimize(pattern.exec(url));
  }
  set_label(state, c, expected);
}
BENCHMARK(BM_ExecParsedUrl)->DenseRange(0, 3);

// The start-up cost: compiling one context pattern.
void BM_CompileContextPattern(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration compiles anew, and the result goes to DoNotOptimize so the compile stays in
    // the loop.
    benchmark::DoNotOptimize(tolmi::url::compile_context_pattern("https://tolmi.example/*"));
  }
}
BENCHMARK(BM_CompileContextPattern);

// A pattern that needs the regular expression engine, for comparison.
void BM_TestParsedUrlRegexPath(benchmark::State& state) {
  const UrlPattern pattern = *UrlPattern::create("https://tolmi.example/projects/:id(\\d+)/*");
  // kCases[2] is the URL that app_pattern matches in the other benchmarks, so this figure compares
  // directly with their range 2.
  const tolmi::url::Url url = *tolmi::url::parse(kCases[2].url);
  for (auto _ : state) {
    benchmark::DoNotOptimize(pattern.test(url));
  }
}
BENCHMARK(BM_TestParsedUrlRegexPath);

}  // namespace
