// Arbitrary bytes as minisign public key and signature files, as text and in the base64 form
// the settings and manifests hold. Properties: a refused file gives an error text and never
// throws; a key or signature that is read writes back to a file that reads to the same value;
// base64 has one spelling per byte string; a key id prints as minisign prints it; and a
// signature made over the input with a key of the fuzzer's verifies, and stops verifying when
// the data or the trusted comment changes.

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "minisign_text.hpp"
#include "updater/minisign.hpp"

namespace {

using tolmi::fuzz::check;
using tolmi::fuzz::check_error_told;
using tolmi::fuzz::no_throw;
namespace updater = tolmi::updater;

// The fuzzer's own signer: the public half with its key id, and the secret half used by sign.
struct KeyPair {
  updater::PublicKey public_key;
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
};

const KeyPair& key_pair() {
  static const KeyPair pair = [] {
    check(sodium_init() >= 0, "the cryptography library did not start");
    KeyPair made;
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(made.public_key.key.data(), made.secret.data(), seed.data());
    made.public_key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
    return made;
  }();
  return pair;
}

// Reads the id bytes last to first, so byte 0 is the lowest. For {1,2,3,4,5,6,7,8} the number is
// 0x0807060504030201, so the text must be "807060504030201": hex, with no leading zero unless the
// text is just "0".
void check_key_id_text(const updater::KeyId& id) {
  const auto text = updater::key_id_text(id);
  std::uint64_t number = 0;
  for (std::size_t i = id.size(); i > 0; --i) number = number << 8U | id[i - 1];
  check(!text.empty() && (text.size() == 1 || text.front() != '0') &&
            std::strtoull(text.c_str(), nullptr, 16) == number,
        "a key id prints as another number");
}

void check_key_file(std::string_view text) {
  const auto key = no_throw([&] { return updater::parse_public_key_file(text); },
                            "parse_public_key_file threw");
  check_error_told(key, "a refused key has no error text");
  if (!key) return;
  const auto again = updater::parse_public_key_file(tolmi::fuzz::public_key_file(*key));
  check(again && again->key_id == key->key_id && again->key == key->key,
        "a key written back reads differently");
  check_key_id_text(key->key_id);
}

// A file read from fuzz input is not signed by the fuzzer's key, so checking it against that key
// over empty data has to fail.
void check_signature_file(std::string_view text) {
  const auto signature = no_throw([&] { return updater::parse_signature_file(text); },
                                  "parse_signature_file threw");
  check_error_told(signature, "a refused signature has no error text");
  if (!signature) return;
  const auto again = updater::parse_signature_file(tolmi::fuzz::signature_file(*signature));
  check(again && tolmi::fuzz::same(*again, *signature), "a signature written back reads differently");
  check(!updater::verify(key_pair().public_key, *signature, {}), "a foreign signature verifies");
}

// Ed25519 detached signature, 64 bytes. The nullptr skips reporting its length.
void sign(std::span<const std::uint8_t> message, std::span<std::uint8_t, 64> out) {
  crypto_sign_detached(out.data(), nullptr, message.data(), message.size(),
                       key_pair().secret.data());
}

// Builds a signature the way minisign does. The low bit of the first byte picks prehashed (BLAKE2b
// of the data, 64 bytes) or plain, and empty data always gives plain. For example, a first byte of
// 0x41 gives prehashed. The trusted comment is the input with its line breaks removed.
void check_signing(std::span<const std::uint8_t> data, std::string_view input) {
  updater::Signature signature;
  signature.prehashed = !data.empty() && (data[0] & 1U) != 0;
  signature.key_id = key_pair().public_key.key_id;
  // Line breaks are dropped because the trusted comment must fit on its one line of the signature
  // file.
  for (const char c : input) {
    if (c != '\n' && c != '\r') signature.trusted_comment += c;
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    sign(hash, signature.signature);
  } else {
    sign(data, signature.signature);
  }
  // The global signature covers the signature bytes followed by the trusted comment, which is why
  // changing only the comment must fail to verify below.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  sign(signed_comment, signature.global_signature);

  const auto& key = key_pair().public_key;
  check(static_cast<bool>(updater::verify(key, signature, data)), "a good signature fails");
  // Goes through the base64 form that settings and manifests hold, not only the plain file text.
  const auto file = updater::read_signature(tolmi::fuzz::base64(tolmi::fuzz::signature_file(signature)));
  check(file && tolmi::fuzz::same(*file, signature), "a signature file does not read back");
  check(static_cast<bool>(updater::verify(key, *file, data)), "a signature read back fails");

  std::vector<std::uint8_t> changed(data.begin(), data.end());
  // Appending one zero byte changes the data, and in the prehashed case its hash too.
  changed.push_back(0);
  check(!updater::verify(key, signature, changed), "a signature verifies other data");
  auto other_comment = signature;
  other_comment.trusted_comment += 'x';
  check(!updater::verify(key, other_comment, data), "a changed trusted comment verifies");
  auto other_key = key;
  // Only the id changes and the key bytes stay the same, so verify has to refuse on the id
  // mismatch alone.
  other_key.key_id[0] ^= 1U;
  check(!updater::verify(other_key, signature, data), "a signature of another key id verifies");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  check_key_file(input);
  check_signature_file(input);

  // Input that decodes must re-encode to exactly itself. Its bytes are then tried as key and
  // signature files, and the base64 readers must agree with the text readers on success.
  const auto decoded =
      no_throw([&] { return updater::decode_base64(input); }, "decode_base64 threw");
  check_error_told(decoded, "refused base64 has no error text");
  if (decoded) {
    check(tolmi::fuzz::base64(*decoded) == input, "a base64 text has a second spelling");
    check_key_file(*decoded);
    check_signature_file(*decoded);
    const auto key = updater::read_public_key(input);
    const auto key_text = updater::parse_public_key_file(*decoded);
    check(key.has_value() == key_text.has_value(), "the two key readers disagree");
    const auto signature = updater::read_signature(input);
    const auto signature_text = updater::parse_signature_file(*decoded);
    check(signature.has_value() == signature_text.has_value(),
          "the two signature readers disagree");
  }

  // The same bytes serve as the signed data and, with line breaks removed, as the trusted comment.
  check_signing(std::span(data, size), input);
  return 0;
}
