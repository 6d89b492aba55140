#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolmi::updater {

using KeyId = std::array<std::uint8_t, 8>;

// An Ed25519 public key as minisign writes it.
struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign signature file: the signature of the file (over its BLAKE2b-512 hash when
// prehashed), the trusted comment, and the global signature over both.
struct Signature {
  bool prehashed = false;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file: "untrusted comment: ..." and the key line.
Result<PublicKey> parse_public_key_file(std::string_view text);
// The same file in standard base64, as the program's settings hold it.
Result<PublicKey> read_public_key(std::string_view base64_file);

// The text of a signature file: untrusted comment, signature line, trusted comment, global
// signature line.
Result<Signature> parse_signature_file(std::string_view text);
// The same file in standard base64, as an update manifest holds it.
Result<Signature> read_signature(std::string_view base64_file);

// Hexadecimal, as minisign prints key ids (no leading zeros).
[[nodiscard]] std::string key_id_text(const KeyId& id);

// Checks that the key made the signature, the signature covers data, and the trusted comment is
// the one that was signed.
Status verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// Strict standard base64 with padding, the whole text; nothing for anything else.
Result<std::string> decode_base64(std::string_view text);

}  // namespace tolmi::updater
