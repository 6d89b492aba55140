// ECMAScript regular expressions (as the URL Pattern standard writes them, 'v' flag) in ICU's
// dialect. ICU is close to ECMAScript; the differences that change what matches are rewritten
// here, and ICU-only syntax is refused so a pattern means the same thing everywhere.
//
// Known remaining differences: ICU applies full case folding under ignoreCase where ECMAScript
// applies simple case folding (e.g. "ß" against "SS"); \b and \B use ICU's Unicode word
// characters; ICU refuses unbounded look-behind; ECMAScript's 'v'-flag rule that "(", ")",
// "{", "}", "/", "-" and "|" be escaped inside a class is not enforced; \q{...} is refused.

#include <string>

#include "url/url_pattern_internal.hpp"

namespace tolmi::url::pattern_detail {

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_syntax_character(char c) {
  switch (c) {
    case '^':
    case '$':
    case '\\':
    case '.':
    case '*':
    case '+':
    case '?':
    case '(':
    case ')':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
    case '/':
      return true;
    default:
      return false;
  }
}

// Punctuators that the 'v' flag lets a class escape.
bool is_class_set_reserved_punctuator(char c) {
  switch (c) {
    case '&':
    case '-':
    case '!':
    case '#':
    case '%':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '@':
    case '`':
    case '~':
      return true;
    default:
      return false;
  }
}

constexpr std::string_view kDigits = "0-9";
constexpr std::string_view kWord = "A-Za-z0-9_";
// ECMAScript's WhiteSpace and LineTerminator; ICU's \s lacks U+000B and U+FEFF.
constexpr std::string_view kSpace = "\\t\\n\\x{0B}\\f\\r\\p{Zs}\\x{2028}\\x{2029}\\x{FEFF}";
// ECMAScript's '.' without the 's' flag; ICU's also stops at U+000B, U+000C and U+0085.
constexpr std::string_view kDot = "[^\\n\\r\\x{2028}\\x{2029}]";

class Translator {
 public:
  explicit Translator(std::string_view source) : src_(source) {}

  Result<std::string> run() {
    while (pos_ < src_.size()) {
      if (!step()) return make_error("invalid regular expression: " + message_);
    }
    if (class_depth_ != 0) return make_error("invalid regular expression: unclosed '['");
    return std::move(out_);
  }

 private:
  bool fail(std::string message) {
    message_ = std::move(message);
    return false;
  }
  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
  }
  [[nodiscard]] bool has(std::size_t ahead) const { return pos_ + ahead < src_.size(); }

  bool step() {
    const char c = src_[pos_];
    if (c == '\\') return escape();
    if (class_depth_ > 0) return class_char(c);
    switch (c) {
      case '[':
        return open_class();
      case ']':
        return fail("lone ']'");
      case '}':
        return fail("lone '}'");
      case '{':
        return brace_quantifier();
      case '.':
        out_ += kDot;
        ++pos_;
        return true;
      case '$':
        out_ += "\\z";  // ICU's '$' also matches before a final line terminator
        ++pos_;
        return true;
      case '(':
        return open_group();
      case ')':
        out_ += ')';
        ++pos_;
        return true;
      case '*':
      case '+':
      case '?':
        out_ += c;
        ++pos_;
        return after_quantifier();
      default:
        out_ += c;
        ++pos_;
        return true;
    }
  }

  // Possessive quantifiers are ICU-only; ECMAScript sees "nothing to repeat".
  bool after_quantifier() {
    if (peek() == '?') {
      out_ += '?';
      ++pos_;
    }
    if (peek() == '+' || peek() == '*' || peek() == '?' || peek() == '{') {
      return fail("nothing to repeat");
    }
    return true;
  }
  bool brace_quantifier() {
    std::size_t p = pos_ + 1;
    const std::size_t min_start = p;
    while (p < src_.size() && is_digit(src_[p])) ++p;
    if (p == min_start) return fail("lone '{'");
    if (p < src_.size() && src_[p] == ',') {
      ++p;
      while (p < src_.size() && is_digit(src_[p])) ++p;
    }
    if (p >= src_.size() || src_[p] != '}') return fail("lone '{'");
    out_.append(src_.substr(pos_, p + 1 - pos_));
    pos_ = p + 1;
    return after_quantifier();
  }

