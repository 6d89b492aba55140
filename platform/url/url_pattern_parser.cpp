// Pattern strings to part lists, and part lists to regular expressions and pattern strings.

#include <string>

#include "url/url_pattern_internal.hpp"

namespace tolmi::url::pattern_detail {

// Turns a pattern string into a list of Parts and turns such lists back into an anchored regular
// expression or a pattern string. parse_pattern_string tokenizes strictly, and PatternParser
// groups the tokens: literal characters collect in a pending buffer that becomes one fixed-text
// part when a group or the end arrives, and each name, regexp or wildcard becomes a matching part
// with its prefix, suffix and modifier. Fixed text, prefixes and suffixes pass through the
// caller's encoding callback, and unnamed groups get numeric names counted from zero. Both
// generators read the parts in order with the same Options, whose delimiter defines the segment
// wildcard and whose prefix is the one character that may lead a group without braces.
Options default_options() { return Options{"", "", false}; }
// Hostname segments stop at ".", so a named group matches a single label.
Options hostname_options() { return Options{".", "", false}; }
// Pathname segments stop at "/", and a "/" directly before a group becomes its prefix, so "/:id?"
// makes the slash optional as well.
Options pathname_options() { return Options{"/", "/", false}; }

// Each regexp syntax character, plus "/", is preceded by a backslash, so "a.b" gives "a\.b". Bytes
// of multi-byte UTF-8 never equal these ASCII characters and pass unchanged.
std::string escape_regexp_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (const char c : input) {
    switch (c) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    result.push_back(c);
  }
  return result;
}

// Each pattern syntax character is backslashed, so ":id" gives "\:id" and "*.js" gives "\*.js";
// "/" and "." are not escaped.
std::string escape_pattern_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (const char c : input) {
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    result.push_back(c);
  }
  return result;
}

