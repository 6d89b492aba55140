#pragma once

// Internals of the URL Pattern matcher, shared by its source files and its unit tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "url/url_pattern.hpp"

namespace tolmi::url::pattern_detail {

// ---- text ----

// The input as a Unicode scalar value string: every ill-formed UTF-8 sequence becomes U+FFFD,
// as a USVString conversion does.
std::string to_scalar_values(std::string_view input);

// Decodes the code point at pos of well-formed UTF-8 and advances pos past it.
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;
void append_utf8(std::string& out, char32_t c);

// IdentifierStart / IdentifierPart of ECMAScript, which name a group.
bool is_valid_name_code_point(char32_t c, bool first) noexcept;

// ---- tokens ----

enum class TokenType : std::uint8_t {
  open,
  close,
  regexp,
  name,
  char_,
  escaped_char,
  other_modifier,
  asterisk,
  end,
  invalid_char,
};

enum class TokenizePolicy : std::uint8_t { strict, lenient };

struct Token {
  TokenType type = TokenType::invalid_char;
  std::size_t index = 0;  // byte offset in the input of the token's first code point
  std::string value;
};

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

// ---- parts ----

enum class PartType : std::uint8_t { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier : std::uint8_t { none, optional, zero_or_more, one_or_more };

struct Part {
  PartType type = PartType::fixed_text;
  std::string value;
  Modifier modifier = Modifier::none;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct Options {
  std::string delimiter;  // one ASCII code point or empty
  std::string prefix;     // one ASCII code point or empty
  bool ignore_case = false;
};

Options default_options();
Options hostname_options();
Options pathname_options();

using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const EncodingCallback& encode);

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);
std::string segment_wildcard_regexp(const Options& options);

struct RegexAndNames {
  std::string regex;  // ECMAScript syntax, as the standard generates it
  std::vector<std::string> names;
};
RegexAndNames generate_regular_expression(const std::vector<Part>& parts, const Options& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options);

// Rewrites an ECMAScript regular expression ('v' flag) into ICU syntax, refusing constructs
// that ECMAScript rejects but ICU would accept.
Result<std::string> ecmascript_to_icu(std::string_view source);

// ---- canonicalisation ----

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol = std::nullopt);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

enum class InitType : std::uint8_t { pattern, url };

// Process a URLPatternInit: fills components from the base URL and, for the "url" type,
// canonicalises every component. The defaults are the components' starting values.
struct InitDefaults {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
};
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const InitDefaults& defaults);

bool hostname_pattern_is_ipv6(std::string_view input) noexcept;

// ---- matching ----

// One compiled component: its pattern string, and a matcher that is either a direct
// comparison (fixed text around at most one full wildcard) or an ICU regular expression.
class Component {
 public:
  static Result<Component> compile(std::string_view input, const EncodingCallback& encode,
                                   const Options& options);

  [[nodiscard]] const std::string& pattern_string() const noexcept { return pattern_string_; }
  [[nodiscard]] bool has_regexp_groups() const noexcept { return has_regexp_groups_; }
  [[nodiscard]] bool uses_direct_match() const noexcept { return direct_; }

  // True when the component matches the whole of input.
  [[nodiscard]] bool test(std::string_view input) const;
  // Group values for a match, or nullopt when input does not match.
  [[nodiscard]] std::optional<std::vector<std::optional<std::string>>> exec(
      std::string_view input) const;
  [[nodiscard]] const std::vector<std::string>& names() const noexcept { return names_; }

  // The fixed text when the pattern is that text followed by "*" (case-sensitive).
  [[nodiscard]] std::optional<std::string_view> prefix_then_anything() const noexcept;

  // True when the pattern accepts every canonical component text.
  [[nodiscard]] bool matches_everything() const noexcept {
    return direct_ && has_wildcard_ && literal_before_.empty() && literal_after_.empty();
  }

 private:
  struct Regex;

  std::string pattern_string_;
  std::vector<std::string> names_;
  // Per group: a bare optional group, "(x)?", whose empty capture means it took no part.
  std::vector<bool> empty_is_unmatched_;
  bool has_regexp_groups_ = false;
  bool ignore_case_ = false;

  // Direct matcher: literal_before_ [wildcard] literal_after_.
  bool direct_ = false;
  bool has_wildcard_ = false;
  std::string literal_before_;
  std::string literal_after_;

  std::shared_ptr<const Regex> regex_;
};

}  // namespace tolmi::url::pattern_detail
