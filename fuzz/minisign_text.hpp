#pragma once

// Writes minisign key and signature files from their values, so that the fuzz targets can
// check that what the readers take writes back to something they read the same way.

#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "updater/minisign.hpp"

namespace tolmi::fuzz {

inline std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

template <class Bytes>
void append(std::string& out, const Bytes& bytes) {
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::string public_key_file(const updater::PublicKey& key) {
  std::string line = "Ed";
  append(line, key.key_id);
  append(line, key.key);
  return "untrusted comment: minisign public key\n" + base64(line) + "\n";
}

// Lines end with "\r\n": the reader takes one "\r" off a line's end, so a trusted comment that
// itself ends with "\r" keeps it.
inline std::string signature_file(const updater::Signature& signature) {
  std::string line = signature.prehashed ? "ED" : "Ed";
  append(line, signature.key_id);
  append(line, signature.signature);
  std::string global;
  append(global, signature.global_signature);
  return "untrusted comment: signature\r\n" + base64(line) + "\r\ntrusted comment: " +
         signature.trusted_comment + "\r\n" + base64(global) + "\r\n";
}

inline bool same(const updater::Signature& a, const updater::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

}  // namespace tolmi::fuzz
