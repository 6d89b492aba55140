// Time to parse URLs: every input of urltestdata.json (read at run time) with its base where
// the file gives one, a handful of typical navigation URLs, and one internationalised host.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace {

namespace url = tolmi::url;

struct Case {
  std::string input;
  std::optional<std::string> base_text;
  std::optional<url::Url> base;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> loaded = [] {
    std::vector<Case> out;
    const std::string path = std::string(TOLMI_TESTDATA_DIR) + "/wpt/urltestdata.json";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto data = nlohmann::json::parse(text.str(), nullptr, false);
    if (!data.is_array()) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return out;
    }
    for (const auto& entry : data) {
      if (!entry.is_object()) {
        continue;
      }
      Case c;
      c.input = entry.at("input").get<std::string>();
      if (entry.at("base").is_string()) {
        c.base_text = entry.at("base").get<std::string>();
        auto parsed = url::parse(*c.base_text);
        if (parsed) {
          c.base = std::move(parsed.value());
        }
      }
      out.push_back(std::move(c));
    }
    return out;
  }();
  return loaded;
}

// Each iteration parses one input, cycling through all of them, so the reported time per
// iteration is the time per URL averaged over the whole set.

// Bases parsed once up front: the parser's own cost per input.
void BM_UrlTestData(benchmark::State& state) {
  const auto& all = cases();
  if (all.empty()) {
    state.SkipWithError("urltestdata.json not found");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const Case& c = all[next];
    next = next + 1 == all.size() ? 0 : next + 1;
    auto result = url::parse(c.input, c.base ? &*c.base : nullptr);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UrlTestData);

// As a page's "new URL(input, base)" does it: the base text is parsed every time too.
void BM_UrlTestDataWithBaseText(benchmark::State& state) {
  const auto& all = cases();
  if (all.empty()) {
    state.SkipWithError("urltestdata.json not found");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const Case& c = all[next];
    next = next + 1 == all.size() ? 0 : next + 1;
    if (c.base_text) {
      auto result = url::parse(c.input, std::string_view(*c.base_text));
      benchmark::DoNotOptimize(result);
    } else {
      auto result = url::parse(c.input);
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UrlTestDataWithBaseText);

// What the navigation policy sees most: absolute URLs, parsed and serialised.
void BM_NavigationUrl(benchmark::State& state) {
  static const std::vector<std::string> inputs = {
      "https://app.tolmi.example/",
      "https://app.tolmi.example/workspace/42/documents?sort=name&dir=asc#recent",
      "https://accounts.example.com/o/oauth2/auth?client_id=abc&redirect_uri=https%3A%2F%2Fapp",
      "http://127.0.0.1:8080/callback?code=xyz",
      "https://cdn.example.net/assets/app.3f2a1c.js",
      "about:blank",
      "file:///home/user/Downloads/report.pdf",
  };
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& input = inputs[next];
    next = next + 1 == inputs.size() ? 0 : next + 1;
    auto result = url::parse(input);
    if (result) {
      auto href = result->href();
      benchmark::DoNotOptimize(href);
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NavigationUrl);

// An internationalised host goes through ICU's UTS #46 processing.
void BM_IdnUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto result = url::parse("https://b\xC3\xBC\x63her.example/katalog");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdnUrl);

}  // namespace
