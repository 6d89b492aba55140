// Arbitrary bytes as an update manifest from the release server. Properties: a refused manifest
// gives an error text and never throws; a release that is read has a version that prints back
// to its text, an https address, an RFC 3339 date when it has one, and written back as a
// manifest it reads to the same release; is_update agrees with precedence.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "minisign_text.hpp"
#include "updater/manifest.hpp"

namespace {

using nlohmann::json;
using tolmi::fuzz::check;
using tolmi::fuzz::check_error_told;
using tolmi::fuzz::no_throw;
namespace updater = tolmi::updater;

constexpr std::string_view key = "linux-x86_64";

json optional(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

std::string write_manifest(const updater::Release& release) {
  json manifest = {{"version", release.version_text},
                   {"notes", optional(release.notes)},
                   {"pub_date", optional(release.pub_date)}};
  manifest["platforms"][std::string(key)] = {
      {"url", release.url},
      {"signature", tolmi::fuzz::base64(tolmi::fuzz::signature_file(release.signature))}};
  return manifest.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto release =
      no_throw([&] { return updater::read_manifest(input, key); }, "read_manifest threw");
  check_error_told(release, "a refused manifest has no error text");

  const auto address = updater::check_https_address(input);
  check_error_told(address, "a refused address has no error text");
  if (updater::is_rfc3339(input)) check(input.size() >= 20, "a short text is taken as a date");

  if (!release) return 0;
  check(to_string(release->version) == release->version_text,
        "a release's version prints to another text");
  check(static_cast<bool>(updater::check_https_address(release->url)),
        "a release's address is not https");
  if (release->pub_date) {
    check(updater::is_rfc3339(*release->pub_date), "a release's date is not RFC 3339");
  }
  const auto again = updater::read_manifest(write_manifest(*release), key);
  check(again && again->version_text == release->version_text &&
            again->version == release->version && again->notes == release->notes &&
            again->pub_date == release->pub_date && again->url == release->url &&
            tolmi::fuzz::same(again->signature, release->signature),
        "a release written back reads differently");

  static const auto running = tolmi::record::parse_semver("1.4.0-beta.2").value();
  const bool newer = updater::is_update(release->version, running);
  check(newer == (release->version > running), "is_update disagrees with precedence");
  check(!(newer && updater::is_update(running, release->version)),
        "two versions are each an update of the other");
  return 0;
}
