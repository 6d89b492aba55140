#include "plugins/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "base/unique_fd.hpp"
#include "log/logger.hpp"
#include "plugins/command_line.hpp"
#include "record/application_record.hpp"

namespace fs = std::filesystem;

namespace tolmi::plugins {

namespace {

using Clock = std::chrono::steady_clock;

// Longer command lines than this do not exist on Linux; anything bigger is not a hand-over.
constexpr std::uint32_t max_payload = 16U << 20U;
constexpr auto retry_pause = std::chrono::milliseconds(10);
constexpr char ack_byte = '\x01';

std::string system_error(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

using Fd = UniqueFd;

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
    if (errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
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
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out.reserve(4 + payload.size());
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
  if (::lstat(folder.c_str(), &info) != 0) return make_error(system_error(folder.string()));
  if (!S_ISDIR(info.st_mode)) return make_error(folder.string() + " is not a folder");
  if (info.st_uid != ::geteuid()) return make_error(folder.string() + " belongs to another user");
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
  if (::connect(fd.get(), as_sockaddr(address), sizeof address) != 0) {
    return Delivery::not_connected;
  }
  if (!write_all(fd.get(), message, deadline)) return Delivery::not_connected;
  char ack = 0;
  (void)read_exact(fd.get(), &ack, 1, deadline);
  return Delivery::delivered;
}

// The running instance's side: hand-overs are read on the main loop, each connection on its own
// and under its own deadline, so a peer that sends half a message and goes quiet holds up
// nobody else.
class SingleInstanceGuard {
 public:
  SingleInstanceGuard(shell::App& app, SecondInstanceCallback callback, Fd lock, Fd listener,
                      fs::path socket_path, std::chrono::milliseconds read_deadline)
      : app_(app),
        callback_(std::move(callback)),
        lock_(std::move(lock)),
        listener_(std::move(listener)),
        socket_path_(std::move(socket_path)),
        read_deadline_(read_deadline) {}
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  ~SingleInstanceGuard() { release(); }

  void start() {
    listening_ = app_.backend().watch_readable(listener_.get(), [this] { accept_waiting(); });
  }

  // The socket goes before the lock, so whoever takes the lock next finds no listener of ours.
  void release() {
    if (listening_) app_.backend().cancel(*std::exchange(listening_, std::nullopt));
    while (!connections_.empty()) drop(connections_.begin()->first);
    if (listener_.valid()) {
      listener_.reset();
      ::unlink(socket_path_.c_str());
    }
    lock_.reset();
  }

 private:
  struct Connection {
    Fd fd;
    std::string received;
    shell::SourceId watch = 0;
    shell::SourceId deadline = 0;
  };

  // More peers at once than this and the one waiting longest is let go, so descriptors cannot
  // run out and the newest connection, which may be a real hand-over, is always read.
  static constexpr std::size_t max_connections = 32;
  static constexpr std::size_t read_chunk = 64U << 10U;

  void accept_waiting() {
    for (;;) {
      Fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd.valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) pause_listening();
        return;
      }
      // Only this user's processes may hand over; another user's message is never read.
      ucred peer{};
      socklen_t size = sizeof peer;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
          peer.uid != ::geteuid()) {
        continue;
      }
      if (connections_.size() >= max_connections) drop(connections_.begin()->first);
      const auto id = next_connection_++;
      auto& connection = connections_[id];
      connection.fd = std::move(fd);
      auto& backend = app_.backend();
      connection.watch = backend.watch_readable(connection.fd.get(), [this, id] { receive(id); });
      connection.deadline = backend.run_after(read_deadline_, [this, id] { drop(id); });
    }
  }

  // Out of descriptors, say: the waiting connection stays queued and is tried again a little
  // later, rather than at once and again without end.
  void pause_listening() {
    if (listening_) app_.backend().cancel(*std::exchange(listening_, std::nullopt));
    listening_ = app_.backend().run_after(retry_pause * 10, [this] {
      listening_.reset();
      start();
    });
  }