  bool open_group() {
    if (peek(1) != '?') {
      out_ += '(';
      ++pos_;
      return true;
    }
    const char kind = peek(2);
    if (kind == ':' || kind == '=' || kind == '!') {
      out_.append(src_.substr(pos_, 3));
      pos_ += 3;
      return true;
    }
    if (kind == '<') {
      const char next = peek(3);
      if (next == '=' || next == '!') {
        out_.append(src_.substr(pos_, 4));
        pos_ += 4;
        return true;
      }
      // A named group; ICU takes ASCII letters and digits, ECMAScript more.
      std::size_t p = pos_ + 3;
      while (p < src_.size() && src_[p] != '>') ++p;
      if (p >= src_.size() || p == pos_ + 3) return fail("bad group name");
      out_.append(src_.substr(pos_, p + 1 - pos_));
      pos_ = p + 1;
      return true;
    }
    // Modifiers, "(?i:...)" or "(?-i:...)".
    std::size_t p = pos_ + 2;
    while (p < src_.size() &&
           (src_[p] == 'i' || src_[p] == 'm' || src_[p] == 's' || src_[p] == '-')) {
      ++p;
    }
    if (p > pos_ + 2 && p < src_.size() && src_[p] == ':') {
      out_.append(src_.substr(pos_, p + 1 - pos_));
      pos_ = p + 1;
      return true;
    }
    return fail("invalid group");
  }

  bool open_class() {
    // "[]" matches nothing and "[^]" anything; ICU has neither spelling.
    if (peek(1) == ']') {
      out_ += "[^\\x{0}-\\x{10FFFF}]";
      pos_ += 2;
      return true;
    }
    if (peek(1) == '^' && peek(2) == ']') {
      out_ += "[\\x{0}-\\x{10FFFF}]";
      pos_ += 3;
      return true;
    }
    ++class_depth_;
    out_ += '[';
    ++pos_;
    if (peek() == '^') {
      out_ += '^';
      ++pos_;
    }
    return true;
  }

  bool class_char(char c) {
    if (c == '[') return open_class();
    if (c == ']') {
      --class_depth_;
      out_ += ']';
      ++pos_;
      return true;
    }
    // ICU reads "$" and a few others specially inside a set; escape them to stay literal.
    if (c == '$' || c == '{' || c == '}') {
      out_ += '\\';
    }
    out_ += c;
    ++pos_;
    return true;
  }

  void class_escape(std::string_view members, bool negated) {
    if (class_depth_ > 0) {
      if (negated) {
        out_ += "[^";
        out_ += members;
        out_ += ']';
      } else {
        out_ += members;
      }
      return;
    }
    out_ += negated ? "[^" : "[";
    out_ += members;
    out_ += ']';
  }

