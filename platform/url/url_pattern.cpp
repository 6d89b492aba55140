// Compiled components, URL pattern creation and matching.

#include "url/url_pattern.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "url/url_pattern_internal.hpp"

namespace tolmi::url {

namespace pattern_detail {

namespace {

// Bounds one regular expression match, in ICU's steps (each roughly a millisecond). URL
// components are short and a sane pattern takes microseconds; a pattern that backtracks
// exponentially (e.g. "**********" as a protocol, "(.*)*" repeated) runs out and counts as no
// match, so it fails closed instead of stalling the caller.
constexpr std::int32_t kMatchTimeLimit = 20;

// Used to decide whether a case-insensitive direct comparison may stand in for the regular
// expression: ascii_lower folds only A–Z, so input holding any byte above 0x7F must go to the ICU
// pattern, which folds case beyond ASCII.
bool is_ascii(std::string_view text) noexcept {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

// Only A–Z change; every other byte passes through unchanged, including the lead and continuation
// bytes of multi-byte UTF-8 sequences.
char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares byte by byte, so texts of different byte lengths are unequal before any folding is
// tried; with ignore_case only ASCII letters fold, so "ABC" equals "abc" but "É" never equals "é".
bool equal_text(std::string_view a, std::string_view b, bool ignore_case) noexcept {
  if (a.size() != b.size()) return false;
  if (!ignore_case) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// ECMAScript's "." (so "*") stops at these.
bool has_line_terminator(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') return true;
    // Besides LF and CR, catches the UTF-8 forms of U+2028 and U+2029 (E2 80 A8 and E2 80 A9); the
    // i + 2 bound keeps both trailing bytes inside the text.
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Wraps the ICU pattern so the compiled expression can be held by pointer; compile builds it once
// with make_shared and hands it to regex_.
struct Component::Regex {
  std::unique_ptr<icu::RegexPattern> pattern;
};

// Canonicalises and splits input into parts, then derives from those parts the regular expression,
// the group names, the normalised pattern string and a cheaper literal form when one exists; the
// ICU pattern is compiled only when the literal form cannot answer every input.
Result<Component> Component::compile(std::string_view input, const EncodingCallback& encode,
                                     const Options& options) {
  const std::string text = to_scalar_values(input);
  Result<std::vector<Part>> parsed = parse_pattern_string(text, options, encode);
  if (!parsed) return parsed.error();
  const std::vector<Part>& parts = *parsed;

  Component c;
  RegexAndNames generated = generate_regular_expression(parts, options);
  c.names_ = std::move(generated.names);
  c.pattern_string_ = generate_pattern_string(parts, options);
  c.ignore_case_ = options.ignore_case;
  for (const Part& p : parts) {
    if (p.type == PartType::regexp) c.has_regexp_groups_ = true;
    if (p.type != PartType::fixed_text) {
      // One entry per non-fixed part, in part order, which exec matches to capture groups by
      // position; true only for an optional part with no prefix or suffix, whose empty capture
      // exec turns into "no value".
      c.empty_is_unmatched_.push_back(p.modifier == Modifier::optional && p.prefix.empty() &&
                                      p.suffix.empty());
    }
  }

  // Fixed text around at most one full wildcard, nothing optional or repeated: a comparison
  // does what the regular expression would, captures included.
  bool direct = true;
  // A pattern stays direct only with no modifiers, no regexp or segment wildcard parts, and at
  // most one full wildcard; a second full wildcard clears direct while has_wildcard_ is already
  // set.
  for (const Part& p : parts) {
    if (p.modifier != Modifier::none) direct = false;
    if (p.type == PartType::regexp || p.type == PartType::segment_wildcard) direct = false;
    if (p.type == PartType::full_wildcard) {
      if (c.has_wildcard_) direct = false;
      c.has_wildcard_ = true;
    }
  }
  if (direct) {
    bool after = false;
    for (const Part& p : parts) {
      // The target is chosen before the type check: fixed text goes before or after the wildcard,
      // while a wildcard's prefix always joins literal_before_ and its suffix literal_after_.
      // Parts fixed "/api" then a full wildcard with prefix "/" give before "/api/" and after "".
      // With no wildcard all text lands in literal_before_.
      std::string& target = after ? c.literal_after_ : c.literal_before_;
      if (p.type == PartType::fixed_text) {
        target += p.value;
        continue;
      }
      c.literal_before_ += p.prefix;
      c.literal_after_ += p.suffix;
      after = true;
    }
    c.direct_ = true;
  } else {
    // A non-direct component must not keep has_wildcard_, since prefix_then_anything and the
    // direct paths of test and exec read it.
    c.has_wildcard_ = false;
  }

  const bool literals = !c.literal_before_.empty() || !c.literal_after_.empty();
  // A direct component still needs the regex when it folds case and has literal text, because
  // non-ASCII input cannot be compared with ascii_lower; a case-insensitive "*" alone has no
  // literals and skips ICU entirely.
  const bool need_regex = !c.direct_ || (c.ignore_case_ && literals);
  if (need_regex) {
    // The generated expression uses ECMAScript syntax and is rewritten for ICU first; a rewrite
    // failure is returned as it is.
    Result<std::string> icu_source = ecmascript_to_icu(generated.regex);
    if (!icu_source) return icu_source.error();
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error{};
    const std::uint32_t flags =
        c.ignore_case_ ? static_cast<std::uint32_t>(UREGEX_CASE_INSENSITIVE) : 0u;
    auto regex = std::make_shared<Regex>();
    regex->pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(*icu_source),
                                                    flags, parse_error, status));
    // Either a failing status or a null pattern counts as failure; the message quotes the
    // scalar-value text, not the raw input.
    if (U_FAILURE(status) || !regex->pattern) {
      return make_error("invalid regular expression in pattern '" + text +
                        "': " + u_errorName(status));
    }
    c.regex_ = std::move(regex);
  }
  return c;
}

namespace {

using Groups = std::vector<std::optional<std::string>>;

}  // namespace

namespace {

// Runs the compiled expression; groups is filled only when given.
bool run_regex(const icu::RegexPattern& pattern, std::string_view input, Groups* groups) {
  UErrorCode status = U_ZERO_ERROR;
  // An empty view may carry a null data pointer, so a literal "" gives ICU a valid address for the
  // zero-length text.
  const char* data = input.empty() ? "" : input.data();
  // The UTF-8 UText reads input in place, so the offsets start64 and end64 return are byte offsets
  // into input and can be passed straight to substr.
  UText* text = utext_openUTF8(nullptr, data, static_cast<std::int64_t>(input.size()), &status);
  if (U_FAILURE(status)) return false;
  bool matched = false;
  {
    // RegexMatcher holds match state, so each call has its own; RegexPattern is shareable.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (U_SUCCESS(status) && matcher) {
      matcher->reset(text);
      // On timeout matches() sets a failing status, so the match below evaluates to false rather
      // than stalling.
      matcher->setTimeLimit(kMatchTimeLimit, status);
      // matches() requires the whole input to match, not just a substring, so the generated
      // expression needs no anchors here.
      matched = U_SUCCESS(status) && matcher->matches(status) && U_SUCCESS(status);
      if (matched && groups != nullptr) {
        const std::int32_t count = matcher->groupCount();
        groups->reserve(static_cast<std::size_t>(count));
        // Group 0 is the whole match and is skipped; groups start at 1 so their order lines up
        // with the component's names.
        for (std::int32_t i = 1; i <= count; ++i) {
          const std::int64_t start = matcher->start64(i, status);
          const std::int64_t end = matcher->end64(i, status);
          // A group that took no part in the match reports a negative start; it becomes nullopt,
          // and status is reset so the remaining groups are still read.
          if (U_FAILURE(status) || start < 0 || end < start) {
            groups->emplace_back(std::nullopt);
            status = U_ZERO_ERROR;
            continue;
          }
          groups->emplace_back(std::string(input.substr(static_cast<std::size_t>(start),
                                                        static_cast<std::size_t>(end - start))));
        }
      }
    }
  }
  // The matcher referring to text was destroyed at the end of the inner block, so the UText is
  // closed only after nothing uses it.
  utext_close(text);
  return matched;
}

}  // namespace

// The literal path is taken when the component is direct and folding needs no ICU: case-sensitive,
// no regex built (no literals), or ASCII-only input. With before "/api/", after "" and a wildcard,
// "/api/x" passes: fixed is 5, both literals match, and the middle "x" has no line terminator.
bool Component::test(std::string_view input) const {
  if (direct_ && (!ignore_case_ || !regex_ || is_ascii(input))) {
    // Without a wildcard every fixed part sits in literal_before_, so the whole input must equal
    // it.
    if (!has_wildcard_) return equal_text(input, literal_before_, ignore_case_);
    const std::size_t fixed = literal_before_.size() + literal_after_.size();
    // Input shorter than both literals together cannot match, and this check keeps the before and
    // after comparisons from overlapping the same bytes.
    if (input.size() < fixed) return false;
    if (!equal_text(input.substr(0, literal_before_.size()), literal_before_, ignore_case_) ||
        !equal_text(input.substr(input.size() - literal_after_.size()), literal_after_,
                    ignore_case_)) {
      return false;
    }
    // The bytes the wildcard would cover must not hold a line terminator, as the "." in the
    // generated expression would refuse them.
    return !has_line_terminator(input.substr(literal_before_.size(), input.size() - fixed));
  }
  if (!regex_) return false;
  return run_regex(*regex_->pattern, input, nullptr);
}

std::optional<std::vector<std::optional<std::string>>> Component::exec(
    std::string_view input) const {
  // Mirrors test's choice of path; a direct match yields only the wildcard's middle slice as a
  // group, e.g. "x/y" for "/api/x/y", and no groups at all without a wildcard.
  if (direct_ && (!ignore_case_ || !regex_ || is_ascii(input))) {
    if (!test(input)) return std::nullopt;
    Groups groups;
    if (has_wildcard_) {
      const std::size_t fixed = literal_before_.size() + literal_after_.size();
      groups.emplace_back(std::string(input.substr(literal_before_.size(), input.size() - fixed)));
    }
    return groups;
  }
  if (!regex_) return std::nullopt;
  Groups groups;
  if (!run_regex(*regex_->pattern, input, &groups)) return std::nullopt;
  // ECMAScript refuses an iteration of "(x)?" that matches nothing and leaves the group
  // undefined; ICU takes the empty iteration and captures "". Both reach the same positions.
  for (std::size_t i = 0; i < groups.size() && i < empty_is_unmatched_.size(); ++i) {
    if (empty_is_unmatched_[i] && groups[i] && groups[i]->empty()) groups[i].reset();
  }
  return groups;
}

// Gives the prefix only for a case-sensitive direct pattern that ends in its wildcard, so a caller
// can compare path segments against it instead of serialising the path; the view points into this
// component and lives as long as it does.
std::optional<std::string_view> Component::prefix_then_anything() const noexcept {
  if (!direct_ || !has_wildcard_ || !literal_after_.empty() || ignore_case_) return std::nullopt;
  return std::string_view(literal_before_);
}

}  // namespace pattern_detail

using pattern_detail::Component;
using pattern_detail::PatternComponents;

// One compiled Component per URL component, reached through the shared pointer UrlPattern holds;
// has_regexp_groups is the OR of the eight components' flags, set once in create.
struct pattern_detail::PatternComponents {
  Component protocol;
  Component username;
  Component password;
  Component hostname;
  Component port;
  Component pathname;
  Component search;
  Component hash;
  bool has_regexp_groups = false;
};

UrlPattern::UrlPattern(std::shared_ptr<const PatternComponents> components)
    : components_(std::move(components)) {}

namespace {

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp",   "file", "http",
                                                             "https", "ws",   "wss"};

// The protocol pattern counts as special when it accepts any of these schemes, so "*" does; this
// decides which pathname canonicaliser and options create uses.
bool matches_special_scheme(const Component& protocol) {
  for (const std::string_view scheme : kSpecialSchemes) {
    if (protocol.test(scheme)) return true;
  }
  return false;
}

Error component_error(std::string_view component, const Error& cause) {
  return make_error("URL pattern " + std::string(component) + ": " + cause.message);
}

// The serialised path of url starts with prefix; walks the segments instead of joining them.
bool path_starts_with(const Url& url, std::string_view prefix) {
  // An opaque path is a single text, so the prefix is compared directly; substr clamps when the
  // text is shorter than the prefix.
  if (url.opaque_path)
    return std::string_view(url.opaque_path_text).substr(0, prefix.size()) == prefix;
  std::size_t matched = 0;
  for (const std::string& segment : url.path_segments) {
    if (matched == prefix.size()) return true;
    // Indexing is in range because the check above returned once matched reached the prefix
    // length.
    if (prefix[matched] != '/') return false;
    ++matched;
    const std::size_t take = std::min(segment.size(), prefix.size() - matched);
    if (std::string_view(segment).substr(0, take) != prefix.substr(matched, take)) return false;
    matched += take;
  }
  return matched == prefix.size();
}

struct MatchInput {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// Eight bytes hold the at most five digits of a 16-bit port; an absent port becomes "", matching
// how a URL without a port is tested.
std::string port_string(const std::optional<std::uint16_t>& port) {
  if (!port) return std::string();
  char buffer[8];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, *port);
  return std::string(buffer, r.ptr);
}

// An absent host, query or fragment becomes "", so a pattern of "" or "*" matches it.
MatchInput input_from_url(const Url& url) {
  return MatchInput{url.scheme,
                    url.username,
                    url.password,
                    url.host.value_or(std::string()),
                    port_string(url.port),
                    url.pathname(),
                    url.query.value_or(std::string()),
                    url.fragment.value_or(std::string())};
}

// Runs the component's exec and, on a match, keeps the input text and pairs each group with its
// name by position, stopping at whichever list is shorter.
bool fill(UrlPatternComponentResult& out, const Component& component, std::string input) {
  std::optional<std::vector<std::optional<std::string>>> groups = component.exec(input);
  if (!groups) return false;
  out.input = std::move(input);
  const std::vector<std::string>& names = component.names();
  for (std::size_t i = 0; i < groups->size() && i < names.size(); ++i) {
    out.groups.emplace_back(names[i], std::move((*groups)[i]));
  }
  return true;
}

}  // namespace

// A constructor string that names no protocol needs a base to resolve against; the base is carried
// into the dictionary's base_url and the dictionary overload does the rest.
Result<UrlPattern> UrlPattern::create(std::string_view input, std::optional<std::string_view> base,
                                      UrlPatternOptions options) {
  Result<UrlPatternInit> init = parse_constructor_string(input);
  if (!init) return init.error();
  if (!base && !init->protocol) {
    return make_error("URL pattern '" + std::string(input) +
                      "' is relative and no base URL was given");
  }
  if (base) init->base_url = std::string(*base);
  return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init,
                                      std::optional<std::string_view> base,
                                      UrlPatternOptions options) {
  if (base) return make_error("a base URL goes in the dictionary's baseURL, not beside it");
  return create(init, options);
}

// Canonicalises the dictionary, turns every absent component into "*", and compiles the eight
// components in URL order, stopping at the first that fails with an error naming it.
Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  using namespace pattern_detail;
  Result<UrlPatternInit> processed_result = process_init(init, InitType::pattern, {});
  if (!processed_result) return processed_result.error();
  UrlPatternInit& processed = *processed_result;
  for (std::optional<std::string>* field :
       {&processed.protocol, &processed.username, &processed.password, &processed.hostname,
        &processed.port, &processed.pathname, &processed.search, &processed.hash}) {
    if (!*field) *field = std::string("*");
  }
  // Only a plain scheme name such as "https" is looked up here, so a port pattern of "443" with it
  // becomes "" and matches URLs whose record omits the default port; a protocol pattern like
  // "http{s}?" is not a special scheme and keeps its port text.
  if (is_special_scheme(*processed.protocol)) {
    const std::optional<std::uint16_t> port = default_port(*processed.protocol);
    if (port && *processed.port == port_string(port)) processed.port = std::string();
  }

