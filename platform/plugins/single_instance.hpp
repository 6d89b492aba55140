#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "plugins/plugins.hpp"
#include "shell/app.hpp"

namespace tolmi::plugins {

// What the guard is set up with; every value left empty is taken from the process.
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

shell::Plugin single_instance(SecondInstanceCallback callback, SingleInstanceOptions options);

// Gives up the running instance's claim: the socket goes and the next launch becomes the
// running instance. Nothing happens when this process holds no claim. Main thread.
void release_single_instance(shell::App& app);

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

}  // namespace tolmi::plugins
