#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace tolmi::plugins {

// What the single-instance guard is set up with; every value left empty is taken from the
// process.
struct SingleInstanceOptions {
  // The per-user folder of the socket and its lock; by default single_instance_folder().
  std::optional<std::filesystem::path> folder;
  // The argument list and working directory a second launch hands over.
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> cwd;
  // How long a second launch tries to reach the running instance before it gives up.
  std::chrono::milliseconds wait{5000};
  // How long the running instance gives one connection to send its whole message.
  std::chrono::milliseconds read_deadline{2000};
};

// The running instance's hold: the lock that says so, and the socket later launches reach it
// on. Whoever takes the lock next finds no listener of ours once both are closed.
struct InstanceClaim {
  UniqueFd lock;
  UniqueFd listener;
  std::filesystem::path socket_path;
};

// Either makes this process the running instance of `identifier` (the claim), or hands this
// launch to the running one and gives nothing: a second launch, which ends with status 0, also
// when the running instance did not take the message within options.wait. Needs nothing of the
// window shell, so a launch knows which it is before the shell is loaded.
Result<std::optional<InstanceClaim>> claim_single_instance(std::string_view identifier,
                                                           const SingleInstanceOptions& options);

// "$XDG_RUNTIME_DIR" when it is a private folder of this user, otherwise a 0700 folder of
// this user's in the temporary folder, created when missing. An error when neither is usable.
Result<std::filesystem::path> single_instance_folder();

// A second launch's message to the running instance.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;

  bool operator==(const HandOver&) const = default;
};

// The working directory and then each argument, every one ended by a NUL byte. Texts with a
// NUL in them cannot come from a command line and are refused.
Result<std::string> encode_hand_over(const HandOver& message);
Result<HandOver> decode_hand_over(std::string_view payload);

// The size of a hand-over's payload is sent first, as 4 bytes, most significant first.
inline constexpr std::size_t hand_over_size_bytes = 4;
// Longer command lines than this do not exist on Linux; anything bigger is not a hand-over.
inline constexpr std::uint32_t max_hand_over_payload = 16U << 20U;
// The running instance's answer to a hand-over it took.
inline constexpr char hand_over_ack = '\x01';

}  // namespace tolmi::plugins
