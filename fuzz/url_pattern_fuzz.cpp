// Arbitrary bytes as URL pattern texts: constructor strings (alone and against a base), one
// dictionary component chosen by the first byte, context patterns and label globs. Whatever
// compiles is matched against fixed URLs; test() and exec() must agree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/label_glob.hpp"
#include "url/url.hpp"
#include "url/url_pattern.hpp"

namespace {

using tolmi::url::UrlPattern;
using tolmi::url::UrlPatternInit;

constexpr std::string_view kUrlText = "https://user:pw@sub.example.com:8443/a/b/c?x=1&y=%20#frag";
constexpr std::string_view kOtherText = "data:text/plain,hello?q#h";

void exercise(const UrlPattern& pattern) {
  static const tolmi::url::Url url = *tolmi::url::parse(kUrlText);
  if (pattern.test(url) != pattern.exec(url).has_value()) __builtin_trap();
  if (pattern.test(kOtherText) != pattern.exec(kOtherText).has_value()) __builtin_trap();
  if (pattern.test(url) != pattern.test(kUrlText)) __builtin_trap();
  UrlPatternInit init;
  init.pathname = "/a/b";
  init.base_url = std::string(kUrlText);
  if (pattern.test(init) != pattern.exec(init).has_value()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  (void)tolmi::url::parse_constructor_string(bytes);
  if (auto p = UrlPattern::create(bytes)) exercise(*p);
  if (auto p = UrlPattern::create(bytes, std::string_view("https://example.com/base/"))) {
    exercise(*p);
  }
  if (auto p = tolmi::url::compile_context_pattern(bytes)) exercise(*p);
  if (auto g = tolmi::url::LabelGlob::compile(bytes)) {
    (void)g->matches("main");
    (void)g->matches(bytes);
  }

  if (size > 0) {
    const auto selector = static_cast<unsigned>(data[0]);
    const std::string text(bytes.substr(1));
    UrlPatternInit init;
    std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password,
                                            &init.hostname, &init.port,     &init.pathname,
                                            &init.search,   &init.hash};
    *fields[selector % 8] = text;
    if ((selector & 0x10u) != 0) init.protocol = "https";
    tolmi::url::UrlPatternOptions options;
    options.ignore_case = (selector & 0x20u) != 0;
    if (auto p = UrlPattern::create(init, options)) exercise(*p);
    // The same text as a match input.
    static const auto any = UrlPattern::create(UrlPatternInit{});
    if (any) (void)any->exec(init);
  }
  return 0;
}
