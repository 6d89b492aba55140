#include "plugins/single_instance.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "log/logger.hpp"
#include "record/application_record.hpp"

namespace fs = std::filesystem;

namespace tolmi::plugins {

namespace {

using Fd = UniqueFd;

constexpr auto listen_retry = std::chrono::milliseconds(100);

// The running instance's side: hand-overs are read on the main loop, each connection on its own
// and under its own deadline, so a peer that sends half a message and goes quiet holds up
// nobody else.
class SingleInstanceGuard {
 public:
  SingleInstanceGuard(shell::App& app, SecondInstanceCallback callback, InstanceClaim claim,
                      std::chrono::milliseconds read_deadline)
      : app_(app),
        callback_(std::move(callback)),
        lock_(std::move(claim.lock)),
        listener_(std::move(claim.listener)),
        socket_path_(std::move(claim.socket_path)),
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
    listening_ = app_.backend().run_after(listen_retry, [this] {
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
        if (connection.received.size() > hand_over_size_bytes + std::size_t{max_hand_over_payload})
          return drop(id);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // The peer is gone or failed; a message it finished before it went still counts.
      ended = true;
      break;
    }
    const std::string& received = connection.received;
    if (received.size() >= hand_over_size_bytes) {
      std::uint32_t length = 0;
      for (std::size_t i = 0; i < hand_over_size_bytes; ++i) {
        length = (length << 8U) | static_cast<unsigned char>(received[i]);
      }
      if (length > max_hand_over_payload ||
          received.size() > hand_over_size_bytes + std::size_t{length})
        return drop(id);
      if (received.size() == hand_over_size_bytes + std::size_t{length}) return deliver(id);
    }
    if (ended) drop(id);
  }

  void deliver(std::uint64_t id) {
    Connection& connection = connections_.at(id);
    auto message =
        decode_hand_over(std::string_view(connection.received).substr(hand_over_size_bytes));
    if (!message) return drop(id);
    // The second launch waits for this byte; its socket has room for it.
    (void)::send(connection.fd.get(), &hand_over_ack, 1, MSG_NOSIGNAL);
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

Status set_up(shell::App& app, const SecondInstanceCallback& callback,
              const SingleInstanceOptions& options, std::shared_ptr<InstanceClaim> taken) {
  std::optional<InstanceClaim> claim;
  if (taken) {
    claim = std::move(*taken);
  } else {
    auto asked = claim_single_instance(app.record().config.identifier, options);
    if (!asked) return asked.error();
    claim = std::move(asked.value());
  }
  if (!claim) {
    // A second launch: its message went to the running instance.
    app.request_exit(0);
    return {};
  }
  auto guard = std::make_shared<SingleInstanceGuard>(app, callback, std::move(*claim),
                                                     options.read_deadline);
  guard->start();
  app.manage(std::move(guard));
  return {};
}

}  // namespace

shell::Plugin single_instance(SecondInstanceCallback callback, SingleInstanceOptions options,
                              std::shared_ptr<InstanceClaim> claim) {
  shell::Plugin plugin;
  plugin.name = "single-instance";
  plugin.setup = [callback = std::move(callback), options = std::move(options),
                  claim = std::move(claim)](shell::App& app) mutable {
    return set_up(app, callback, options, std::exchange(claim, nullptr));
  };
  return plugin;
}

shell::Plugin single_instance(SecondInstanceCallback callback) {
  return single_instance(std::move(callback), SingleInstanceOptions{});
}

void release_single_instance(shell::App& app) {
  if (auto* guard = app.state<SingleInstanceGuard>()) guard->release();
}

}  // namespace tolmi::plugins