  auto components = std::make_shared<PatternComponents>();
  const auto compile = [](Component& out, std::string_view name, const std::string& text,
                          const EncodingCallback& encode, const Options& opts) -> Status {
    Result<Component> c = Component::compile(text, encode, opts);
    if (!c) return component_error(name, c.error());
    out = std::move(*c);
    return {};
  };
  const EncodingCallback port_callback = [](std::string_view v) { return canonicalize_port(v); };
  if (Status s = compile(components->protocol, "protocol", *processed.protocol,
                         canonicalize_protocol, default_options());
      !s) {
    return s.error();
  }
  if (Status s = compile(components->username, "username", *processed.username,
                         canonicalize_username, default_options());
      !s) {
    return s.error();
  }
  if (Status s = compile(components->password, "password", *processed.password,
                         canonicalize_password, default_options());
      !s) {
    return s.error();
  }
  // A hostname pattern that looks like an IPv6 literal is canonicalised with the IPv6 callback;
  // others use the domain callback.
  const EncodingCallback hostname_callback = hostname_pattern_is_ipv6(*processed.hostname)
                                                 ? EncodingCallback(canonicalize_ipv6_hostname)
                                                 : EncodingCallback(canonicalize_hostname);
  if (Status s = compile(components->hostname, "hostname", *processed.hostname, hostname_callback,
                         hostname_options());
      !s) {
    return s.error();
  }
  if (Status s =
          compile(components->port, "port", *processed.port, port_callback, default_options());
      !s) {
    return s.error();
  }
  // The caller's ignore_case reaches only pathname, search and hash; the other five components
  // compile with default_options() as they are.
  Options compile_options = default_options();
  compile_options.ignore_case = options.ignore_case;
  if (matches_special_scheme(components->protocol)) {
    Options path_options = pathname_options();
    path_options.ignore_case = options.ignore_case;
    if (Status s = compile(components->pathname, "pathname", *processed.pathname,
                           canonicalize_pathname, path_options);
        !s) {
      return s.error();
    }
  } else if (Status s = compile(components->pathname, "pathname", *processed.pathname,
                                canonicalize_opaque_pathname, compile_options);
             !s) {
    return s.error();
  }
  if (Status s = compile(components->search, "search", *processed.search, canonicalize_search,
                         compile_options);
      !s) {
    return s.error();
  }
  if (Status s =
          compile(components->hash, "hash", *processed.hash, canonicalize_hash, compile_options);
      !s) {
    return s.error();
  }
  // Aggregated once so has_regexp_groups() can answer without visiting every component.
  for (const Component* c :
       {&components->protocol, &components->username, &components->password, &components->hostname,
        &components->port, &components->pathname, &components->search, &components->hash}) {
    if (c->has_regexp_groups()) components->has_regexp_groups = true;
  }
  return UrlPattern(std::move(components));
}

