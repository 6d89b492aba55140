// The updater's in-process work: reading and judging an update manifest, and verifying a
// package's signature (MB/s), in both signature forms.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/package.hpp"

namespace {

using namespace tolmi;

// Holds a fresh key pair with a random key id. sodium_init must succeed before any other libsodium
// call, so failure aborts.
struct Signer {
  Signer() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(key.key.data(), secret);
    randombytes_buf(key.key_id.data(), key.key_id.size());
  }

  // A signature as minisign makes it, over the bytes or over their BLAKE2b-512 hash.
  updater::Signature sign(std::span<const std::uint8_t> data, bool prehashed) const {
    updater::Signature signature;
    signature.prehashed = prehashed;
    signature.key_id = key.key_id;
    std::vector<std::uint8_t> message(data.begin(), data.end());
    // In prehashed form the signed message is the 64-byte unkeyed BLAKE2b hash of the data;
    // otherwise it is a copy of the data itself.
    if (prehashed) {
      // assign resizes to crypto_generichash_BYTES_MAX zero bytes, which crypto_generichash then
      // overwrites with the hash.
      message.assign(crypto_generichash_BYTES_MAX, 0);
      crypto_generichash(message.data(), message.size(), data.data(), data.size(), nullptr, 0);
    }
    crypto_sign_detached(signature.signature.data(), nullptr, message.data(), message.size(),
                         secret);
    signature.trusted_comment = "timestamp:1700000000\tfile:tolmi-1.0.2.tar.gz";
    // The global signature covers the signature bytes followed by the trusted comment bytes, in
    // that order.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    crypto_sign_detached(signature.global_signature.data(), nullptr, global.data(), global.size(),
                         secret);
    return signature;
  }

  updater::PublicKey key;
  // Zeroed here and filled by crypto_sign_keypair in the constructor.
  unsigned char secret[crypto_sign_SECRETKEYBYTES] = {};
};

// Makes a minisign signature file for a prehashed signature over 16 bytes of value 1. The key line
// is "ED", then the key id, then the signature, base64-encoded; the whole file is then
// base64-encoded again.
std::string signature_file_base64(const Signer& signer) {
  const std::vector<std::uint8_t> data(16, 1);
  const auto signature = signer.sign(data, true);
  std::string line = "ED";
  line.append(signature.key_id.begin(), signature.key_id.end());
  line.append(signature.signature.begin(), signature.signature.end());
  const auto encode = [](const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), 0);
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);
    return text;
  };
  const std::string global(signature.global_signature.begin(), signature.global_signature.end());
  return encode("untrusted comment: signature from minisign secret key\n" + encode(line) +
                "\ntrusted comment: " + signature.trusted_comment + "\n" + encode(global) + "\n");
}

// A manifest as a release host serves it: three platforms and a paragraph of notes.
void read_manifest(benchmark::State& state) {
  const Signer signer;
  nlohmann::json platforms;
  for (const char* key : {"linux-x86_64", "linux-aarch64", "windows-x86_64"}) {
    platforms[key] = {{"url", std::string("https://releases.tolmi.example/") + key + ".tar.gz"},
                      {"signature", signature_file_base64(signer)}};
  }
  // The manifest text is serialised once, so each iteration times only reading and judging it.
  const auto text = nlohmann::json{
      {"version", "1.0.2"},
      {"notes", std::string(600, 'n')},
      {"pub_date", "2024-05-01T12:00:00Z"},
      {"platforms",
       platforms}}.dump();
  // The running version 1.0.1 is below the manifest's 1.0.2, so is_update compares two differing
  // versions.
  const auto running = record::parse_semver("1.0.1").value();
  for (auto _ : state) {
    auto release = updater::read_manifest(text, "linux-x86_64");
    benchmark::DoNotOptimize(updater::is_update(release->version, running));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void verify(benchmark::State& state, bool prehashed) {
  const Signer signer;
  // range(0) is in MiB. For example, Arg(16) gives 16 << 20 = 16,777,216 bytes.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)) << 20);
  // The data is random and is signed outside the loop, so only verify is timed.
  randombytes_buf(data.data(), data.size());
  const auto signature = signer.sign(data, prehashed);
  for (auto _ : state) {
    auto status = updater::verify(signer.key, signature, data);
    if (!status) state.SkipWithError(status.error().message.c_str());
  }
  // Bytes processed are iterations times the data size, which the library reports as MB/s.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

void verify_prehashed(benchmark::State& state) { verify(state, true); }
void verify_legacy(benchmark::State& state) { verify(state, false); }

// What a download costs beyond the transfer: into the sealed memory file, then verified.
void seal_and_verify(benchmark::State& state) {
  const Signer signer;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)) << 20);
  randombytes_buf(data.data(), data.size());
  const auto signature = signer.sign(data, true);
  for (auto _ : state) {
    auto bytes = updater::PackageBytes::create();
    // The data is appended in 16384-byte pieces, and the last piece is shorter if the size is not
    // a multiple. With Arg(16), 16,777,216 / 16,384 gives 1024 full pieces.
    for (std::size_t at = 0; at < data.size(); at += 16384) {
      (void)bytes->append(
          std::span(data).subspan(at, std::min<std::size_t>(16384, data.size() - at)));
    }
    // The filled bytes are moved into verify_package and are not reused.
    auto verified = updater::verify_package(std::move(bytes.value()), signer.key, signature);
    if (!verified) state.SkipWithError(verified.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

}  // namespace

BENCHMARK(read_manifest);
// Measures 1, 16 and 64 MiB of data.
BENCHMARK(verify_prehashed)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(verify_legacy)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(seal_and_verify)->Arg(16)->Unit(benchmark::kMillisecond);
