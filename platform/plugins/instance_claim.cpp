/*
 * Decides whether this launch becomes the running instance or a second launch, using an exclusive
 * flock on "<identifier>.lock" in a private per-user folder. The holder of the lock replaces any
 * stale "<identifier>.sock" with a listening socket and returns both descriptors as the claim. A
 * launch that finds the lock taken builds its framed hand-over once: a 4-byte length, then the
 * working directory and the arguments. It retries connecting and sending until one attempt
 * delivers or the wait runs out. Sockets are non-blocking, and poll bounds each send and receive
 * by the same deadline.
 */
#include "plugins/instance_claim.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "plugins/command_line.hpp"

namespace fs = std::filesystem;

namespace tolmi::plugins {

namespace {

using Clock = std::chrono::steady_clock;
using Fd = UniqueFd;

constexpr auto retry_pause = std::chrono::milliseconds(10);

std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Rounds down to whole milliseconds and never goes below zero, so poll never gets a negative
// timeout, which would mean waiting forever.
int millis_left(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for events or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int rc = ::poll(&entry, 1, millis_left(deadline));
    if (rc > 0) return true;
    if (rc == 0) return false;
    // An interrupted poll waits again with the time that is left; any other error, and a passed
    // deadline, end the wait.
    if (errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that has closed into an error return instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full socket buffer waits for room until the deadline; a zero-byte send and any other error
    // fail.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline)) {
      continue;
    }
    return false;
  }
  return true;
}

bool read_exact(int fd, char* out, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, out, size, 0);
    if (n > 0) {
      out += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLIN, deadline)) continue;
    return false;
  }
  return true;
}

std::string frame(std::string_view payload) {
  // The length is written most significant byte first, so a 300-byte payload starts with the bytes
  // 00 00 01 2C.
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out.reserve(hand_over_size_bytes + payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((size >> static_cast<unsigned>(shift)) & 0xFFU));
  }
  out.append(payload);
  return out;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto& text = path.native();
  // The path needs one more byte for its closing NUL, which the memcpy below copies too.
  if (text.size() >= sizeof(address.sun_path)) {
    return make_error("single-instance socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

const sockaddr* as_sockaddr(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);  // NOLINT: the socket API's own cast
}

// A folder that only this user can enter; create makes it when missing.
Status check_private_folder(const fs::path& folder, bool create) {
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error(system_error("cannot create " + folder.string()));
  }
  struct stat info {};
  // lstat does not follow symbolic links, so a link to a folder is refused as not a folder.
  if (::lstat(folder.c_str(), &info) != 0) return make_error(system_error(folder.string()));
  if (!S_ISDIR(info.st_mode)) return make_error(folder.string() + " is not a folder");
  if (info.st_uid != ::geteuid()) return make_error(folder.string() + " belongs to another user");
  // Any group or other permission bit refuses the folder: mode 0750 fails and 0700 passes.
  if ((info.st_mode & 077U) != 0) return make_error(folder.string() + " is open to other users");
  return {};
}

enum class Delivery : std::uint8_t { not_connected, delivered };

// One attempt of a second launch: connect, send, wait for the acknowledgement. Once the whole
// message is written it counts as delivered, so it is never sent twice.
Delivery hand_over(const sockaddr_un& address, const std::string& message,
                   Clock::time_point deadline) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Delivery::not_connected;
  // A failed connect, for example when no one listens on the path yet, is left to the caller to
  // retry.
  if (::connect(fd.get(), as_sockaddr(address), sizeof address) != 0) {
    return Delivery::not_connected;
  }
  if (!write_all(fd.get(), message, deadline)) return Delivery::not_connected;
  char ack = 0;
  (void)read_exact(fd.get(), &ack, 1, deadline);
  return Delivery::delivered;
}

Result<Fd> listen_on(const sockaddr_un& address, const fs::path& path) {
  // A socket left by an instance that ended without cleaning up; the lock says it is dead.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return make_error(system_error("cannot remove " + path.string()));
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return make_error(system_error("socket"));
  if (::bind(fd.get(), as_sockaddr(address), sizeof address) != 0) {
    return make_error(system_error("cannot bind " + path.string()));
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return make_error(system_error("listen"));
  return fd;
}

// The framed message of this launch; nothing when it cannot be sent at all.
std::optional<std::string> own_hand_over(const SingleInstanceOptions& options) {
  // Options override the process's values, and a value that cannot be read is left empty rather
  // than failing the launch.
  HandOver message;
  if (options.args) {
    message.args = *options.args;
  } else if (auto args = own_command_line()) {
    message.args = std::move(args.value());
  }
  if (options.cwd) {
    message.cwd = *options.cwd;
  } else if (auto cwd = own_working_directory()) {
    message.cwd = std::move(cwd.value());
  }
  auto payload = encode_hand_over(message);
  if (!payload) return std::nullopt;
  return frame(payload.value());
}

}  // namespace