  bool escape() {
    if (!has(1)) return fail("'\\' at end of pattern");
    const char e = src_[pos_ + 1];
    const bool in_class = class_depth_ > 0;
    pos_ += 2;
    switch (e) {
      case 'd':
        class_escape(kDigits, false);
        return true;
      case 'D':
        class_escape(kDigits, true);
        return true;
      case 'w':
        class_escape(kWord, false);
        return true;
      case 'W':
        class_escape(kWord, true);
        return true;
      case 's':
        class_escape(kSpace, false);
        return true;
      case 'S':
        class_escape(kSpace, true);
        return true;
      case 'b':
        out_ += in_class ? "\\x{08}" : "\\b";
        return true;
      case 'B':
        if (in_class) return fail("\\B in a class");
        out_ += "\\B";
        return true;
      case 'f':
      case 'n':
      case 'r':
      case 't':
        out_ += '\\';
        out_ += e;
        return true;
      case 'v':
        out_ += "\\x{0B}";  // ICU's \v is any vertical space
        return true;
      case '0':
        if (is_digit(peek())) return fail("octal escape");
        out_ += "\\x{0}";
        return true;
      case 'c':
        if (!is_alpha(peek())) return fail("bad control escape");
        out_ += "\\c";
        out_ += peek();
        ++pos_;
        return true;
      case 'x':
        if (!is_hex(peek()) || !is_hex(peek(1))) return fail("bad \\x escape");
        out_ += "\\x{";
        out_.append(src_.substr(pos_, 2));
        out_ += '}';
        pos_ += 2;
        return true;
      case 'u':
        return unicode_escape();
      case 'p':
      case 'P': {
        if (peek() != '{') return fail("bad property escape");
        const std::size_t close = src_.find('}', pos_);
        if (close == std::string_view::npos) return fail("bad property escape");
        out_ += '\\';
        out_ += e;
        out_.append(src_.substr(pos_, close + 1 - pos_));
        pos_ = close + 1;
        return true;
      }
      case 'k': {
        if (in_class || peek() != '<') return fail("bad \\k escape");
        const std::size_t close = src_.find('>', pos_);
        if (close == std::string_view::npos) return fail("bad \\k escape");
        out_ += "\\k";
        out_.append(src_.substr(pos_, close + 1 - pos_));
        pos_ = close + 1;
        return true;
      }
      default:
        break;
    }
    if (e >= '1' && e <= '9') {
      if (in_class) return fail("back reference in a class");
      out_ += '\\';
      out_ += e;
      while (is_digit(peek())) {
        out_ += peek();
        ++pos_;
      }
      return true;
    }
    if (is_syntax_character(e) || (in_class && is_class_set_reserved_punctuator(e))) {
      out_ += '\\';
      out_ += e;
      return true;
    }
    return fail(std::string("invalid escape '\\") + e + "'");
  }

  // \uXXXX, a pair of them forming a surrogate pair, or \u{X...}.
  bool unicode_escape() {
    if (peek() == '{') {
      std::size_t p = pos_ + 1;
      std::uint32_t value = 0;
      while (p < src_.size() && is_hex(src_[p])) {
        value = value * 16 + hex_value(src_[p]);
        if (value > 0x10FFFF) return fail("code point out of range");
        ++p;
      }
      if (p == pos_ + 1 || p >= src_.size() || src_[p] != '}') return fail("bad \\u escape");
      emit_code_point(value);
      pos_ = p + 1;
      return true;
    }
    std::uint32_t value = 0;
    if (!read_hex4(pos_, value)) return fail("bad \\u escape");
    pos_ += 4;
    // A surrogate pair written as two escapes is one code point under the 'u'/'v' flags.
    if (value >= 0xD800 && value <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      std::uint32_t low = 0;
      if (read_hex4(pos_ + 2, low) && low >= 0xDC00 && low <= 0xDFFF) {
        value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
        pos_ += 6;
      }
    }
    emit_code_point(value);
    return true;
  }

  bool read_hex4(std::size_t at, std::uint32_t& value) const {
    if (at + 4 > src_.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      if (!is_hex(src_[i])) return false;
      value = value * 16 + hex_value(src_[i]);
    }
    return true;
  }

  static std::uint32_t hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    return static_cast<std::uint32_t>(c - 'A' + 10);
  }

  void emit_code_point(std::uint32_t value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    do {
      digits.insert(digits.begin(), kHex[value % 16]);
      value /= 16;
    } while (value != 0);
    out_ += "\\x{" + digits + "}";
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  int class_depth_ = 0;
  std::string out_;
  std::string message_;
};

}  // namespace

Result<std::string> ecmascript_to_icu(std::string_view source) { return Translator(source).run(); }

}  // namespace tolmi::url::pattern_detail
