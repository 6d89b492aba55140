/*
 * Reads minisign public key and signature files and checks signatures with libsodium's Ed25519.
 * Both files reach the program as base64 of the whole file text. read_public_key and
 * read_signature strip that outer layer with decode_base64, split the result into lines with
 * lines_of, and decode each payload line to its fixed length. verify checks the data signature,
 * over a BLAKE2b-512 hash when the signature is prehashed, and then checks the global signature
 * that binds the trusted comment. libsodium is started once, on first use, through sodium_ready.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tolmi::updater {

namespace {

// Only the trusted comment's text after its prefix is kept; the untrusted comment's text is
// ignored.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// Payload sizes: two algorithm bytes, eight key id bytes, then a 32-byte key or a 64-byte
// signature. In base64, 42 bytes take 56 characters and 74 bytes take 100.
constexpr std::size_t key_line_bytes = 2 + 8 + 32;
constexpr std::size_t signature_line_bytes = 2 + 8 + 64;

bool sodium_ready() {
  // A function-local static, so sodium_init runs once even with concurrent first calls; a failure
  // is remembered and every later call fails too.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Lines without their line ends; a file written on another system may end lines with "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The length must be exact, so a payload one byte short or long is refused rather than truncated.
Result<std::string> decode_line(std::string_view line, std::size_t bytes, std::string_view what) {
  auto decoded = decode_base64(line);
  if (!decoded || decoded->size() != bytes) {
    return make_error(std::string(what) + " is not " + std::to_string(bytes) + " bytes of base64");
  }
  return decoded;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, std::string_view from) {
  // Copies exactly N bytes; every caller passes a view cut to N from a payload whose length
  // decode_line has checked.
  std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return make_error("the cryptography library did not start");
  // libsodium 1.0.18 reads every byte from 0x80 up as "/", so another text would decode to
  // the same bytes.
  const auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/' || c == '=';
  };
  if (!std::all_of(text.begin(), text.end(), in_alphabet)) return make_error("not base64");
  // Room for the output: each four characters give at most three bytes, plus slack; for example,
  // 100 characters allow 78 bytes.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // end must reach the end of the text, so input that libsodium decodes only in part is refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return make_error("not base64");
  }
  bytes.resize(length);
  return bytes;
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
    return make_error("a minisign public key file has a comment line and a key line");
  }
  auto bytes = decode_line(lines[1], key_line_bytes, "the public key");
  if (!bytes) return bytes.error();
  if (bytes->substr(0, 2) != "Ed") return make_error("the public key is not an Ed25519 key");
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<PublicKey> read_public_key(std::string_view base64_file) {
  auto text = decode_base64(base64_file);
  if (!text) return make_error("the public key is not base64");
  return parse_public_key_file(*text);
}

Result<Signature> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix)) {
    return make_error(
        "a minisign signature has an untrusted comment, a signature, a trusted comment and a "
        "global signature, one a line");
  }
  auto bytes = decode_line(lines[1], signature_line_bytes, "the signature");
  if (!bytes) return bytes.error();
  auto global = decode_line(lines[3], 64, "the global signature");
  if (!global) return global.error();
  Signature signature;
  const auto algorithm = bytes->substr(0, 2);
  // "Ed" signs the file bytes directly; "ED" signs their BLAKE2b-512 hash, which verify computes.
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return make_error("the signature is not an Ed25519 signature");
  }
  copy_into(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(signature.signature, std::string_view(*bytes).substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_into(signature.global_signature, *global);
  return signature;
}

Result<Signature> read_signature(std::string_view base64_file) {
  auto text = decode_base64(base64_file);
  if (!text) return make_error("the signature is not base64");
  return parse_signature_file(*text);
}

std::string key_id_text(const KeyId& id) {
  // minisign prints the little-endian number the eight bytes hold, in hexadecimal without
  // leading zeros.
  std::uint64_t number = 0;
  // Bytes are taken last to first, so the final byte is most significant: 01 followed by seven
  // zero bytes prints as "1".
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) number = number << 8 | *byte;
  // 16 hex digits cover 64 bits, plus the terminator.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%llX", static_cast<unsigned long long>(number));
  return digits;
}

Status verify(const PublicKey& key, const Signature& signature,
              std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return make_error("the cryptography library did not start");
  // Key ids are compared first, so a package signed with another key gets a message naming both
  // ids.
  if (signature.key_id != key.key_id) {
    return make_error("the package is signed with key " + key_id_text(signature.key_id) +
                      ", not with the trusted key " + key_id_text(key.key_id));
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  const std::uint8_t* message = data.data();
  unsigned long long message_length = data.size();
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    message = hash.data();
    message_length = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_length,
                                  key.key.data()) != 0) {
    return make_error("the package does not match its signature");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment text, so an
  // edited comment, or a comment taken from another signature, fails here.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return make_error("the signature's trusted comment does not match its global signature");
  }
  return {};
}

}  // namespace tolmi::updater
