/*
 * Serializes a parsed Url into its parts and carries out the standard's setters. All parsing goes
 * through detail::basic_parse: parse resolves against an optional base, and each setter first
 * checks the standard's preconditions, then runs basic_parse from its component's state with an
 * override. parse_with_override works on a copy and assigns it only on success. The setters pass
 * the url itself and ignore the returned message.
 */
#include "url/url.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "url/internal.hpp"

namespace tolmi::url {

namespace {

void append_port(std::string& out, std::uint16_t port) {
  out.push_back(':');
  out += std::to_string(port);
}

// An opaque path is one stored string; otherwise each segment gets a leading slash, so the
// segments "a" and "" serialize as "/a/".
void append_path(std::string& out, const Url& url) {
  if (url.opaque_path) {
    out += url.opaque_path_text;
    return;
  }
  for (const auto& segment : url.path_segments) {
    out.push_back('/');
    out += segment;
  }
}

// Only these schemes get a scheme-host-port origin; file is special, but its origin here is
// "null".
bool has_tuple_origin(std::string_view scheme) noexcept {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

}  // namespace

bool is_special_scheme(std::string_view scheme) noexcept {
  return has_tuple_origin(scheme) || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const noexcept { return is_special_scheme(scheme); }

bool Url::includes_credentials() const noexcept { return !username.empty() || !password.empty(); }

bool Url::cannot_have_username_password_port() const noexcept {
  return !host || host->empty() || scheme == "file";
}

std::string Url::href(bool exclude_fragment) const {
  std::string out;
  // Each field is counted along with room for its separators; the reserve is only a hint.
  std::size_t estimate = scheme.size() + 4 + username.size() + password.size() +
                         (host ? host->size() : 0) + 6 + opaque_path_text.size() +
                         (query ? query->size() + 1 : 0) +
                         (fragment && !exclude_fragment ? fragment->size() + 1 : 0);
  for (const auto& segment : path_segments) {
    estimate += segment.size() + 1;
  }
  out.reserve(estimate);
  out += scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      append_port(out, *port);
    }
  } else if (!opaque_path && path_segments.size() > 1 && path_segments[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back as a URL with a host.
    out += "/.";
  }
  append_path(out, *this);
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (!exclude_fragment && fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    const auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (has_tuple_origin(scheme) && host) {
    std::string out = scheme + "://" + *host;
    if (port) {
      append_port(out, *port);
    }
    return out;
  }
  return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_and_port() const {
  if (!host) {
    return {};
  }
  std::string out = *host;
  if (port) {
    append_port(out, *port);
  }
  return out;
}

std::string Url::hostname() const { return host ? *host : std::string(); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const {
  std::string out;
  append_path(out, *this);
  return out;
}

std::string Url::search() const {
  // A query that is present but empty gives "", the same as no query.
  if (!query || query->empty()) {
    return {};
  }
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) {
    return {};
  }
  return "#" + *fragment;
}

Result<Url> parse(std::string_view input, const Url* base) {
  Url url;
  if (const char* failure = detail::basic_parse(input, base, url, std::nullopt)) {
    return make_error(failure);
  }
  return url;
}

Result<Url> parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base, nullptr);
  if (!parsed_base) {
    return make_error("base URL: " + parsed_base.error().message);
  }
  return parse(input, &parsed_base.value());
}

Status parse_with_override(std::string_view input, Url& url, StateOverride state) {
  // The parse edits a copy, so on failure the caller's url is left as it was.
  Url edited = url;
  if (const char* failure = detail::basic_parse(input, nullptr, edited, state)) {
    return make_error(failure);
  }
  url = std::move(edited);
  return {};
}

Status set_href(Url& url, std::string_view value) {
  auto parsed = parse(value, nullptr);
  if (!parsed) {
    return parsed.error();
  }
  url = std::move(parsed.value());
  return {};
}

void set_protocol(Url& url, std::string_view value) {
  std::string input(value);
  // The scheme state commits a scheme only on reaching ":", so "https" is sent as "https:";
  // nothing after the first ":" is read.
  input.push_back(':');
  (void)detail::basic_parse(input, nullptr, url, StateOverride::scheme_start);
}

void set_username(Url& url, std::string_view value) {
  if (url.cannot_have_username_password_port()) {
    return;
  }
  url.username = percent_encode(value, EncodeSet::userinfo);
}

void set_password(Url& url, std::string_view value) {
  if (url.cannot_have_username_password_port()) {
    return;
  }
  url.password = percent_encode(value, EncodeSet::userinfo);
}

void set_host(Url& url, std::string_view value) {
  // A URL with an opaque path has no host to set, so the value is ignored.
  if (url.opaque_path) {
    return;
  }
  (void)detail::basic_parse(value, nullptr, url, StateOverride::host);
}

void set_hostname(Url& url, std::string_view value) {
  if (url.opaque_path) {
    return;
  }
  (void)detail::basic_parse(value, nullptr, url, StateOverride::hostname);
}

void set_port(Url& url, std::string_view value) {
  if (url.cannot_have_username_password_port()) {
    return;
  }
  // An empty value removes the port instead of failing in the port state.
  if (value.empty()) {
    url.port.reset();
    return;
  }
  (void)detail::basic_parse(value, nullptr, url, StateOverride::port);
}

void set_pathname(Url& url, std::string_view value) {
  if (url.opaque_path) {
    return;
  }
  // The path state appends to the existing segments, so they are cleared first.
  url.path_segments.clear();
  (void)detail::basic_parse(value, nullptr, url, StateOverride::path_start);
}

void set_search(Url& url, std::string_view value) {
  if (value.empty()) {
    url.query.reset();
    return;
  }
  if (value.front() == '?') {
    value.remove_prefix(1);
  }
  // The query state appends, so the query is reset to empty first.
  url.query.emplace();
  (void)detail::basic_parse(value, nullptr, url, StateOverride::query);
}

void set_hash(Url& url, std::string_view value) {
  if (value.empty()) {
    url.fragment.reset();
    return;
  }
  if (value.front() == '#') {
    value.remove_prefix(1);
  }
  // The fragment state appends, so the fragment is reset to empty first.
  url.fragment.emplace();
  (void)detail::basic_parse(value, nullptr, url, StateOverride::fragment);
}

}  // namespace tolmi::url
