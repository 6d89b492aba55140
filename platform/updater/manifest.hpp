#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "record/semver.hpp"
#include "updater/minisign.hpp"

namespace tolmi::updater {

// Larger answers from the endpoint are refused unread.
inline constexpr std::size_t max_manifest_bytes = 1u << 20;

// One platform's release as an update manifest describes it.
struct Release {
  record::SemVer version;
  std::string version_text;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as written
  std::string url;                      // https
  Signature signature;
};

// "linux-" and the processor name, as manifests key their platforms.
[[nodiscard]] std::string platform_key(std::string_view arch);

// Reads {"version", "notes"?, "pub_date"?, "platforms": {key: {"url", "signature"}}} for the
// platform `key`; an error names what is wrong.
Result<Release> read_manifest(std::string_view text, std::string_view key);

// An update is a release of greater precedence than the running version.
[[nodiscard]] bool is_update(const record::SemVer& release, const record::SemVer& running);

// An RFC 3339 date and time ("2024-05-01T12:00:00Z", "2024-05-01T12:00:00.5+02:00").
[[nodiscard]] bool is_rfc3339(std::string_view text);

// An address the updater may fetch: it parses and is https with a host.
Status check_https_address(std::string_view address);

}  // namespace tolmi::updater
