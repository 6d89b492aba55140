// Text helpers and the tokenizer of URL pattern strings.

#include <unicode/uchar.h>

#include "url/url_pattern_internal.hpp"

namespace tolmi::url::pattern_detail {

namespace {

// Each ill-formed subpart of the input becomes this code point, written as the three bytes EF BF
// BD.
constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence at pos, or 0 when it is ill-formed (WHATWG UTF-8
// decoding, which replaces each maximal ill-formed subpart with one U+FFFD).
std::size_t sequence_length(std::string_view text, std::size_t pos, std::size_t& bad_length,
                            char32_t& code_point) noexcept {
  // The lambda reads bytes as unsigned so that comparisons against 0x80 and above work where char
  // is signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(pos);
  // On failure, bad_length is how many bytes made a valid prefix, so the caller replaces exactly
  // that run. For example, E2 82 followed by 'A' gives 2, and 'A' is then read on its own.
  bad_length = 1;
  if (first < 0x80) {
    code_point = first;
    return 1;
  }
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  char32_t cp = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    needed = 1;
    cp = first & 0x1Fu;
  } else if (first >= 0xE0 && first <= 0xEF) {
    // The narrowed second-byte ranges refuse overlong forms (E0, F0), surrogates U+D800 to U+DFFF
    // (ED), and values above U+10FFFF (F4).
    if (first == 0xE0) lower = 0xA0;
    if (first == 0xED) upper = 0x9F;
    needed = 2;
    cp = first & 0x0Fu;
  } else if (first >= 0xF0 && first <= 0xF4) {
    if (first == 0xF0) lower = 0x90;
    if (first == 0xF4) upper = 0x8F;
    needed = 3;
    cp = first & 0x07u;
  } else {
    // A lead byte of 80 to C1 or F5 to FF can't start a sequence, so it is replaced alone with
    // bad_length 1.
    return 0;
  }
  for (std::size_t i = 1; i <= needed; ++i) {
    // A sequence cut off by the end of the text is ill-formed, and its valid prefix counts as one
    // bad subpart.
    if (pos + i >= text.size()) return 0;
    const unsigned char b = byte(pos + i);
    if (b < lower || b > upper) return 0;
    // Only the byte right after the lead uses the narrowed range; later continuation bytes take
    // the full 80 to BF.
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
    bad_length = i + 1;
  }
  code_point = cp;
  return needed + 1;
}

}  // namespace

std::string to_scalar_values(std::string_view input) {
  std::string out;
  // This reserve is only a lower bound, since one bad byte grows to three bytes of U+FFFD.
  out.reserve(input.size());
  std::size_t pos = 0;
  while (pos < input.size()) {
    std::size_t bad = 0;
    char32_t cp = 0;
    const std::size_t len = sequence_length(input, pos, bad, cp);
    if (len == 0) {
      append_utf8(out, kReplacement);
      pos += bad;
    } else {
      // Well-formed sequences are copied byte for byte rather than re-encoded.
      out.append(input.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept {
  if (pos >= text.size()) {
    // Past the end, pos still moves forward by one, so a loop driven by pos ends.
    ++pos;
    return kReplacement;
  }
  std::size_t bad = 0;
  char32_t cp = 0;
  const std::size_t len = sequence_length(text, pos, bad, cp);
  if (len == 0) {
    pos += bad;
    return kReplacement;
  }
  pos += len;
  return cp;
}

// The encoding length comes from the value alone. For example, U+00E9 gives C3 A9: 0xC0 | (0xE9 >>
// 6) is C3, and 0x80 | (0xE9 & 0x3F) is A9.
void append_utf8(std::string& out, char32_t c) {
  const auto put = [&](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
  const auto v = static_cast<std::uint32_t>(c);
  if (v < 0x80) {
    put(v);
  } else if (v < 0x800) {
    put(0xC0 | (v >> 6));
    put(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    put(0xE0 | (v >> 12));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  } else {
    put(0xF0 | (v >> 18));
    put(0x80 | ((v >> 12) & 0x3F));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  }
}

bool is_valid_name_code_point(char32_t c, bool first) noexcept {
  // '$' and '_' are accepted in any position, including the first. ZWNJ and ZWJ (U+200C, U+200D)
  // are accepted only after the first code point.
  if (c == U'$' || c == U'_') return true;
  const auto cp = static_cast<UChar32>(c);
  if (first) return u_hasBinaryProperty(cp, UCHAR_ID_START) != 0;
  return c == 0x200C || c == 0x200D || u_hasBinaryProperty(cp, UCHAR_ID_CONTINUE) != 0;
}

namespace {

// Positions are byte offsets into well-formed UTF-8; the standard's code point positions map
// onto them one to one.
class Tokenizer {
 public:
  // The tokenizer keeps only a view of the input, so the text must outlive run(). The values in
  // the tokens are copies.
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    while (index_ < input_.size()) {
      seek_and_get(index_);
      if (code_point_ == U'*') {
        add_default(TokenType::asterisk);
        continue;
      }
      if (code_point_ == U'+' || code_point_ == U'?') {
        add_default(TokenType::other_modifier);
        continue;
      }
      if (code_point_ == U'\\') {
        // A trailing '\' gives an invalid_char token of just "\" under the lenient policy.
        if (next_index_ >= input_.size()) {
          if (!error(next_index_, index_)) return failure();
          continue;
        }
        const std::size_t escaped_index = next_index_;
        get_next();
        // The value of an escaped_char token is the escaped code point alone, without the
        // backslash. For example, "\:" gives ":".
        add_with_length(TokenType::escaped_char, next_index_, escaped_index);
        continue;
      }
      if (code_point_ == U'{') {
        add_default(TokenType::open);
        continue;
      }
      if (code_point_ == U'}') {
        add_default(TokenType::close);
        continue;
      }
      if (code_point_ == U':') {
        if (!name()) return failure();
        continue;
      }
      if (code_point_ == U'(') {
        if (!regexp()) return failure();
        continue;
      }
      add_default(TokenType::char_);
    }
    // The end token sits at the input's size and has an empty value.
    add_with_length(TokenType::end, index_, index_);
    return std::move(tokens_);
  }

 private:
  Error failure() const { return make_error(message_); }

  void get_next() { code_point_ = next_code_point(input_, next_index_); }
  void seek_and_get(std::size_t index) {
    next_index_ = index;
    get_next();
  }

  // index_ is the start of the current token and becomes its position. next_position is where
  // scanning resumes.
  void add(TokenType type, std::size_t next_position, std::size_t value_position,
           std::size_t value_length) {
    tokens_.push_back(
        Token{type, index_, std::string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_with_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_with_length(type, next_index_, index_); }

  // False when the policy is strict (the message says why).
  bool error(std::size_t next_position, std::size_t value_position, const char* what = nullptr) {
    if (policy_ == TokenizePolicy::strict) {
      message_ = "invalid pattern at offset " + std::to_string(index_) + ": " +
                 (what != nullptr ? what : "unexpected character");
      return false;
    }
    // In lenient mode the bad text becomes an invalid_char token, and scanning resumes at
    // next_position.
    add_with_length(TokenType::invalid_char, next_position, value_position);
    return true;
  }

  bool name() {
    std::size_t name_position = next_index_;
    const std::size_t name_start = name_position;
    while (name_position < input_.size()) {
      seek_and_get(name_position);
      // The loop stops on the first code point that isn't valid in a name, leaving name_position
      // at that code point. For example, ":foo/" gives "foo" and resumes at '/'.
      if (!is_valid_name_code_point(code_point_, name_position == name_start)) break;
      name_position = next_index_;
    }
    // A ':' with no name after it ends up as an invalid_char token ":" in lenient mode.
    if (name_position <= name_start) return error(name_start, index_, "missing group name");
    add_with_length(TokenType::name, name_position, name_start);
    return true;
  }

  bool regexp() {
    int depth = 1;
    std::size_t position = next_index_;
    const std::size_t start = position;
    const auto fail = [&](const char* what) { return error(start, index_, what); };
    while (position < input_.size()) {
      seek_and_get(position);
      // U+FFFD left by to_scalar_values also fails this ASCII check.
      if (code_point_ > 0x7F) return fail("a regular expression group must be ASCII");
      if (position == start && code_point_ == U'?') {
        return fail("a regular expression group may not start with '?'");
      }
      if (code_point_ == U'\\') {
        if (next_index_ >= input_.size()) return fail("'\\' at the end of a regular expression");
        get_next();
        if (code_point_ > 0x7F) return fail("a regular expression group must be ASCII");
        // An escaped code point never changes depth, so "\)" does not close the group.
        position = next_index_;
        continue;
      }
      if (code_point_ == U')') {
        --depth;
        if (depth == 0) {
          position = next_index_;
          break;
        }
      } else if (code_point_ == U'(') {
        ++depth;
        if (next_index_ >= input_.size()) return fail("unclosed regular expression group");
        const std::size_t temporary = next_index_;
        get_next();
        if (code_point_ != U'?') return fail("a nested group must be non-capturing, '(?'");
        // Rewinding makes the '?' get read again as an ordinary character on the next pass.
        next_index_ = temporary;
      }
      position = next_index_;
    }
    if (depth != 0) return fail("unclosed regular expression group");
    // The length leaves out the closing ')'. For example, "(a(?:b))" gives start 1 and position 8,
    // so the length is 6, which is "a(?:b)".
    const std::size_t length = position - start - 1;
    if (length == 0) return fail("empty regular expression group");
    // The regexp token is placed at the outer '('. In lenient mode, any failure above emits only
    // that '(' as invalid_char and rescans from start.
    add(TokenType::regexp, position, start, length);
    return true;
  }

  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t code_point_ = 0;
  std::string message_;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
  // Cleaning the input first means the tokenizer only ever sees well-formed UTF-8.
  const std::string text = to_scalar_values(input);
  return Tokenizer(text, policy).run();
}

}  // namespace tolmi::url::pattern_detail
