// Canonicalisation of pattern text pieces and of match inputs, and URLPatternInit processing.

#include <algorithm>
#include <charconv>
#include <string>

#include "url/url_pattern_internal.hpp"

namespace tolmi::url::pattern_detail {

namespace {

// Canonicalises single URL components by running the URL parser with a state override on a scratch
// Url, and builds a URLPatternInit from a dictionary plus an optional base URL. process_init
// starts from the caller's defaults. It copies base URL components only where the dictionary gives
// none at least as specific, then overwrites each component the dictionary does give, trimming a
// leading "?" or "#" or a trailing ":" and, for the url type only, canonicalising it. For the
// pattern type, inherited base components are escaped so that their characters read as literal
// text. Each canonicaliser maps empty text to empty text, and port canonicalisation reads the
// protocol already settled, so protocol is processed before port.
Error invalid(std::string_view what, std::string_view value) {
  return make_error("invalid " + std::string(what) + " '" + std::string(value) + "'");
}

// Eight bytes hold the five digits of the largest uint16_t, 65535. to_chars writes no terminator,
// so the string runs from buffer to r.ptr; for example 8080 gives "8080".
std::string serialize_port(std::uint16_t port) {
  char buffer[8];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, port);
  return std::string(buffer, r.ptr);
}

}  // namespace

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  // Not the scheme state override: it refuses scheme changes the protocol setter must refuse.
  Result<Url> parsed = parse(std::string(value) + "://dummy.test");
  // If the combined text is not a URL the whole protocol is rejected, and the error quotes value
  // without the appended host.
  if (!parsed) return invalid("protocol", value);
  // The parser's scheme is returned, so letters come back lowercased: "HTTPS" gives "https".
  return std::move(parsed->scheme);
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  // Username and password both use the userinfo percent-encode set, so the same text canonicalises
  // the same way in either.
  return percent_encode(value, EncodeSet::userinfo);
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  return percent_encode(value, EncodeSet::userinfo);
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  // Hostnames are canonicalised as those of special URLs (domain to ASCII, "\" ends the host),
  // whatever the protocol, as browsers do and the conformance data expects.
  Url dummy;
  dummy.scheme = "https";
  // With the https scheme the host is parsed as a special host; a failing status gives an invalid
  // hostname error quoting value.
  if (Status s = parse_with_override(value, dummy, StateOverride::hostname); !s) {
    return invalid("hostname", value);
  }
  // A ":" outside brackets makes the hostname state give up; treat that as the failure it is.
  if (!dummy.host) return invalid("hostname", value);
  return std::move(*dummy.host);
}

// Only hex digits, brackets and colons pass, with A to F lowercased; no structure is checked.
// "[AB::1]" becomes "[ab::1]", while "[::1%x]" fails on the "%".
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (const char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
    result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return result;
}

Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  Url dummy;
  if (protocol) dummy.scheme = std::string(*protocol);
  // With a protocol set as the scheme, the port state can drop that scheme's default port. For
  // example "443" with "https" leaves dummy.port empty, and the check below turns that into "".
  if (Status s = parse_with_override(value, dummy, StateOverride::port); !s) {
    return invalid("port", value);
  }
  if (!dummy.port) return std::string();
  return serialize_port(*dummy.port);
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // The parser would add a "/" to a piece of a path; supply one (and a character that keeps a
  // leading "." from reading as a dot segment), then take both off again.
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  Url dummy;
  if (Status s = parse_with_override(modified, dummy, StateOverride::path_start); !s) {
    return invalid("pathname", value);
  }
  std::string result = dummy.pathname();
  // For "a/b" the parser sees "/-a/b" and returns "/-a/b", and erasing two characters gives "a/b".
  // For "./x" the "-" makes the segment "-." rather than ".", so the result is "./x". std::min
  // keeps the erase within a shorter result.
  if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  dummy.opaque_path = true;
  // Marking the path opaque routes the parse through the opaque-path state, which keeps "/" and
  // dot segments as plain text instead of splitting or resolving them.
  if (Status s = parse_with_override(value, dummy, StateOverride::opaque_path); !s) {
    return invalid("pathname", value);
  }
  return dummy.pathname();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  // The query starts as an empty string so the override parse has a query to append the encoded
  // text to; value_or covers a parse that leaves it unset.
  dummy.query = std::string();
  if (Status s = parse_with_override(value, dummy, StateOverride::query); !s) {
    return invalid("search", value);
  }
  return dummy.query.value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy;
  // The hash works in the same way as search, starting from an empty fragment.
  dummy.fragment = std::string();
  if (Status s = parse_with_override(value, dummy, StateOverride::fragment); !s) {
    return invalid("hash", value);
  }
  return dummy.fragment.value_or(std::string());
}

// True for "[" first, or for "{[" or "\[", where a group or an escape precedes the bracket. Input
// under two characters is never IPv6, so a lone "[" gives false.
bool hostname_pattern_is_ipv6(std::string_view input) noexcept {
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

namespace {

// Pattern-type base components are escaped so that "*", ":" or braces taken from the base URL
// match literally. The url type copies them unchanged.
std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::pattern) return std::string(input);
  return escape_pattern_string(input);
}