  void receive(std::uint64_t id) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    Connection& connection = found->second;
    std::array<char, read_chunk> chunk{};
    bool ended = false;
    for (;;) {
      const ssize_t n = ::recv(connection.fd.get(), chunk.data(), chunk.size(), 0);
      if (n > 0) {
        connection.received.append(chunk.data(), static_cast<std::size_t>(n));
        if (connection.received.size() > 4 + std::size_t{max_payload}) return drop(id);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The peer is gone or failed; a message it finished before it went still counts.
      ended = true;
      break;
    }
    const std::string& received = connection.received;
    if (received.size() >= 4) {
      std::uint32_t length = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        length = (length << 8U) | static_cast<unsigned char>(received[i]);
      }
      if (length > max_payload || received.size() > 4 + std::size_t{length}) return drop(id);
      if (received.size() == 4 + std::size_t{length}) return deliver(id);
    }
    if (ended) drop(id);
  }

  void deliver(std::uint64_t id) {
    Connection& connection = connections_.at(id);
    auto message = decode_hand_over(std::string_view(connection.received).substr(4));
    if (!message) return drop(id);
    // The second launch waits for this byte; its socket has room for it.
    (void)::send(connection.fd.get(), &ack_byte, 1, MSG_NOSIGNAL);
    drop(id);
    log::info("single-instance", "hand-over from a second launch, with " +
                                     std::to_string(message->args.size()) + " arguments");
    // Last: the callback may give up the claim, which ends every source of the guard.
    callback_(app_, message->args, message->cwd);
  }

  void drop(std::uint64_t id) {
    const auto found = connections_.find(id);
    if (found == connections_.end()) return;
    app_.backend().cancel(found->second.watch);
    app_.backend().cancel(found->second.deadline);
    connections_.erase(found);
  }

  shell::App& app_;
  SecondInstanceCallback callback_;
  Fd lock_;
  Fd listener_;
  fs::path socket_path_;
  std::chrono::milliseconds read_deadline_;
  std::optional<shell::SourceId> listening_;
  std::map<std::uint64_t, Connection> connections_;
  std::uint64_t next_connection_ = 1;
};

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

Status set_up(shell::App& app, const SecondInstanceCallback& callback,
              const SingleInstanceOptions& options) {
  fs::path folder;
  if (options.folder) {
    folder = *options.folder;
    if (auto status = check_private_folder(folder, true); !status) return status;
  } else {
    auto found = single_instance_folder();
    if (!found) return found.error();
    folder = std::move(found.value());
  }
  const auto& identifier = app.record().config.identifier;
  const fs::path socket_path = folder / (identifier + ".sock");
  const fs::path lock_path = folder / (identifier + ".lock");
  auto address = socket_address(socket_path);
  if (!address) return address.error();

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock.valid()) return make_error(system_error("cannot open " + lock_path.string()));

  std::optional<std::string> message;
  const auto deadline = Clock::now() + options.wait;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listener = listen_on(address.value(), socket_path);
      if (!listener) return listener.error();
      auto guard = std::make_shared<SingleInstanceGuard>(app, callback, std::move(lock),
                                                         std::move(listener.value()), socket_path,
                                                         options.read_deadline);
      guard->start();
      app.manage(std::move(guard));
      return {};
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return make_error(system_error("cannot lock " + lock_path.string()));

    // Another instance holds the claim: this is a second launch.
    if (!message) {
      HandOver hand_over_message;
      if (options.args) {
        hand_over_message.args = *options.args;
      } else if (auto args = own_command_line()) {
        hand_over_message.args = std::move(args.value());
      }
      if (options.cwd) {
        hand_over_message.cwd = *options.cwd;
      } else if (auto cwd = own_working_directory()) {
        hand_over_message.cwd = std::move(cwd.value());
      }
      auto payload = encode_hand_over(hand_over_message);
      if (!payload) {
        app.request_exit(0);
        return {};
      }
      message = frame(payload.value());
    }
    if (hand_over(address.value(), *message, deadline) == Delivery::delivered ||
        Clock::now() >= deadline) {
      app.request_exit(0);
      return {};
    }
    std::this_thread::sleep_for(retry_pause);
  }
}

}  // namespace

shell::Plugin single_instance(SecondInstanceCallback callback, SingleInstanceOptions options) {
  shell::Plugin plugin;
  plugin.name = "single-instance";
  plugin.setup = [callback = std::move(callback), options = std::move(options)](shell::App& app) {
    return set_up(app, callback, options);
  };
  return plugin;
}

shell::Plugin single_instance(SecondInstanceCallback callback) {
  return single_instance(std::move(callback), SingleInstanceOptions{});
}

void release_single_instance(shell::App& app) {
  if (auto* guard = app.state<SingleInstanceGuard>()) guard->release();
}

Result<fs::path> single_instance_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
    const fs::path folder(runtime);
    if (folder.is_absolute() && check_private_folder(folder, false)) return folder;
  }
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error) temp = "/tmp";
  const fs::path folder = temp / ("tolmi-" + std::to_string(::geteuid()));
  if (auto status = check_private_folder(folder, true); !status) return status.error();
  return folder;
}

Result<std::string> encode_hand_over(const HandOver& message) {
  std::string payload;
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
  if (payload.empty() || payload.back() != '\0') {
    return make_error("a hand-over ends with a NUL byte");
  }
  HandOver message;
  bool first = true;
  while (!payload.empty()) {
    const auto end = payload.find('\0');
    std::string text(payload.substr(0, end));
    payload.remove_prefix(end + 1);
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
