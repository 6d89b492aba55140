// The constructor string parser: "https://*.example:8080/a/:b?q#h" into component texts.

#include <string>

#include "url/url_pattern_internal.hpp"

namespace tolmi::url {

namespace {

using pattern_detail::Token;
using pattern_detail::TokenType;

enum class State : std::uint8_t {
  init,
  protocol,
  authority,
  username,
  password,
  hostname,
  port,
  pathname,
  search,
  hash,
  done,
};

class ConstructorStringParser {
 public:
  // input_ is a view, so the text must outlive the parser; parse_constructor_string keeps it alive
  // for the whole call to run.
  ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  // Each pass sets token_increment_ to 1. change_state and rewind reset it to 0 because they place
  // token_index_ themselves, so the closing addition only moves forward when no transition
  // happened.
  Result<UrlPatternInit> run() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::end) {
        if (state_ == State::init) {
          // No protocol terminator: a relative pattern, starting at a pathname, search or hash.
          rewind();
          // After rewinding to the first token, a leading "#" or "?" opens the hash or search and
          // is skipped; otherwise everything is reread as a pathname. So "?q" gives only search
          // "q".
          if (is_hash_prefix()) {
            change_state(State::hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else {
            change_state(State::pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::authority) {
          // No "@": there is no username or password.
          rewind_and_set_state(State::hostname);
          // The authority tokens are then reread as a hostname, and the end token, met again in
          // that state, stores the hostname through change_state to done.
          token_index_ += token_increment_;
          continue;
        }
        // Any other state is closed here: change_state stores the text in progress, and the move
        // to done adds no filler components.
        change_state(State::done, 0);
        break;
      }
      // Component boundaries never fall inside "{ ... }".
      if (is_group_open()) {
        // While the depth is above zero, every token except "}" is skipped, so a ":" or "?" inside
        // a group never ends a component.
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::init:
          // The first plain ":" outside a group marks a protocol; rewinding rereads from the start
          // in protocol state, which then stores the text before that ":".
          if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
          break;
        case State::protocol:
          if (is_protocol_suffix()) {
            if (Status s = compute_protocol_matches_special_scheme(); !s) return s.error();
            State next = State::pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next = State::authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next = State::authority;
            }
            change_state(next, skip);
          }
          break;
        case State::authority:
          if (is_identity_terminator()) {
            rewind_and_set_state(State::username);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::hostname);
          }
          break;
        case State::username:
          if (is_password_prefix()) {
            change_state(State::password, 1);
          } else if (is_identity_terminator()) {
            change_state(State::hostname, 1);
          }
          break;
        case State::password:
          if (is_identity_terminator()) change_state(State::hostname, 1);
          break;
        case State::hostname:
          // The brackets of an IPv6 literal are counted so that its colons do not start a port:
          // "[::1]:80" gives hostname "[::1]" and port "80".
          if (is_ipv6_open()) {
            ++ipv6_bracket_depth_;
          } else if (is_ipv6_close()) {
            --ipv6_bracket_depth_;
          } else if (is_port_prefix() && ipv6_bracket_depth_ == 0) {
            change_state(State::port, 1);
          } else if (is_pathname_start()) {
            // Skip 0 keeps the "/" as the first character of the pathname, whereas the ":", "?"
            // and "#" delimiters are dropped with skip 1.
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::port:
          if (is_pathname_start()) {
            change_state(State::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::pathname:
          if (is_search_prefix()) {
            change_state(State::search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::hash, 1);
          }
          break;
        case State::search:
          if (is_hash_prefix()) change_state(State::hash, 1);
          break;
        case State::hash:
        case State::done:
          break;
      }
      token_index_ += token_increment_;
    }
    // A hostname without a port means the default port; "*" must be written to allow any.
    if (result_.hostname && !result_.port) result_.port = std::string();
    // Components the string neither named nor implied stay unset.
    return std::move(result_);
  }

 private:
  // init, authority and done own no text, so leaving them stores nothing.
  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::protocol:
        return &result_.protocol;
      case State::username:
        return &result_.username;
      case State::password:
        return &result_.password;
      case State::hostname:
        return &result_.hostname;
      case State::port:
        return &result_.port;
      case State::pathname:
        return &result_.pathname;
      case State::search:
        return &result_.search;
      case State::hash:
        return &result_.hash;
      case State::init:
      case State::authority:
      case State::done:
        break;
    }
    return nullptr;
  }

  void change_state(State new_state, std::size_t skip) {
    // The text is stored before the state changes, because field reads the state being left.
    if (std::optional<std::string>* f = field(state_)) *f = make_component_string();
    if (state_ != State::init && new_state != State::done) {
      const bool before_host = state_ == State::protocol || state_ == State::authority ||
                               state_ == State::username || state_ == State::password;
      const bool before_path = before_host || state_ == State::hostname || state_ == State::port;
      if (before_host &&
          (new_state == State::port || new_state == State::pathname || new_state == State::search ||
           new_state == State::hash) &&
          !result_.hostname) {
        result_.hostname = std::string();
      }
      if (before_path && (new_state == State::search || new_state == State::hash) &&
          !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? std::string("/") : std::string();
      }
      if ((before_path || state_ == State::pathname) && new_state == State::hash &&
          !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = new_state;
    token_index_ += skip;
    // The new component begins after the skipped delimiter, and token_increment_ 0 stops run from
    // advancing past its first token.
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Lookahead such as token_index_ + 2 can pass the end of the vector; those reads get the last
  // token instead.
  const Token& safe_token(std::size_t index) const {
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();  // the "end" token
  }

  // A delimiter must be a char, escaped-char or invalid-char token with exactly this value, so
  // wildcards, names and groups never act as delimiters.
  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::char_ || token.type == TokenType::escaped_char ||
           token.type == TokenType::invalid_char;
  }

  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") &&
           is_non_special_pattern_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
  // A "?" of another token type still opens the search unless it follows a name, regexp, "}" or
  // "*", which it would modify: "/a?b" starts a search, while "/:id?" makes the id optional. At
  // index 0 there is nothing to modify.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (safe_token(token_index_).value != "?") return false;
    // A "?" right after a group is that group's modifier, not the start of a search.
    if (token_index_ == 0) return true;
    const TokenType previous = safe_token(token_index_ - 1).type;
    return previous != TokenType::name && previous != TokenType::regexp &&
           previous != TokenType::close && previous != TokenType::asterisk;
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }

  // The text is sliced from the input by the byte offsets of the component's first token and the
  // current token, so escapes and group syntax stay as written. An empty or inverted span gives
  // "".
  std::string make_component_string() const {
    const std::size_t end_index = safe_token(token_index_).index;
    const std::size_t start_index = safe_token(component_start_).index;
    if (start_index >= end_index) return std::string();
    return std::string(input_.substr(start_index, end_index - start_index));
  }

  // The protocol text is compiled as a pattern and tested against each special scheme, so
  // "http{s}?" or "*" count as special. A compile error aborts run.
  Status compute_protocol_matches_special_scheme() {
    Result<pattern_detail::Component> protocol = pattern_detail::Component::compile(
        make_component_string(), pattern_detail::canonicalize_protocol,
        pattern_detail::default_options());
    if (!protocol) return protocol.error();
    for (const std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
      if (protocol->test(scheme)) {
        protocol_matches_special_scheme_ = true;
        break;
      }
    }
    return {};
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  long ipv6_bracket_depth_ = 0;  // an unmatched "]" may take it below zero
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::init;
};

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  const std::string text = pattern_detail::to_scalar_values(input);
  Result<std::vector<Token>> tokens =
      pattern_detail::tokenize(text, pattern_detail::TokenizePolicy::lenient);
  if (!tokens) return tokens.error();
  // The parser gets the same scalar-value text that was tokenized, so token offsets index it
  // correctly, and text lives until run returns.
  return ConstructorStringParser(text, std::move(*tokens)).run();
}

}  // namespace tolmi::url