Result<std::optional<InstanceClaim>> claim_single_instance(std::string_view identifier,
                                                           const SingleInstanceOptions& options) {
  fs::path folder;
  if (options.folder) {
    folder = *options.folder;
    if (auto status = check_private_folder(folder, true); !status) return status.error();
  } else {
    auto found = single_instance_folder();
    if (!found) return found.error();
    folder = std::move(found.value());
  }
  const fs::path socket_path = folder / (std::string(identifier) + ".sock");
  const fs::path lock_path = folder / (std::string(identifier) + ".lock");
  auto address = socket_address(socket_path);
  if (!address) return address.error();

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return make_error(system_error("cannot open " + lock_path.string()));

  std::optional<std::string> message;
  // One deadline covers all attempts, including the waits inside each send and receive.
  const auto deadline = Clock::now() + options.wait;
  for (;;) {
    // The lock lasts as long as the descriptor kept in the claim stays open.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = listen_on(address.value(), socket_path);
      if (!listener) return listener.error();
      return std::optional<InstanceClaim>(
          InstanceClaim{std::move(lock), std::move(listener.value()), socket_path});
    }
    if (errno == EINTR) continue;
    // EWOULDBLOCK is the only sign that another process holds the lock; any other failure is an
    // error.
    if (errno != EWOULDBLOCK) return make_error(system_error("cannot lock " + lock_path.string()));

    // Another instance holds the claim: this is a second launch.
    if (!message) {
      // Built on the first failed lock only, and reused for every later attempt.
      message = own_hand_over(options);
      // A launch whose message cannot be encoded still counts as a second launch, but it sends
      // nothing.
      if (!message) return std::optional<InstanceClaim>();
    }
    // Both outcomes end as a second launch. The deadline is checked only after an attempt, so at
    // least one attempt is made even when wait is zero.
    if (hand_over(address.value(), *message, deadline) == Delivery::delivered ||
        Clock::now() >= deadline) {
      return std::optional<InstanceClaim>();
    }
    std::this_thread::sleep_for(retry_pause);
  }
}

Result<fs::path> single_instance_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    const fs::path folder(runtime);
    if (folder.is_absolute() && check_private_folder(folder, false)) return folder;
  }
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  // When the temporary folder cannot be found, "/tmp" is used, so user 1000 gets
  // "/tmp/tolmi-1000".
  if (error) temp = "/tmp";
  const fs::path folder = temp / ("tolmi-" + std::to_string(::geteuid()));
  if (auto status = check_private_folder(folder, true); !status) return status.error();
  return folder;
}

Result<std::string> encode_hand_over(const HandOver& message) {
  std::string payload;
  // For example, cwd "/home/u" with args {"app", "x"} encodes as "/home/u\0app\0x\0".
  auto add = [&payload](const std::string& text) {
    if (text.find('\0') != std::string::npos) return false;
    payload += text;
    payload += '\0';
    return true;
  };
  if (!add(message.cwd)) return make_error("the working directory holds a NUL byte");
  for (const auto& arg : message.args) {
    if (!add(arg)) return make_error("an argument holds a NUL byte");
  }
  return payload;
}

Result<HandOver> decode_hand_over(std::string_view payload) {
  // The final NUL means every find below succeeds, so each text, the last one included, is
  // followed by its terminator.
  if (payload.empty() || payload.back() != '\0') {
    return make_error("a hand-over ends with a NUL byte");
  }
  HandOver message;
  bool first = true;
  while (!payload.empty()) {
    const auto end = payload.find('\0');
    std::string text(payload.substr(0, end));
    payload.remove_prefix(end + 1);
    // The first text is the working directory, so "\0" alone decodes to an empty directory and no
    // arguments.
    if (first) {
      message.cwd = std::move(text);
      first = false;
    } else {
      message.args.push_back(std::move(text));
    }
  }
  return message;
}

}  // namespace tolmi::plugins
