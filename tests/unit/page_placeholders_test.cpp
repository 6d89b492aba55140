/*
 * Tests fill_page_placeholders. In assets whose key ends in ".html", each ${TOLMI_PRODUCT_DOMAIN}
 * is replaced with its value; other ${...} text, an unclosed placeholder and all other assets stay
 * as they are. The value must be a host name with an optional port, and each error names the asset
 * key. A value is needed only when the page actually holds a placeholder. The last test reads the
 * start page from the build's generated asset table and checks it was filled with the build's own
 * domain.
 */
#include "page_placeholders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "record/generated.hpp"

namespace tolmi::generator {
namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

const Variables kDomain = {{"TOLMI_PRODUCT_DOMAIN", "app.example.org"}};

// Each case names an asset key, a page text and the exact bytes expected back. Non-ASCII bytes and
// an empty page pass through unchanged.
TEST(FillPagePlaceholders, FillsTheDomainInPagesAndLeavesEverythingElse) {
  const struct {
    const char* name;
    const char* key;
    std::string input;
    std::string output;
  } cases[] = {
      {"one placeholder", "/index.html", R"(u = "https://${TOLMI_PRODUCT_DOMAIN}/login";)",
       R"(u = "https://app.example.org/login";)"},
      {"two, back to back", "/a/b.html", "${TOLMI_PRODUCT_DOMAIN}${TOLMI_PRODUCT_DOMAIN}",
       "app.example.orgapp.example.org"},
      {"template literals stay", "/index.html", "`${x}` ${TOLMI_PRODUCT_DOMAIN} ${OTHER}",
       "`${x}` app.example.org ${OTHER}"},
      {"unclosed text stays", "/index.html", "${TOLMI_PRODUCT_DOMAIN", "${TOLMI_PRODUCT_DOMAIN"},
      {"script file untouched", "/app.js", "${TOLMI_PRODUCT_DOMAIN}", "${TOLMI_PRODUCT_DOMAIN}"},
      {"name merely ending in html", "/notes.xhtml.txt", "${TOLMI_PRODUCT_DOMAIN}",
       "${TOLMI_PRODUCT_DOMAIN}"},
      {"no placeholder", "/index.html", "<p>\xD0\x9F</p>", "<p>\xD0\x9F</p>"},
      {"empty page", "/index.html", "", ""},
  };
  for (const auto& c : cases) {
    const auto result = fill_page_placeholders(c.key, bytes_of(c.input), kDomain);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
    EXPECT_EQ(text_of(*result), c.output) << c.name;
  }
}

// A port up to 65535 is accepted. Upper-case letters, digits, inner hyphens and punycode labels
// are kept exactly as given.
TEST(FillPagePlaceholders, TakesHostNamesWithOrWithoutPort) {
  for (const char* value : {"tolmi.example", "localhost", "localhost:3000", "a-b.c1.example",
                            "xn--80ak6aa92e.example", "EXAMPLE.org:65535"}) {
    const auto result = fill_page_placeholders("/index.html", bytes_of("${TOLMI_PRODUCT_DOMAIN}"),
                                               {{"TOLMI_PRODUCT_DOMAIN", value}});
    ASSERT_TRUE(result.has_value()) << value << ": " << result.error().message;
    EXPECT_EQ(text_of(*result), value);
  }
}

// Anything else could end the script's string literal or point the page elsewhere.
TEST(FillPagePlaceholders, RefusesValuesThatAreNoHostName) {
  // Each value breaks a rule: empty; a quote or script text; a slash, '@' or space; an empty
  // label; a dot or hyphen at either end of a label; an empty, six-digit, over-65535, doubled or
  // non-digit port; a non-ASCII letter. The error must name both the rule and the page.
  for (const char* value :
       {"", "evil.example\";alert(1);//", "a.example/path", "user@a.example", "a..example",
        ".a.example", "a.example.", "-a.example", "a-.example", "a example",
        "a.example:", "a.example:123456", "a.example:65536", "a.example:80:80", "a.example:8o",
        "\xD0\xB0.example", "a.example</script>"}) {
    const auto result = fill_page_placeholders(
        "/index.html", bytes_of("x ${TOLMI_PRODUCT_DOMAIN} y"), {{"TOLMI_PRODUCT_DOMAIN", value}});
    ASSERT_FALSE(result.has_value()) << '"' << value << '"';
    EXPECT_THAT(result.error().message, HasSubstr("is not a host name")) << value;
    EXPECT_THAT(result.error().message, HasSubstr("/index.html")) << value;
  }
}

// An empty variable map with a placeholder present fails and names the missing placeholder.
TEST(FillPagePlaceholders, RefusesAPlaceholderWithoutValue) {
  const auto result =
      fill_page_placeholders("/index.html", bytes_of("${TOLMI_PRODUCT_DOMAIN}"), {});
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, HasSubstr("no value for placeholder"));
}

TEST(FillPagePlaceholders, NeedsNoValueWhenNothingAsksForIt) {
  const auto result = fill_page_placeholders("/index.html", bytes_of("<p>hi</p>"), {});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(text_of(*result), "<p>hi</p>");
}

// TOLMI_PRODUCT_DOMAIN here is the build's macro. The built start page must carry the quoted https
// login address filled with it, and must have no placeholder left.
TEST(GeneratedStartPage, CarriesTheBuildsSignInAddressAndNoPlaceholder) {
  const auto page = record::generated::asset_table().lookup_asset("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string text = text_of(*page);
  EXPECT_THAT(text, HasSubstr(std::string("\"https://") + TOLMI_PRODUCT_DOMAIN + "/login\""));
  EXPECT_EQ(text.find("${TOLMI_PRODUCT_DOMAIN}"), std::string::npos);
}

}  // namespace
}  // namespace tolmi::generator