// Lazily matches one or more characters other than the delimiter: with "/" this is "[^\/]+?". With
// an empty delimiter it is "[^]+?", which in ECMAScript matches any character.
std::string segment_wildcard_regexp(const Options& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

namespace {

constexpr std::string_view kFullWildcardRegexp = ".*";

class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const Options& options, const EncodingCallback& encode)
      : tokens_(std::move(tokens)),
        options_(options),
        encode_(encode),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  // Each step tries, in order, an optional char, then a name, then a regexp or "*", so "/:id"
  // takes "/" and "id" together. When no name or regexp follows, the consumed char is handled
  // below as literal text.
  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::char_);
      const Token* name_token = try_consume(TokenType::name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        std::string prefix = char_token != nullptr ? char_token->value : std::string();
        // A leading char other than the options' prefix joins the pending literal instead: in a
        // pathname "a:id" keeps "a" as fixed text, while "/:id" gets prefix "/".
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Pending text is flushed before the part is added, so parts stay in input order.
        if (Status s = flush_pending(); !s) return s.error();
        const Token* modifier_token = try_consume_modifier();
        if (Status s = add_part(prefix, name_token, regexp_or_wildcard, "", modifier_token); !s) {
          return s.error();
        }
        continue;
      }
      const Token* fixed_token = char_token;
      if (fixed_token == nullptr) fixed_token = try_consume(TokenType::escaped_char);
      if (fixed_token != nullptr) {
        pending_ += fixed_token->value;
        continue;
      }
      // Inside braces only char and escaped-char tokens are allowed as text on either side of the
      // name or regexp; anything else before the "}" is a syntax error.
      if (try_consume(TokenType::open) != nullptr) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (try_consume(TokenType::close) == nullptr) return syntax_error("expected '}'");
        const Token* modifier_token = try_consume_modifier();
        if (Status s = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier_token);
            !s) {
          return s.error();
        }
        continue;
      }
      // Having matched nothing else, only the end token may follow; a stray token gives
      // "unexpected token" after the pending text is flushed.
      if (Status s = flush_pending(); !s) return s.error();
      if (try_consume(TokenType::end) == nullptr) return syntax_error("unexpected token");
    }
    return std::move(parts_);
  }

 private:
  Error syntax_error(const char* what) const {
    // The offset is the byte index of the current token, or 0 when past the last token.
    const std::size_t at = index_ < tokens_.size() ? tokens_[index_].index : 0;
    return make_error(std::string("invalid pattern at offset ") + std::to_string(at) + ": " + what);
  }

  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::other_modifier)) return t;
    return try_consume(TokenType::asterisk);
  }
  // "*" counts as a wildcard only when there is no name; after a name it is left to be read as
  // that name's modifier, so ":a*" repeats ":a".
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::regexp);
    if (name_token == nullptr && t == nullptr) t = try_consume(TokenType::asterisk);
    return t;
  }
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* t = try_consume(TokenType::char_);
      if (t == nullptr) t = try_consume(TokenType::escaped_char);
      if (t == nullptr) break;
      result += t->value;
    }
    return result;
  }

  // On an encoding failure pending_ is not cleared, and the error reaches the caller.
  Status flush_pending() {
    if (pending_.empty()) return {};
    Result<std::string> encoded = encode_(pending_);
    if (!encoded) return encoded.error();
    pending_.clear();
    parts_.push_back(Part{PartType::fixed_text, std::move(*encoded), Modifier::none, "", "", ""});
    return {};
  }

  bool is_duplicate_name(std::string_view name) const {
    for (const Part& p : parts_) {
      if (p.name == name) return true;
    }
    return false;
  }

  Status add_part(const std::string& prefix, const Token* name_token,
                  const Token* regexp_or_wildcard, const std::string& suffix,
                  const Token* modifier_token) {
    // Only "?", "*" and "+" are recognised; another value leaves the modifier at none.
    Modifier modifier = Modifier::none;
    if (modifier_token != nullptr) {
      if (modifier_token->value == "?") modifier = Modifier::optional;
      if (modifier_token->value == "*") modifier = Modifier::zero_or_more;
      if (modifier_token->value == "+") modifier = Modifier::one_or_more;
    }
    if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::none) {
      // "{foo}": plain text, joined with the text around it.
      pending_ += prefix;
      return {};
    }
    if (Status s = flush_pending(); !s) return s;
    if (name_token == nullptr && regexp_or_wildcard == nullptr) {
      // "{foo}?": text with a modifier is a part of its own.
      if (prefix.empty()) return {};
      Result<std::string> encoded = encode_(prefix);
      if (!encoded) return encoded.error();
      parts_.push_back(Part{PartType::fixed_text, std::move(*encoded), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    // With no regexp or "*", a name alone matches one segment.
    if (regexp_or_wildcard == nullptr) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::asterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = regexp_or_wildcard->value;
    }
    // A regexp group equal to a wildcard's expression is that wildcard.
    PartType type = PartType::regexp;
    // So "(.*)" becomes a full wildcard and an explicit segment-wildcard expression becomes a
    // segment wildcard, and each is stored with an empty value.
    if (regexp_value == segment_wildcard_) {
      type = PartType::segment_wildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::full_wildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token != nullptr) {
      name = name_token->value;
    } else if (regexp_or_wildcard != nullptr) {
      // Unnamed groups take the next number counted from 0: "*" then "(\d+)" are named "0" and
      // "1".
      name = std::to_string(next_numeric_name_++);
    }
    if (is_duplicate_name(name)) return make_error("duplicate group name '" + name + "'");
    Result<std::string> encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return encoded_prefix.error();
    Result<std::string> encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return encoded_suffix.error();
    // Prefix and suffix are encoded only after the name check, so a duplicate name fails before
    // the callback sees them.
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                          std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
  }

  // options_ and encode_ are references, valid only while parse_pattern_string runs the parser.
  std::vector<Token> tokens_;
  const Options& options_;
  const EncodingCallback& encode_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};

