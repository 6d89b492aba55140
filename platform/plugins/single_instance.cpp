#include "plugins/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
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
#include <memory>
#include <thread>
#include <utility>

#include "base/unique_fd.hpp"
#include "plugins/command_line.hpp"
#include "record/application_record.hpp"

namespace fs = std::filesystem;

namespace tolmi::plugins {

namespace {

using Clock = std::chrono::steady_clock;

// Longer command lines than this do not exist on Linux; anything bigger is not a hand-over.
constexpr std::uint32_t max_payload = 16U << 20U;
// How long the running instance waits for one message before it drops the connection.
constexpr auto read_deadline = std::chrono::seconds(2);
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

class SingleInstanceGuard {
 public:
  SingleInstanceGuard(shell::App& app, SecondInstanceCallback callback, Fd lock, Fd listener,
                      fs::path socket_path, Fd wake)
      : app_(app),
        callback_(std::move(callback)),
        lock_(std::move(lock)),
        listener_(std::move(listener)),
        wake_(std::move(wake)),
        socket_path_(std::move(socket_path)) {}
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;
  ~SingleInstanceGuard() { release(); }

  void start(std::weak_ptr<SingleInstanceGuard> self) {
    self_ = std::move(self);
    thread_ = std::thread([this] { serve(); });
  }

  // The socket goes before the lock, so whoever takes the lock next finds no listener of ours.
  void release() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof one);
      thread_.join();
    }
    if (listener_.valid()) {
      listener_.reset();
      ::unlink(socket_path_.c_str());
    }
    lock_.reset();
  }

 private:
  void serve() {
    for (;;) {
      std::array<pollfd, 2> fds{{{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
      const int rc = ::poll(fds.data(), fds.size(), -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      Fd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (connection.valid()) receive(connection.get());
    }
  }

  void receive(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return;
    if (peer.uid != ::geteuid()) return;

    const auto deadline = Clock::now() + read_deadline;
    std::array<unsigned char, 4> header{};
    if (!read_exact(fd, reinterpret_cast<char*>(header.data()), header.size(),
                    deadline)) {  // NOLINT
      return;
    }
    std::uint32_t length = 0;
    for (const auto byte : header) length = (length << 8U) | byte;
    if (length > max_payload) return;
    std::string payload(length, '\0');
    if (!read_exact(fd, payload.data(), payload.size(), deadline)) return;
    auto message = decode_hand_over(payload);
    if (!message) return;

    app_.post_to_main_thread([self = self_, message = std::move(message.value())] {
      if (auto guard = self.lock()) guard->callback_(guard->app_, message.args, message.cwd);
    });
    (void)write_all(fd, std::string_view(&ack_byte, 1), deadline);
  }

  shell::App& app_;
  SecondInstanceCallback callback_;
  Fd lock_;
  Fd listener_;
  Fd wake_;
  fs::path socket_path_;
  std::weak_ptr<SingleInstanceGuard> self_;
  std::thread thread_;
};

Result<Fd> listen_on(const sockaddr_un& address, const fs::path& path) {
  // A socket left by an instance that ended without cleaning up; the lock says it is dead.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return make_error(system_error("cannot remove " + path.string()));
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
      Fd wake(::eventfd(0, EFD_CLOEXEC));
      if (!wake.valid()) return make_error(system_error("eventfd"));
      auto guard = std::make_shared<SingleInstanceGuard>(app, callback, std::move(lock),
                                                         std::move(listener.value()), socket_path,
                                                         std::move(wake));
      guard->start(guard);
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