const std::string& UrlPattern::protocol() const noexcept {
  return components_->protocol.pattern_string();
}
const std::string& UrlPattern::username() const noexcept {
  return components_->username.pattern_string();
}
const std::string& UrlPattern::password() const noexcept {
  return components_->password.pattern_string();
}
const std::string& UrlPattern::hostname() const noexcept {
  return components_->hostname.pattern_string();
}
const std::string& UrlPattern::port() const noexcept { return components_->port.pattern_string(); }
const std::string& UrlPattern::pathname() const noexcept {
  return components_->pathname.pattern_string();
}
const std::string& UrlPattern::search() const noexcept {
  return components_->search.pattern_string();
}
const std::string& UrlPattern::hash() const noexcept { return components_->hash.pattern_string(); }
bool UrlPattern::has_regexp_groups() const noexcept { return components_->has_regexp_groups; }

// Tests the components straight from the record without building a MatchInput, checking protocol,
// host, port and path before the rest and stopping at the first mismatch.
bool UrlPattern::test(const Url& url) const {
  const PatternComponents& c = *components_;
  // Components given as a URL record are canonical, so they never hold a line terminator and
  // "*" needs no look at them.
  const auto check = [](const Component& component, std::string_view text) {
    return component.matches_everything() || component.test(text);
  };
  if (!check(c.protocol, url.scheme)) return false;
  // An absent host is tested as the empty text.
  if (!check(c.hostname, url.host ? std::string_view(*url.host) : std::string_view())) {
    return false;
  }
  if (!c.port.matches_everything()) {
    // Formats the port on the stack rather than through port_string to avoid allocating; an absent
    // port leaves length 0, the empty text.
    char buffer[8];
    std::size_t length = 0;
    if (url.port) {
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, *url.port);
      length = static_cast<std::size_t>(r.ptr - buffer);
    }
    if (!c.port.test(std::string_view(buffer, length))) return false;
  }
  if (!c.pathname.matches_everything()) {
    // A pathname of a literal prefix followed by "*" is checked segment by segment, so
    // url.pathname() is serialised only for other patterns.
    if (const std::optional<std::string_view> prefix = c.pathname.prefix_then_anything()) {
      if (!path_starts_with(url, *prefix)) return false;
    } else if (!c.pathname.test(url.pathname())) {
      return false;
    }
  }
  if (!check(c.username, url.username) || !check(c.password, url.password)) return false;
  if (!check(c.search, url.query ? std::string_view(*url.query) : std::string_view())) {
    return false;
  }
  return check(c.hash, url.fragment ? std::string_view(*url.fragment) : std::string_view());
}