std::string_view modifier_string(Modifier m) {
  switch (m) {
    case Modifier::zero_or_more:
      return "*";
    case Modifier::optional:
      return "?";
    case Modifier::one_or_more:
      return "+";
    case Modifier::none:
      break;
  }
  return "";
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Tells whether the first code point could continue a name, so text right after ":name" would be
// read as part of it.
bool first_is_name_code_point(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  return is_valid_name_code_point(next_code_point(text, pos), false);
}

}  // namespace

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const Options& options,
                                               const EncodingCallback& encode) {
  Result<std::vector<Token>> tokens = tokenize(input, TokenizePolicy::strict);
  if (!tokens) return tokens.error();
  return PatternParser(std::move(*tokens), options, encode).run();
}

// Pathname "/:id" is one segment part with prefix "/" and gives "^(?:\/([^\/]+?))$" with names
// ["id"].
RegexAndNames generate_regular_expression(const std::vector<Part>& parts, const Options& options) {
  RegexAndNames out;
  std::string& result = out.regex;
  result = "^";
  for (const Part& part : parts) {
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:";
        result += escape_regexp_string(part.value);
        result += ")";
        result += modifier_string(part.modifier);
      }
      continue;
    }
    // Each non-fixed part adds exactly one capturing group and one name in the same order; fixed
    // text uses only non-capturing groups.
    out.names.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::segment_wildcard) {
      regexp_value = segment_wildcard_regexp(options);
    } else if (part.type == PartType::full_wildcard) {
      regexp_value = kFullWildcardRegexp;
    }
    if (part.prefix.empty() && part.suffix.empty()) {
      // With a repeating modifier, the repetition sits inside the capture, so the group holds all
      // repetitions: an unnamed "*" segment gives "((?:[^\/]+?)*)".
      if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
        result += "(" + regexp_value + ")";
        result += modifier_string(part.modifier);
      } else {
        result += "((?:" + regexp_value + ")";
        result += modifier_string(part.modifier);
        result += ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
      result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")";
      result += modifier_string(part.modifier);
      continue;
    }
    // Repeats: the prefix and suffix separate the repetitions but do not open or close them.
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix +
              "(?:" + regexp_value + "))*)" + suffix + ")";
    // Pathname "/:id+" gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", which matches "/a/b" and
    // captures "a/b"; zero_or_more appends "?" to make the whole group optional.
    if (part.modifier == Modifier::zero_or_more) result += "?";
  }
  result += "$";
  return out;
}

// Writes each part in its shortest form and adds braces, backslashes or an explicit "(regexp)"
// only where the short form would read differently.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_string(part.modifier);
      continue;
    }
    // Numeric names belong to unnamed groups and are not written; other names are written as
    // ":name".
    const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
    // Only the options' prefix may lead a group without braces, so any suffix, or any other
    // prefix, needs "{...}".
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare ":a" followed by text starting with a name character, or by an unnamed group, is
    // braced. For example ":a" then fixed "b" gives "{:a}b", since ":ab" would read as one name.
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
        part.modifier == Modifier::none && next != nullptr && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::fixed_text) {
        needs_grouping = first_is_name_code_point(next->value);
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
      }
    }
    // When the previous text ends with the prefix character and this part has no prefix, braces
    // keep that character out of the group: fixed "/" then ":a" gives "/{:a}".
    if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
        previous->type == PartType::fixed_text && !previous->value.empty() &&
        !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::full_wildcard) {
      // "*" is written only where it cannot modify the part before it; otherwise "(.*)" is used. A
      // segment ":a" followed by an unnamed full wildcard gives ":a(.*)", since ":a*" would repeat
      // ":a".
      if (!custom_name &&
          (previous == nullptr || previous->type == PartType::fixed_text ||
           previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(";
        result += kFullWildcardRegexp;
        result += ")";
      }
    }
    // The backslash stops a suffix that begins with a name character from extending the name: ":a"
    // with suffix "b" gives "{:a\b}".
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        first_is_name_code_point(part.suffix)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

}  // namespace tolmi::url::pattern_detail
