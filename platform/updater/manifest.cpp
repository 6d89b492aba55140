/*
 * Parses and checks an update manifest. read_manifest takes the JSON text and a platform key as
 * platform_key builds it. It requires a semantic version, optional notes, an optional RFC 3339
 * pub_date, and that platform's url and signature, and returns them as a Release. The url must
 * pass check_https_address, the same check https_get makes before fetching, and the signature text
 * is parsed by read_signature. Every problem comes back as an error that names the field, never as
 * an exception.
 */
#include "updater/manifest.hpp"

#include <nlohmann/json.hpp>

#include "url/url.hpp"

namespace tolmi::updater {

namespace {

using nlohmann::json;

// Reads exactly count decimal digits starting at at into value, most significant first; false if
// they run past the end or any is not 0 to 9. For "2024-05-01", at 0 and count 4 give 2024.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// month must already be 1 to 12. Gregorian leap rule: 2000 and 2024 give February 29 days, 2100
// gives 28.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// A missing key and an explicit null both mean absent; any other non-string value is an error
// rather than being converted.
Result<std::optional<std::string>> optional_text(const json& manifest, const char* name) {
  const auto found = manifest.find(name);
  if (found == manifest.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) {
    return make_error(std::string("the update manifest's \"") + name + "\" is not a text");
  }
  return std::optional<std::string>(found->get<std::string>());
}

}  // namespace

std::string platform_key(std::string_view arch) { return "linux-" + std::string(arch); }

bool is_rfc3339(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // digits checks its own bounds, so the year is read before the length test without overrunning;
  // at least 20 characters guarantees index 19 exists for the fraction or offset.
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return false;
  }
  // The || stops at a bad month before days_in_month is called; second 60 allows a leap second.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 19;
  // A fraction needs at least one digit: in "12:00:00.5+02:00" at moves from 20 past the "5" to
  // 21, leaving "+02:00".
  if (text[at] == '.') {
    const auto start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return false;
  }
  const auto offset = text.substr(at);
  // The remainder must be exactly Z or z, or a sign with hh:mm; nothing may follow it.
  if (offset == "Z" || offset == "z") return true;
  int offset_hour = 0, offset_minute = 0;
  return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') &&
         digits(offset, 1, 2, offset_hour) && offset[3] == ':' &&
         digits(offset, 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

Status check_https_address(std::string_view address) {
  const auto refuse = [address](std::string_view why) {
    std::string message = "\"";
    message.append(address).append("\" ").append(why);
    return make_error(std::move(message));
  };
  const auto parsed = url::parse(address);
  if (!parsed) return refuse("is not a valid address");
  if (parsed->scheme != "https" || !parsed->host || parsed->host->empty()) {
    return refuse("is not an https address");
  }
  return {};
}

Result<Release> read_manifest(std::string_view text, std::string_view key) {
  // The size is checked before parsing, so an oversized answer is never parsed; parsing without
  // exceptions turns bad JSON into a discarded value.
  if (text.size() > max_manifest_bytes) return make_error("the update manifest is too large");
  const auto manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded()) return make_error("the update manifest is not valid JSON");
  if (!manifest.is_object()) return make_error("the update manifest is not a JSON object");

  Release release;
  const auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) {
    return make_error("the update manifest has no \"version\" text");
  }
  release.version_text = version->get<std::string>();
  // version_text keeps the string as written; version holds the parsed form used for comparison.
  auto parsed = record::parse_semver(release.version_text);
  if (!parsed) {
    return make_error("the update manifest's version \"" + release.version_text +
                      "\" is not a semantic version: " + parsed.error().message);
  }
  release.version = std::move(parsed.value());

  auto notes = optional_text(manifest, "notes");
  if (!notes) return notes.error();
  release.notes = std::move(notes.value());
  auto date = optional_text(manifest, "pub_date");
  if (!date) return date.error();
  if (*date && !is_rfc3339(**date)) {
    return make_error("the update manifest's pub_date \"" + **date + "\" is not an RFC 3339 date");
  }
  release.pub_date = std::move(date.value());

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return make_error("the update manifest has no \"platforms\" object");
  }
  // Only this platform's entry is examined, so malformed entries for other platforms cause no
  // error.
  const auto entry = platforms->find(std::string(key));
  if (entry == platforms->end()) {
    return make_error("the update manifest has no release for " + std::string(key));
  }
  if (!entry->is_object()) {
    return make_error("the update manifest's " + std::string(key) + " entry is not an object");
  }
  const auto address = entry->find("url");
  const auto signature = entry->find("signature");
  if (address == entry->end() || !address->is_string()) {
    return make_error("the update manifest's " + std::string(key) + " entry has no \"url\" text");
  }
  if (signature == entry->end() || !signature->is_string()) {
    return make_error("the update manifest's " + std::string(key) +
                      " entry has no \"signature\" text");
  }
  release.url = address->get<std::string>();
  // Checked while reading, so a returned Release never carries a non-https url.
  if (auto https = check_https_address(release.url); !https) {
    return make_error("the package address " + https.error().message);
  }
  // The signature is decoded and parsed here but not checked against any data.
  auto decoded = read_signature(signature->get<std::string>());
  if (!decoded) {
    return make_error("the package's signature cannot be read: " + decoded.error().message);
  }
  release.signature = std::move(decoded.value());
  return release;
}

bool is_update(const record::SemVer& release, const record::SemVer& running) {
  return release > running;
}

}  // namespace tolmi::updater