namespace {

// The base is parsed first and the input against it; a base or input that does not parse gives no
// URL, which callers treat as no match rather than an error.
std::optional<Url> parse_input(std::string_view input, std::optional<std::string_view> base) {
  std::optional<Url> base_url;
  if (base) {
    Result<Url> parsed_base = parse(pattern_detail::to_scalar_values(*base));
    if (!parsed_base) return std::nullopt;
    base_url = std::move(*parsed_base);
  }
  Result<Url> parsed =
      parse(pattern_detail::to_scalar_values(input), base_url ? &*base_url : nullptr);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Passes "" for every default so process_init can supply an empty text for each component the
// dictionary leaves out, then moves all eight texts into a MatchInput.
std::optional<MatchInput> input_from_init(const UrlPatternInit& init) {
  pattern_detail::InitDefaults empty;
  for (std::optional<std::string>* field :
       {&empty.protocol, &empty.username, &empty.password, &empty.hostname, &empty.port,
        &empty.pathname, &empty.search, &empty.hash}) {
    *field = std::string();
  }
  Result<UrlPatternInit> applied =
      pattern_detail::process_init(init, pattern_detail::InitType::url, empty);
  if (!applied) return std::nullopt;  // an input that does not canonicalise matches nothing
  UrlPatternInit& a = *applied;
  return MatchInput{std::move(*a.protocol), std::move(*a.username), std::move(*a.password),
                    std::move(*a.hostname), std::move(*a.port),     std::move(*a.pathname),
                    std::move(*a.search),   std::move(*a.hash)};
}

}  // namespace

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base) const {
  const std::optional<Url> url = parse_input(input, base);
  return url && test(*url);
}

