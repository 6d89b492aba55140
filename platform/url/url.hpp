#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolmi::url {

// A URL record as the WHATWG URL standard defines it. Every text is already in its canonical,
// percent-encoded form; the host is kept serialised (ASCII domain, dotted IPv4, "[...]" IPv6,
// opaque host, or empty).
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  // A URL has either an opaque path (one text) or a list of segments.
  bool opaque_path = false;
  std::string opaque_path_text;
  std::vector<std::string> path_segments;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  [[nodiscard]] bool is_special() const noexcept;
  [[nodiscard]] bool includes_credentials() const noexcept;
  // True when the host is null or empty, or the scheme is "file".
  [[nodiscard]] bool cannot_have_username_password_port() const noexcept;

  // Two records are equal when every component is; equal records serialise the same.
  bool operator==(const Url&) const = default;

  // The URL serialiser; with exclude_fragment the "#..." part is left off.
  [[nodiscard]] std::string href(bool exclude_fragment = false) const;
  // ASCII serialisation of the URL's origin; "null" for an opaque origin.
  [[nodiscard]] std::string origin() const;

  // The getters of the URL interface, each as the standard serialises it.
  [[nodiscard]] std::string protocol() const;  // scheme followed by ":"
  [[nodiscard]] std::string host_and_port() const;  // the "host" getter
  [[nodiscard]] std::string hostname() const;  // the serialised host, or ""
  [[nodiscard]] std::string port_text() const;
  [[nodiscard]] std::string pathname() const;  // the serialised path
  [[nodiscard]] std::string search() const;  // "" or "?" followed by the query
  [[nodiscard]] std::string hash() const;  // "" or "#" followed by the fragment
};

// Parses input against an optional base with the basic URL parser.
Result<Url> parse(std::string_view input, const Url* base = nullptr);
// Parses base first; a base that does not parse makes the whole parse fail.
Result<Url> parse(std::string_view input, std::string_view base);

// The states that may stand as a state override of the basic URL parser.
enum class StateOverride : std::uint8_t {
  scheme_start,
  host,
  hostname,
  port,
  path_start,
  opaque_path,
  query,
  fragment,
};

// Runs the basic URL parser on input over an existing record with a state override, as the
// URL setters and URL Pattern's canonicalisation do. On failure url is left unchanged. An
// override that the parser ends early without failing (e.g. a protocol change between special
// and non-special schemes) reports success and may leave url as it was. With the opaque_path
// override the record's path is taken to be opaque (one string), as that state requires.
Status parse_with_override(std::string_view input, Url& url, StateOverride state);

// The setters of the URL interface. Each leaves url unchanged where the standard says to
// ignore the new value; set_href reports a parse failure instead of throwing. Like the
// standard's setters, the others keep whatever the parser had already set when it stops on a
// failure (set_host("example.com:99999") changes the host and keeps the port).
Status set_href(Url& url, std::string_view value);
void set_protocol(Url& url, std::string_view value);
void set_username(Url& url, std::string_view value);
void set_password(Url& url, std::string_view value);
void set_host(Url& url, std::string_view value);
void set_hostname(Url& url, std::string_view value);
void set_port(Url& url, std::string_view value);
void set_pathname(Url& url, std::string_view value);
void set_search(Url& url, std::string_view value);
void set_hash(Url& url, std::string_view value);

// The special schemes and their default ports ("file" has none).
[[nodiscard]] bool is_special_scheme(std::string_view scheme) noexcept;
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// Host parsing on its own: the host parser (opaque when not_special) followed by the host
// serialiser. Used by URL Pattern to canonicalise hostnames.
Result<std::string> parse_host(std::string_view input, bool not_special);

// domain to ASCII with beStrict false, through UTS #46 with the URL standard's options.
Result<std::string> domain_to_ascii(std::string_view domain);

// The percent-encode sets of the URL standard.
enum class EncodeSet : std::uint8_t {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form_urlencoded,
};

// UTF-8 percent-encodes every code point of input that is in the set (input must be UTF-8;
// an invalid sequence is encoded as U+FFFD).
[[nodiscard]] std::string percent_encode(std::string_view input, EncodeSet set);

// Percent-decodes the bytes of input; a "%" not followed by two hex digits stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view input);

}  // namespace tolmi::url
