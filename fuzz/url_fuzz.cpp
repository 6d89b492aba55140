// Parses arbitrary bytes as a URL, alone and against a few bases, and checks that the
// serialisation is a fixed point: it parses back to the same record and the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

namespace url = tolmi::url;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& href) {
  std::fprintf(stderr, "%s\ninput (%zu bytes): %.*s\nhref: %s\n", what, input.size(),
               static_cast<int>(input.size()), input.data(), href.c_str());
  std::abort();
}

void check_fixed_point(std::string_view input, const url::Url& parsed) {
  const std::string href = parsed.href();
  const auto again = url::parse(href);
  if (!again) {
    fail("serialisation does not parse", input, href);
  }
  if (again->href() != href) {
    fail("serialisation is not a fixed point", input, href);
  }
  if (!(*again == parsed)) {
    fail("re-parsed record differs", input, href);
  }
  // Every getter must be callable on whatever the parser produced.
  (void)parsed.origin();
  (void)parsed.host_and_port();
  (void)parsed.search();
  (void)parsed.hash();
}

const url::Url& base(int which) {
  static const url::Url bases[] = {
      url::parse("https://user:pass@example.com:8080/a/b/c?q#f").value(),
      url::parse("file:///C:/dir/file").value(),
      url::parse("sc://host/p/q").value(),
      url::parse("sc:/p/q").value(),
      url::parse("about:blank").value(),
  };
  return bases[which];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto parsed = url::parse(input)) {
    check_fixed_point(input, *parsed);

    // Setters and overrides must give a value on any input; the setters keep the record
    // serialisable. The value is the input's second half so that the shape varies.
    const std::string_view value = input.substr(size / 2);
    for (int setter = 0; setter < 9; ++setter) {
      url::Url edited = *parsed;
      switch (setter) {
        case 0: url::set_protocol(edited, value); break;
        case 1: url::set_username(edited, value); break;
        case 2: url::set_password(edited, value); break;
        case 3: url::set_host(edited, value); break;
        case 4: url::set_hostname(edited, value); break;
        case 5: url::set_port(edited, value); break;
        case 6: url::set_pathname(edited, value); break;
        case 7: url::set_search(edited, value); break;
        default: url::set_hash(edited, value); break;
      }
      check_fixed_point(input, edited);
    }
  }

  for (int which = 0; which < 5; ++which) {
    if (const auto parsed = url::parse(input, &base(which))) {
      check_fixed_point(input, *parsed);
    }
  }

  (void)url::domain_to_ascii(input);
  (void)url::parse_host(input, size % 2 == 0);
  (void)url::percent_encode(input, static_cast<url::EncodeSet>(size % 8));
  (void)url::percent_decode(input);
  return 0;
}
