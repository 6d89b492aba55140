#pragma once

// URL patterns as the WHATWG URL Pattern standard defines them: a pattern string per URL
// component, compiled once, matched against URLs or component dictionaries.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "url/url.hpp"

namespace tolmi::url {

// The URLPatternInit dictionary: a text per component, each absent unless given.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;

  friend bool operator==(const UrlPatternInit&, const UrlPatternInit&) = default;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

// One component of a match: the component text that was matched and its groups in pattern
// order. A group that took part in no match (an optional group left out) has no value.
struct UrlPatternComponentResult {
  std::string input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

// Splits a constructor string ("https://*.example/:id") into its component pattern texts.
// Nothing is canonicalised yet; that happens when the pattern is compiled.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

namespace pattern_detail {
struct PatternComponents;
}

// A compiled URL pattern. Immutable once created; copies share the compiled state, and every
// const member may be called from many threads at once.
class UrlPattern {
 public:
  // From a constructor string, relative to base when one is given.
  static Result<UrlPattern> create(std::string_view input,
                                   std::optional<std::string_view> base = std::nullopt,
                                   UrlPatternOptions options = {});
  static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});
  // The standard refuses a base URL beside a dictionary (it belongs in base_url); this overload
  // exists so callers holding either form get that refusal as a value.
  static Result<UrlPattern> create(const UrlPatternInit& init, std::optional<std::string_view> base,
                                   UrlPatternOptions options);

  // The normalised pattern string of each component.
  [[nodiscard]] const std::string& protocol() const noexcept;
  [[nodiscard]] const std::string& username() const noexcept;
  [[nodiscard]] const std::string& password() const noexcept;
  [[nodiscard]] const std::string& hostname() const noexcept;
  [[nodiscard]] const std::string& port() const noexcept;
  [[nodiscard]] const std::string& pathname() const noexcept;
  [[nodiscard]] const std::string& search() const noexcept;
  [[nodiscard]] const std::string& hash() const noexcept;

  // True when some component uses a custom regular expression group, "(...)".
  [[nodiscard]] bool has_regexp_groups() const noexcept;

  [[nodiscard]] bool test(const Url& url) const;
  // A URL string, parsed against base when given; one that does not parse matches nothing.
  [[nodiscard]] bool test(std::string_view input,
                          std::optional<std::string_view> base = std::nullopt) const;
  // A dictionary of component texts (with optional base_url), canonicalised first.
  [[nodiscard]] bool test(const UrlPatternInit& input) const;
  // A dictionary with a separate base URL is refused, as the standard does.
  [[nodiscard]] Result<bool> test(const UrlPatternInit& input,
                                  std::optional<std::string_view> base) const;

  [[nodiscard]] std::optional<UrlPatternResult> exec(const Url& url) const;
  [[nodiscard]] std::optional<UrlPatternResult> exec(
      std::string_view input, std::optional<std::string_view> base = std::nullopt) const;
  [[nodiscard]] std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;
  [[nodiscard]] Result<std::optional<UrlPatternResult>> exec(
      const UrlPatternInit& input, std::optional<std::string_view> base) const;

 private:
  explicit UrlPattern(std::shared_ptr<const pattern_detail::PatternComponents> components);

  std::shared_ptr<const pattern_detail::PatternComponents> components_;
};

// The defaulting of the command access table: text is a constructor string with a protocol;
// a pathname that is missing, empty or "/" becomes "*", and a search or hash that is missing or
// empty becomes "*", so "https://app.example" covers every page of that origin.
Result<UrlPattern> compile_context_pattern(std::string_view text);

}  // namespace tolmi::url
