// The basic URL parser of the WHATWG URL standard, run over UTF-8 bytes. Every code point
// that is not ASCII is percent-encoded or handed to the host parser whole, so working on
// bytes gives the same result as working on code points once the input is valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "url/internal.hpp"
#include "url/url.hpp"

namespace tolmi::url::detail {

namespace {

// Each state is one step of the standard's state machine. basic_parse keeps the current one in a
// local, and a state re-reads the current code point by stepping the pointer back one before the
// loop increments it.
enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Maps the public override onto the internal state where parsing begins; only the eight states a
// setter may start in have an override.
State to_state(StateOverride state) noexcept {
  switch (state) {
    case StateOverride::scheme_start: return State::scheme_start;
    case StateOverride::host: return State::host;
    case StateOverride::hostname: return State::hostname;
    case StateOverride::port: return State::port;
    case StateOverride::path_start: return State::path_start;
    case StateOverride::opaque_path: return State::opaque_path;
    case StateOverride::query: return State::query;
    case StateOverride::fragment: return State::fragment;
  }
  // Reached only for a value outside the enumerators, since every enumerator returns above.
  return State::scheme_start;
}

constexpr int eof = -1;

// Covers every byte from 0x00 to 0x20. Bytes from 0x80 up are excluded, so trimming never cuts
// into a multibyte UTF-8 sequence.
bool is_c0_control_or_space(char ch) noexcept {
  return static_cast<unsigned char>(ch) <= 0x20;
}

bool is_tab_or_newline(unsigned char ch) noexcept {
  return ch == '\t' || ch == '\n' || ch == '\r';
}

// Trims (when asked), drops tabs and newlines, and replaces ill-formed UTF-8 with U+FFFD;
// copies only when something has to change.
std::string_view preprocess(std::string_view input, bool trim, std::string& storage) {
  // Trimming happens only without an override, so a value handed to a setter keeps its edge bytes.
  if (trim) {
    while (!input.empty() && is_c0_control_or_space(input.front())) {
      input.remove_prefix(1);
    }
    while (!input.empty() && is_c0_control_or_space(input.back())) {
      input.remove_suffix(1);
    }
  }
  // The first pass only checks. Input that is already clean returns a view of the caller's bytes
  // with no copy.
  bool clean = true;
  for (std::size_t i = 0; i < input.size();) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (byte < 0x80) {
      if (is_tab_or_newline(byte)) {
        clean = false;
        break;
      }
      ++i;
      continue;
    }
    const auto step = utf8_step(input, i);
    if (!step.valid) {
      clean = false;
      break;
    }
    i += step.length;
  }
  if (clean) {
    return input;
  }
  // From here on, the returned view points into storage, so storage must outlive every use of the
  // result. The reserve is only a hint, and appends grow the string as needed.
  storage.reserve(input.size() + 8);
  for (std::size_t i = 0; i < input.size();) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (byte < 0x80) {
      if (!is_tab_or_newline(byte)) {
        storage.push_back(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    const auto step = utf8_step(input, i);
    if (step.valid) {
      storage.append(input.substr(i, step.length));
    } else {
      storage.append(replacement_character);
    }
    // On failure step.length covers only the bytes before the bad one, so "\xE2A" yields one
    // replacement followed by the kept "A".
    i += step.length;
  }
  return storage;
}

// Both "C:" and "c|" count; the path state rewrites the pipe form to a colon.
bool is_windows_drive_letter(std::string_view text) noexcept {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) noexcept {
  return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

// True for "C:", "C|/x" or "C:?q", and false for "C:x", where more segment text follows the
// letter.
bool starts_with_windows_drive_letter(std::string_view text) noexcept {
  if (text.size() < 2 || !is_ascii_alpha(text[0]) || (text[1] != ':' && text[1] != '|')) {
    return false;
  }
  if (text.size() == 2) {
    return true;
  }
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) {
      return false;
    }
  }
  return true;
}

// The encoded dot is compared without regard to case, so "%2E" and "%2e" both count.
bool is_single_dot_segment(std::string_view segment) noexcept {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) noexcept {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") ||
         equals_ignoring_ascii_case(segment, "%2e%2e");
}

void shorten_path(Url& url) {
  auto& path = url.path_segments;
  if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) {
    path.pop_back();
  }
}

// Every port that fits in 16 bits; nullopt when the digits overflow.
std::optional<std::uint16_t> parse_port_digits(std::string_view digits) noexcept {
  // The value is checked after each digit, so it is rejected before it can overflow 32 bits:
  // "65536" reaches 65536 on its last digit and fails, while "0080" gives 80. Callers pass only
  // ASCII digits, and empty input gives 0.
  std::uint32_t value = 0;
  for (char ch : digits) {
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    if (value > 0xFFFF) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// Returns nullptr on success, or a static message on failure. With an override it edits url in
// place, starts in that state and returns once its one component is done. Without an override it
// fills the given url, resolving against base when there is one.
const char* basic_parse(std::string_view raw_input, const Url* base, Url& url,
                        std::optional<StateOverride> state_override) {
  const bool has_override = state_override.has_value();
  std::string storage;
  const std::string_view input = preprocess(raw_input, !has_override, storage);

  State state = has_override ? to_state(*state_override) : State::scheme_start;
  if (state_override == StateOverride::opaque_path) {
    url.opaque_path = true;  // the override is only meaningful for a path that is one string
  }
  std::string buffer;
  bool inside_brackets = false;
  // Records whether the current scheme is special, and is recomputed whenever the scheme changes,
  // since it decides backslash handling, empty-host rejection and the query encode set.
  bool special = url.is_special();

  const auto size = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&input](std::ptrdiff_t index) {
    return static_cast<unsigned char>(input[static_cast<std::size_t>(index)]);
  };

  // After the last byte the loop runs once more with c equal to eof, so the current state can
  // finish its component. A state that steps back at eof gets eof again in its next state. Empty
  // input still runs one eof pass.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const int c = pointer >= 0 && pointer < size ? at(pointer) : eof;
    // Peeks at the byte after the current one without consuming it.
    auto remaining_starts_with = [&](char ch) {
      return pointer + 1 < size && at(pointer + 1) == static_cast<unsigned char>(ch);
    };

    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
          state = State::scheme;
        } else if (!has_override) {
          state = State::no_scheme;
          --pointer;
        } else {
          return "scheme must start with an ASCII letter";
        }
        break;

      case State::scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          // An override may not switch between special and non-special schemes, switch to file
          // while credentials or a port exist, or leave a file URL whose host is empty. Each case
          // returns nullptr before the assignment, so the scheme stays as it was and no error is
          // reported.
          if (has_override) {
            const bool buffer_special = is_special_scheme(buffer);
            if (special != buffer_special) {
              return nullptr;
            }
            if ((url.includes_credentials() || url.port) && buffer == "file") {
              return nullptr;
            }
            if (url.scheme == "file" && url.host && url.host->empty()) {
              return nullptr;
            }
          }
          url.scheme = buffer;
          special = is_special_scheme(url.scheme);
          if (has_override) {
            if (url.port && url.port == default_port(url.scheme)) {
              url.port.reset();
            }
            return nullptr;
          }
          buffer.clear();
          if (url.scheme == "file") {
            state = State::file;
          } else if (special && base != nullptr && base->scheme == url.scheme) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state = State::path_or_authority;
            ++pointer;
          } else {
            // Anything else after a non-special scheme, as in "mailto:x", is kept as one opaque
            // string rather than as segments.
            url.opaque_path = true;
            url.opaque_path_text.clear();
            url.path_segments.clear();
            state = State::opaque_path;
          }
        } else if (!has_override) {
          buffer.clear();
          state = State::no_scheme;
          // The loop increments this to 0, so the letters already read are parsed again as a
          // relative reference.
          pointer = -1;  // start over from the first code point
        } else {
          return "scheme contains a code point that is not allowed";
        }
        break;

      case State::no_scheme:
        // A base with an opaque path can only serve a fragment-only input such as "#x", which
        // keeps the base's path and query.
        if (base == nullptr || (base->opaque_path && c != '#')) {
          return "relative URL without a base it can be resolved against";
        }
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          special = is_special_scheme(url.scheme);
          url.opaque_path = true;
          url.opaque_path_text = base->opaque_path_text;
          url.path_segments.clear();
          url.query = base->query;
          url.fragment.emplace();
          state = State::fragment;
        } else if (base->scheme != "file") {
          state = State::relative;
          --pointer;
        } else {
          state = State::file;
          --pointer;
        }
        break;

      case State::special_relative_or_authority:
        // "//" against a base with the same special scheme starts a new authority; anything else
        // resolves against the base's path.
        if (c == '/' && remaining_starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          state = State::relative;
          --pointer;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::relative:
        url.scheme = base->scheme;
        special = is_special_scheme(url.scheme);
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path_segments = base->path_segments;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          } else if (c != eof) {
            url.query.reset();
            shorten_path(url);
            state = State::path;
            --pointer;
          }
        }
        break;

      case State::relative_slash:
        // In a special scheme a second slash or backslash means a new authority. A single slash
        // keeps the base's authority, and the path is read from the root.
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::path;
          --pointer;
        }
        break;

      case State::special_authority_slashes:
        // Any number of slashes or backslashes are skipped in the next state, so "http:\\x" and
        // "http:x" both reach the authority.
        state = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        break;

      case State::authority: {
        // The whole authority at once. Everything before its last "@" is credentials: each
        // "@" in them is encoded (as the standard's "%40" prefixing amounts to), and the
        // first ":" splits username from password. The host state then starts after it.
        std::ptrdiff_t end = pointer;
        while (end < size) {
          const auto ch = at(end);
          if (ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\')) {
            break;
          }
          ++end;
        }
        const auto authority = input.substr(static_cast<std::size_t>(pointer),
                                            static_cast<std::size_t>(end - pointer));
        // The last "@" splits credentials from host: in "user:p@ss@host" the username is "user",
        // the password is "p@ss" with its "@" encoded, and the host is "host".
        const auto last_at = authority.rfind('@');
        if (last_at == std::string_view::npos) {
          state = State::host;
          --pointer;
          break;
        }
        // "user@" with nothing after it fails.
        if (last_at + 1 == authority.size()) {
          return "credentials are not followed by a host";
        }
        const auto credentials = authority.substr(0, last_at);
        const auto colon = credentials.find(':');
        append_encoded(url.username, credentials.substr(0, colon), EncodeSet::userinfo);
        if (colon != std::string_view::npos) {
          append_encoded(url.password, credentials.substr(colon + 1), EncodeSet::userinfo);
        }
        // The pointer lands on the last "@", and the loop's increment starts the host state on the
        // byte after it.
        pointer += static_cast<std::ptrdiff_t>(last_at);
        state = State::host;
        break;
      }

      case State::host:
      case State::hostname:
        // Under an override, a file URL's host goes through file_host, so the rules for
        // "localhost" and the empty host apply.
        if (has_override && url.scheme == "file") {
          --pointer;
          state = State::file_host;
        } else if (c == ':' && !inside_brackets) {
          if (buffer.empty()) {
            return "port without a host";
          }
          if (state_override == StateOverride::hostname) {
            return "a hostname cannot carry a port";
          }
          auto host = parse_host_serialized(buffer, !special);
          if (!host) {
            return "invalid host";
          }
          url.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --pointer;
          if (special && buffer.empty()) {
            return "missing host";
          }
          // An override may not empty the host while credentials or a port would be left without
          // one.
          if (has_override && buffer.empty() && (url.includes_credentials() || url.port)) {
            return "host cannot be emptied while credentials or a port remain";
          }
          auto host = parse_host_serialized(buffer, !special);
          if (!host) {
            return "invalid host";
          }
          url.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
          if (has_override) {
            return nullptr;
          }
        } else {
          // Take the rest of the host in one go, tracking brackets as the standard does.
          std::ptrdiff_t end = pointer;
          while (end < size) {
            const auto ch = at(end);
            if (ch == '[') {
              inside_brackets = true;
            } else if (ch == ']') {
              inside_brackets = false;
            } else if ((ch == ':' && !inside_brackets) || ch == '/' || ch == '?' || ch == '#' ||
                       (special && ch == '\\')) {
              break;
            }
            ++end;
          }
          buffer.append(input.substr(static_cast<std::size_t>(pointer),
                                     static_cast<std::size_t>(end - pointer)));
          // The pointer stops one short of the terminator, so the loop's increment lands on it and
          // the branches above handle it.
          pointer = end - 1;
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                   has_override) {
          if (!buffer.empty()) {
            const auto port = parse_port_digits(buffer);
            if (!port) {
              return "port is out of range";
            }
            if (*port == default_port(url.scheme)) {
              url.port.reset();
            } else {
              url.port = *port;
            }
            buffer.clear();
            if (has_override) {
              return nullptr;
            }
          }
          // Reached under an override only when no digit came first, as with "abc".
          if (has_override) {
            return "invalid port";
          }
          state = State::path_start;
          --pointer;
        } else {
          return "invalid port";
        }
        break;

      case State::file:
        url.scheme = "file";
        special = true;
        // A file URL always has a host, which is empty until a host or the base supplies one.
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path_segments = base->path_segments;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          } else if (c != eof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(input.substr(static_cast<std::size_t>(pointer)))) {
              shorten_path(url);
            } else {
              url.path_segments.clear();
            }
            state = State::path;
            --pointer;
          }
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            const auto rest = pointer < size ? input.substr(static_cast<std::size_t>(pointer))
                                             : std::string_view{};
            if (!starts_with_windows_drive_letter(rest) && !base->path_segments.empty() &&
                is_normalized_windows_drive_letter(base->path_segments[0])) {
              url.path_segments.push_back(base->path_segments[0]);
            }
          }
          state = State::path;
          --pointer;
        }
        break;

      case State::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (!has_override && is_windows_drive_letter(buffer)) {
            state = State::path;  // buffer is kept: the path state takes it as the first segment
          } else if (buffer.empty()) {
            url.host.emplace();
            if (has_override) {
              return nullptr;
            }
            state = State::path_start;
          } else {
            auto host = parse_host_serialized(buffer, !special);
            if (!host) {
              return "invalid host";
            }
            // The host "localhost" is stored as the empty host.
            if (*host == "localhost") {
              host->clear();
            }
            url.host = std::move(*host);
            if (has_override) {
              return nullptr;
            }
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        // A special URL's path always begins at the root, so a leading slash or backslash is
        // consumed and any other code point is read again in path.
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') {
            --pointer;
          }
        } else if (!has_override && c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (!has_override && c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != eof) {
          state = State::path;
          if (c != '/') {
            --pointer;
          }
        } else if (has_override && !url.host) {
          url.path_segments.emplace_back();
        }
        break;

      case State::path:
        if (c == eof || c == '/' || (special && c == '\\') ||
            (!has_override && (c == '?' || c == '#'))) {
          const bool slash = c == '/' || (special && c == '\\');
          // In "/a/.." the ".." pops "a". When no slash follows a dot segment, an empty segment is
          // pushed so the path still ends in "/".
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            if (!slash) {
              url.path_segments.emplace_back();
            }
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) {
              url.path_segments.emplace_back();
            }
          } else {
            // A drive letter as the first segment of a file path is normalized, so "C|" becomes
            // "C:".
            if (url.scheme == "file" && url.path_segments.empty() &&
                is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path_segments.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          // The rest of the segment is found and encoded in one append, instead of one loop pass
          // per byte.
          std::ptrdiff_t end = pointer + 1;
          while (end < size) {
            const auto ch = at(end);
            if (ch == '/' || (special && ch == '\\') ||
                (!has_override && (ch == '?' || ch == '#'))) {
              break;
            }
            ++end;
          }
          append_encoded(buffer,
                         input.substr(static_cast<std::size_t>(pointer),
                                      static_cast<std::size_t>(end - pointer)),
                         EncodeSet::path);
          pointer = end - 1;
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that dropping those
          // later cannot leave the path ending in a space.
          if (remaining_starts_with('?') || remaining_starts_with('#')) {
            url.opaque_path_text += "%20";
          } else {
            url.opaque_path_text.push_back(' ');
          }
        } else if (c != eof) {
          // Bytes up to the next delimiter or space are encoded at once, so each space still goes
          // through the check above.
          std::ptrdiff_t end = pointer + 1;
          while (end < size) {
            const auto ch = at(end);
            if (ch == '?' || ch == '#' || ch == ' ') {
              break;
            }
            ++end;
          }
          append_encoded(url.opaque_path_text,
                         input.substr(static_cast<std::size_t>(pointer),
                                      static_cast<std::size_t>(end - pointer)),
                         EncodeSet::c0_control);
          pointer = end - 1;
        }
        break;

      case State::query: {
        // UTF-8 only, so the query can be encoded as it is read rather than buffered.
        if (!url.query) {
          url.query.emplace();
        }
        const EncodeSet set = special ? EncodeSet::special_query : EncodeSet::query;
        std::ptrdiff_t end = pointer;
        // Under an override "#" is part of the query, since a setter's value carries no fragment.
        while (end < size && (has_override || at(end) != '#')) {
          ++end;
        }
        if (end > pointer) {
          append_encoded(*url.query,
                         input.substr(static_cast<std::size_t>(pointer),
                                      static_cast<std::size_t>(end - pointer)),
                         set);
        }
        // When the loop stops on "#", the next increment steps past it into the fragment. When it
        // reaches size, the check after the switch ends the loop with no further eof pass.
        pointer = end;
        if (pointer < size) {  // at the '#'
          url.fragment.emplace();
          state = State::fragment;
        }
        break;
      }

      case State::fragment: {
        if (!url.fragment) {
          url.fragment.emplace();
        }
        // The fragment takes everything that is left in one append.
        if (pointer < size) {
          append_encoded(*url.fragment, input.substr(static_cast<std::size_t>(pointer)),
                         EncodeSet::fragment);
          pointer = size;
        }
        break;
      }
    }

    // Every path through the loop reaches this check, so the loop ends after the eof pass, or as
    // soon as a state has consumed the rest of the input.
    if (pointer >= size) {
      break;
    }
  }
  return nullptr;
}

}  // namespace tolmi::url::detail
