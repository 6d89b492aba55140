/*
 * Holds downloaded package bytes in an anonymous in-memory file and makes them immutable before
 * their signature is checked. append fills the file; seal then adds seals that forbid later
 * writes, growth or shrinking, and maps the contents read-only for bytes. verify_package seals,
 * then verifies, and only then wraps the bytes in a VerifiedPackage, so the bytes that were
 * checked cannot change afterwards.
 */
#include "updater/package.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tolmi::updater {

namespace {

// Reads errno, so call it straight after the failing system call.
Error system_error(const std::string& what) {
  return make_error(what + ": " + std::strerror(errno));
}

}  // namespace

Result<PackageBytes> PackageBytes::create() {
  PackageBytes bytes;
  // MFD_ALLOW_SEALING is what lets seal's F_ADD_SEALS succeed; MFD_CLOEXEC keeps the descriptor
  // out of programs this process executes.
  bytes.fd_ = UniqueFd(::memfd_create("tolmi-update", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!bytes.fd_) return system_error("cannot hold the download in memory");
  return bytes;
}

Result<PackageBytes> PackageBytes::sealed_copy(std::span<const std::uint8_t> bytes) {
  auto copy = create();
  if (!copy) return copy.error();
  if (auto status = copy->append(bytes); !status) return status.error();
  if (auto status = copy->seal(); !status) return status.error();
  return copy;
}

PackageBytes::PackageBytes(PackageBytes&& other) noexcept
    : fd_(std::move(other.fd_)),
      size_(std::exchange(other.size_, 0)),
      sealed_(std::exchange(other.sealed_, false)),
      map_(std::exchange(other.map_, nullptr)) {}

PackageBytes& PackageBytes::operator=(PackageBytes&& other) noexcept {
  if (this != &other) {
    // The current mapping is released first; the moved-from object is left unmapped, unsealed and
    // at size zero.
    unmap();
    fd_ = std::move(other.fd_);
    size_ = std::exchange(other.size_, 0);
    sealed_ = std::exchange(other.sealed_, false);
    map_ = std::exchange(other.map_, nullptr);
  }
  return *this;
}

PackageBytes::~PackageBytes() { unmap(); }

void PackageBytes::unmap() noexcept {
  if (map_ != nullptr) ::munmap(map_, size_);
  map_ = nullptr;
}

Status PackageBytes::append(std::span<const std::uint8_t> piece) {
  if (sealed_) return make_error("the package is sealed");
  while (!piece.empty()) {
    const ssize_t written = ::write(fd_.get(), piece.data(), piece.size());
    if (written < 0) {
      // write may be interrupted or take only part of the piece; the loop retries and advances
      // until the whole piece is written.
      if (errno == EINTR) continue;
      return system_error("cannot hold the download in memory");
    }
    piece = piece.subspan(static_cast<std::size_t>(written));
    size_ += static_cast<std::uint64_t>(written);
  }
  return {};
}

Status PackageBytes::seal() {
  // Sealing twice is a successful no-op, so verify_package can be given bytes that are already
  // sealed.
  if (sealed_) return {};
  if (::fcntl(fd_.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
      0) {
    return system_error("cannot seal the download");
  }
  // An empty file is not mapped, since mmap refuses length zero; bytes then returns an empty span.
  if (size_ > 0) {
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_.get(), 0);
    if (map == MAP_FAILED) return system_error("cannot map the download");
    map_ = map;
  }
  sealed_ = true;
  return {};
}

std::span<const std::uint8_t> PackageBytes::bytes() const {
  if (map_ == nullptr) return {};
  return {static_cast<const std::uint8_t*>(map_), size_};
}

Result<VerifiedPackage> verify_package(PackageBytes bytes, const PublicKey& key,
                                       const Signature& signature) {
  if (auto status = bytes.seal(); !status) return status.error();
  if (auto status = verify(key, signature, bytes.bytes()); !status) return status.error();
  return VerifiedPackage(std::move(bytes));
}

}  // namespace tolmi::updater