// A leading "/" counts for both types. Pattern input also counts "\/" and "{/", where an escape or
// a group opens the path; so "{/x}?" is absolute for a pattern but not for a url.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

}  // namespace

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const InitDefaults& defaults) {
  // Components that neither the base URL nor the dictionary sets keep these defaults.
  UrlPatternInit result;
  result.protocol = defaults.protocol;
  result.username = defaults.username;
  result.password = defaults.password;
  result.hostname = defaults.hostname;
  result.port = defaults.port;
  result.pathname = defaults.pathname;
  result.search = defaults.search;
  result.hash = defaults.hash;

  std::optional<Url> base_url;
  if (init.base_url) {
    // The base URL is converted to scalar values and parsed on its own; a parse failure ends the
    // call before any dictionary component is read.
    Result<Url> parsed = parse(to_scalar_values(*init.base_url));
    if (!parsed) return make_error("invalid base URL '" + *init.base_url + "'");
    base_url = std::move(*parsed);
    const Url& base = *base_url;
    // A component is inherited only when the dictionary gives none at least as specific.
    if (!init.protocol) result.protocol = process_base_url_string(base.scheme, type);
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username) {
      result.username = process_base_url_string(base.username, type);
    }
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username && !init.password) {
      result.password = process_base_url_string(base.password, type);
    }
    if (!init.protocol && !init.hostname) {
      result.hostname = process_base_url_string(base.host.value_or(std::string()), type);
    }
    if (!init.protocol && !init.hostname && !init.port) {
      // The base port is serialised without escaping, because digits carry no pattern syntax; a
      // base without a port gives "".
      result.port = base.port ? serialize_port(*base.port) : std::string();
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_base_url_string(base.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_base_url_string(base.query.value_or(std::string()), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash) {
      result.hash = process_base_url_string(base.fragment.value_or(std::string()), type);
    }
  }

  const bool canonical = type == InitType::url;
  if (init.protocol) {
    std::string value = to_scalar_values(*init.protocol);
    if (!value.empty() && value.back() == ':') value.pop_back();
    // A canonicalisation failure returns at once, so no later component is processed.
    if (canonical) {
      Result<std::string> c = canonicalize_protocol(value);
      if (!c) return c.error();
      value = std::move(*c);
    }
    result.protocol = std::move(value);
  }
  if (init.username) {
    std::string value = to_scalar_values(*init.username);
    if (canonical) {
      Result<std::string> c = canonicalize_username(value);
      if (!c) return c.error();
      value = std::move(*c);
    }
    result.username = std::move(value);
  }
  if (init.password) {
    std::string value = to_scalar_values(*init.password);
    if (canonical) {
      Result<std::string> c = canonicalize_password(value);
      if (!c) return c.error();
      value = std::move(*c);
    }
    result.password = std::move(value);
  }
  if (init.hostname) {
    std::string value = to_scalar_values(*init.hostname);
    if (canonical) {
      Result<std::string> c = canonicalize_hostname(value);
      if (!c) return c.error();
      value = std::move(*c);
    }
    result.hostname = std::move(value);
  }
  if (init.port) {
    std::string value = to_scalar_values(*init.port);
    if (canonical) {
      std::optional<std::string_view> protocol;
      // result.protocol may come from the dictionary, the base URL or the defaults; a dictionary
      // protocol was already canonicalised above, which is why port follows protocol.
      if (result.protocol) protocol = *result.protocol;
      Result<std::string> c = canonicalize_port(value, protocol);
      if (!c) return c.error();
      value = std::move(*c);
    }
    result.port = std::move(value);
  }
  if (init.pathname) {
    std::string value = to_scalar_values(*init.pathname);
    // A relative pathname resolves against the base URL's directory.
    if (base_url && !base_url->opaque_path && !is_absolute_pathname(value, type)) {
      // The base directory is the base path up to and including its last "/": base "/a/b/c" with
      // value "d" gives "/a/b/d". A base path with no "/" leaves value unchanged.
      const std::string base_path = process_base_url_string(base_url->pathname(), type);
      const std::size_t slash = base_path.rfind('/');
      if (slash != std::string::npos) value = base_path.substr(0, slash + 1) + value;
    }
    if (canonical) {
      const std::string protocol = result.protocol.value_or(std::string());
      // An empty protocol or a special one selects the hierarchical canonicaliser; any other
      // protocol selects the opaque one.
      Result<std::string> c = protocol.empty() || is_special_scheme(protocol)
                                  ? canonicalize_pathname(value)
                                  : canonicalize_opaque_pathname(value);
      if (!c) return c.error();
      value = std::move(*c);
    }
    result.pathname = std::move(value);
  }
  if (init.search) {
    std::string value = to_scalar_values(*init.search);
    if (!value.empty() && value.front() == '?') value.erase(0, 1);
    if (canonical) {
      Result<std::string> c = canonicalize_search(value);
      if (!c) return c.error();
      value = std::move(*c);
    }
    result.search = std::move(value);
  }
  if (init.hash) {
    std::string value = to_scalar_values(*init.hash);
    if (!value.empty() && value.front() == '#') value.erase(0, 1);
    if (canonical) {
      Result<std::string> c = canonicalize_hash(value);
      if (!c) return c.error();
      value = std::move(*c);
    }
    result.hash = std::move(value);
  }
  return result;
}

}  // namespace tolmi::url::pattern_detail