// Runs the full exec and discards the groups, so a dictionary is checked exactly as exec would
// check it.
bool UrlPattern::test(const UrlPatternInit& input) const { return exec(input).has_value(); }

Result<bool> UrlPattern::test(const UrlPatternInit& input,
                              std::optional<std::string_view> base) const {
  if (base) return make_error("a base URL goes in the dictionary's baseURL, not beside it");
  return test(input);
}

namespace {
// Declared here because the exec overloads below call it before its definition.
std::optional<UrlPatternResult> match(const PatternComponents& c, MatchInput in);
}  // namespace

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
  return match(*components_, input_from_url(url));
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base) const {
  const std::optional<Url> url = parse_input(input, base);
  if (!url) return std::nullopt;
  return exec(*url);
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
  std::optional<MatchInput> in = input_from_init(input);
  if (!in) return std::nullopt;
  return match(*components_, std::move(*in));
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    const UrlPatternInit& input, std::optional<std::string_view> base) const {
  if (base) return make_error("a base URL goes in the dictionary's baseURL, not beside it");
  return exec(input);
}

namespace {
// Fills the result in URL component order; the first component that fails to match abandons the
// partly built result.
std::optional<UrlPatternResult> match(const PatternComponents& c, MatchInput in) {
  UrlPatternResult r;
  if (!fill(r.protocol, c.protocol, std::move(in.protocol)) ||
      !fill(r.username, c.username, std::move(in.username)) ||
      !fill(r.password, c.password, std::move(in.password)) ||
      !fill(r.hostname, c.hostname, std::move(in.hostname)) ||
      !fill(r.port, c.port, std::move(in.port)) ||
      !fill(r.pathname, c.pathname, std::move(in.pathname)) ||
      !fill(r.search, c.search, std::move(in.search)) ||
      !fill(r.hash, c.hash, std::move(in.hash))) {
    return std::nullopt;
  }
  return r;
}
}  // namespace

Result<UrlPattern> compile_context_pattern(std::string_view text) {
  Result<UrlPatternInit> init = parse_constructor_string(text);
  if (!init) return init.error();
  if (!init->protocol) {
    return make_error("context pattern '" + std::string(text) + "' has no protocol");
  }
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  return UrlPattern::create(*init, UrlPatternOptions{});
}

}  // namespace tolmi::url
