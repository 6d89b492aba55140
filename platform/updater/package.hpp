#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "updater/minisign.hpp"

namespace tolmi::updater {

// The bytes of a downloaded package in an anonymous memory file of this process. Once sealed,
// no process, this one included, can change, grow or shrink them; they are read through a
// read-only mapping.
class PackageBytes {
 public:
  static Result<PackageBytes> create();
  // For tests and benchmarks: a sealed copy of bytes.
  static Result<PackageBytes> sealed_copy(std::span<const std::uint8_t> bytes);

  PackageBytes(PackageBytes&& other) noexcept;
  PackageBytes& operator=(PackageBytes&& other) noexcept;
  PackageBytes(const PackageBytes&) = delete;
  PackageBytes& operator=(const PackageBytes&) = delete;
  ~PackageBytes();

  Status append(std::span<const std::uint8_t> piece);
  Status seal();
  [[nodiscard]] bool sealed() const { return sealed_; }
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // Empty until sealed.
  [[nodiscard]] std::span<const std::uint8_t> bytes() const;

 private:
  PackageBytes() = default;
  void unmap() noexcept;

  UniqueFd fd_;
  std::uint64_t size_ = 0;
  bool sealed_ = false;
  void* map_ = nullptr;
};

// Sealed package bytes whose signature has been checked. Only verify_package makes one, so an
// install can take nothing else.
class VerifiedPackage {
 public:
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return bytes_.bytes(); }

 private:
  explicit VerifiedPackage(PackageBytes bytes) : bytes_(std::move(bytes)) {}
  friend Result<VerifiedPackage> verify_package(PackageBytes bytes, const PublicKey& key,
                                                const Signature& signature);
  PackageBytes bytes_;
};

// Seals the bytes if they are not yet, then verifies the signature over exactly them.
Result<VerifiedPackage> verify_package(PackageBytes bytes, const PublicKey& key,
                                       const Signature& signature);

}  // namespace tolmi::updater
