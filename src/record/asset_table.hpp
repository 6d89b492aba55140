#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tolmi::record {

// One asset: its key ("/" and the path inside the front-end directory) and its Brotli stream.
struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> compressed;
};

// The embedded asset table: a descriptor over constant data, so copying it copies two words.
// Every operation is const and keeps no state, so any thread may call any of them at any time.
class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The table's set-up step; there is nothing to prepare.
  void setup() const noexcept {}

  // The decompressed bytes of the asset whose key equals `path` byte for byte, or nothing when
  // no key matches or the stream does not decode to its end. Decompresses on every call.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view path) const;

  // The entries in table order, borrowed from the constant table.
  [[nodiscard]] std::span<const AssetEntry> list_assets() const noexcept { return entries_; }

  // The content-security-policy hashes of the page at `path`. No policy is configured, so
  // neither the shared list nor any page's own list holds a hash.
  [[nodiscard]] std::span<const std::string_view> asset_csp_hashes(
      std::string_view /*path*/) const noexcept {
    return {};
  }

 private:
  std::span<const AssetEntry> entries_;
};

}  // namespace tolmi::record
