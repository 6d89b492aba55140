#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"

namespace tolmi::updater {

// What one transfer may take. A transfer that passes one of them ends with an error.
struct TransferLimits {
  std::uint64_t max_bytes = 0;
  std::chrono::milliseconds connect_timeout{0};  // up to the end of the TLS handshake
  std::chrono::milliseconds total_timeout{0};    // the whole transfer
  std::chrono::seconds stall_timeout{0};         // this long without a byte
};

// How the updater reaches its servers. By default only the system's certificate authorities
// are trusted.
struct Transport {
  std::optional<std::string> ca_file;  // trusted instead of the system's; test builds set it
  std::string user_agent = "tolmi-updater";
};

// Called on the transferring thread: once before the first byte (with the announced length
// when the server gave one), then for each piece of the body. An error ends the transfer.
struct Receiver {
  std::function<Status(std::optional<std::uint64_t> content_length)> started;
  std::function<Status(std::span<const std::uint8_t> piece)> received;
};

// A GET over HTTPS with the server's certificate and host name verified; redirects are
// followed only to https addresses. When cancel becomes true the transfer ends with an error.
Status https_get(const std::string& address, const TransferLimits& limits,
                 const Transport& transport, const Receiver& receiver,
                 const std::atomic<bool>* cancel = nullptr);

// The whole body as text.
Result<std::string> https_get_text(const std::string& address, const TransferLimits& limits,
                                   const Transport& transport,
                                   const std::atomic<bool>* cancel = nullptr);

}  // namespace tolmi::updater
