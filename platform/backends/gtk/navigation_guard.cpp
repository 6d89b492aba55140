/*
 * Serves the navigation guard on an abstract Unix socket whose name carries the process id and a
 * random suffix. start binds the socket and puts the listener on the GLib main loop.
 * on_listener_ready accepts each pending connection from the same user and gives it its own fd
 * watch. on_connection_ready buffers what arrives and splits it into newline-ended lines for
 * answer_line. The first line must equal the token; each later line is a page id, a space and an
 * address, answered with '1' or '0'. Any failure drops the connection and closes its fd.
 */
#include "backends/gtk/navigation_guard.hpp"

#include <glib-unix.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>

namespace tolmi::shell::gtk {

namespace {

// A top document's address and its page id fit; a longer line is no request of ours.
constexpr std::size_t max_line_bytes = (1 << 20) + 64;
// 32 random bytes, which become a 64-character hex token.
constexpr std::size_t token_bytes = 32;

// Callback data for one connection's watch; free_watch deletes it when GLib destroys that source.
struct Watch {
  NavigationGuard* guard;
  int fd;
};

gboolean listener_ready(gint, GIOCondition, gpointer data) {
  static_cast<NavigationGuard*>(data)->on_listener_ready();
  return G_SOURCE_CONTINUE;
}

// Returning G_SOURCE_REMOVE makes GLib destroy the source, which runs free_watch on the Watch.
gboolean connection_ready(gint, GIOCondition, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  return watch->guard->on_connection_ready(watch->fd) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void free_watch(gpointer data) { delete static_cast<Watch*>(data); }

// getrandom may return fewer bytes than asked, so the loop keeps filling and retries on EINTR;
// zero or any other error fails. Each byte becomes two lowercase digits (0xa5 gives "a5"), so 8
// bytes give 16 characters.
Result<std::string> random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const auto n = getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error(std::string("no random bytes: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : raw) {
    const auto c = static_cast<unsigned char>(byte);
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The byte differences are ORed over the whole length and checked only at the end, so the loop's
// work does not depend on where the first mismatch is. Different lengths return false at once.
bool same_token(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return diff == 0;
}

// A failed getsockopt counts as a different user.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

}  // namespace

// On any error the returned unique_ptr is destroyed, and the destructor closes a listener that was
// already opened.
Result<std::unique_ptr<NavigationGuard>> NavigationGuard::start(Decide decide) {
  std::unique_ptr<NavigationGuard> guard(new NavigationGuard(std::move(decide)));
  auto suffix = random_hex(8);
  auto token = random_hex(token_bytes);
  if (!suffix || !token) return make_error("navigation guard: no random bytes");
  guard->name_ = "tolmi-navigation-" + std::to_string(getpid()) + "-" + suffix.value();
  guard->token_ = std::move(token.value());

  guard->listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (guard->listener_ < 0) return make_error("navigation guard: no socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path stays zeroed, so its first byte is NUL and the address is abstract. The name is not
  // NUL-terminated; the length passed to bind counts exactly the offset, that byte and the name.
  std::memcpy(address.sun_path + 1, guard->name_.data(), guard->name_.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + guard->name_.size());
  if (bind(guard->listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(guard->listener_, 16) != 0) {
    return make_error(std::string("navigation guard: cannot listen: ") + std::strerror(errno));
  }
  // The raw guard pointer stays valid because the destructor removes this source before the guard
  // is freed.
  guard->listener_source_ = g_unix_fd_add(guard->listener_, G_IO_IN, listener_ready, guard.get());
  return guard;
}

// Each connection is dropped first, which removes its source (freeing its Watch) and closes its
// fd; the listener follows.
NavigationGuard::~NavigationGuard() {
  while (!connections_.empty()) drop(connections_.begin()->first);
  if (listener_source_ != 0) g_source_remove(listener_source_);
  if (listener_ >= 0) close(listener_);
}

void NavigationGuard::on_listener_ready() {
  for (;;) {
    // Both sockets are non-blocking, so accept4 fails with nothing pending and ends the loop, and
    // the recv loop later stops at EAGAIN.
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!peer_is_this_user(fd)) {
      close(fd);
      continue;
    }
    // A new entry starts unproven with an empty buffer.
    auto& connection = connections_[fd];
    connection.source = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd,
                                           static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                           connection_ready, new Watch{this, fd}, free_watch);
  }
}

// An unknown fd is ignored; the source is removed before the fd is closed.
void NavigationGuard::drop(int fd) {
  const auto found = connections_.find(fd);
  if (found == connections_.end()) return;
  if (found->second.source != 0) g_source_remove(found->second.source);
  connections_.erase(found);
  close(fd);
}

bool NavigationGuard::on_connection_ready(int fd) {
  const auto found = connections_.find(fd);
  if (found == connections_.end()) return false;
  auto& connection = found->second;
  char buffer[4096];
  for (;;) {
    // A return of zero means the peer closed, and it is handled with errors below.
    const auto n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      // The source goes with the return value; drop must not remove it a second time.
      connection.source = 0;
      drop(fd);
      return false;
    }
    connection.pending.append(buffer, static_cast<std::size_t>(n));
    // Each complete line is answered; a partial line stays in pending for the next read.
    for (std::size_t end; (end = connection.pending.find('\n')) != std::string::npos;) {
      const std::string line = connection.pending.substr(0, end);
      connection.pending.erase(0, end + 1);
      if (!answer_line(fd, connection, line)) {
        connection.source = 0;
        drop(fd);
        return false;
      }
    }
    // Only an unfinished line remains here, so a line longer than max_line_bytes ends the
    // connection.
    if (connection.pending.size() > max_line_bytes) {
      connection.source = 0;
      drop(fd);
      return false;
    }
  }
  return true;
}

bool NavigationGuard::answer_line(int fd, Connection& connection, std::string_view line) {
  if (!connection.proven) {
    connection.proven = same_token(line, token_);
    return connection.proven;
  }
  const auto space = line.find(' ');
  std::uint64_t page_id = 0;
  if (space == std::string_view::npos ||
      std::from_chars(line.data(), line.data() + space, page_id).ptr != line.data() + space) {
    return false;
  }
  bool go = false;
  // An exception from decide_ counts as a refusal.
  try {
    go = decide_(page_id, line.substr(space + 1));
  } catch (...) {
    go = false;
  }
  const char answer = go ? '1' : '0';
  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; anything but one byte sent
  // drops the connection.
  return send(fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

}  // namespace tolmi::shell::gtk
