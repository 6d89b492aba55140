/*
 * Serves fixed pages over loopback HTTP for the tests: the constructor binds a listener and starts
 * serve() on a thread, which accepts connections and gives each a worker thread running answer().
 * answer() reads one request head and records its path under mutex_. It then replies with a page,
 * a redirect or a 404, or holds the connection until shutdown. The destructor sets stopping_,
 * wakes held workers and joins the serve thread before the workers. Static initialization may
 * first move the process into a network namespace of its own.
 */
#include "e2e/http_fixture.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tolmi::e2e {

namespace {

// The trusted development origin is a fixed port, so test processes that serve it would queue
// for it (and run past their deadline on a busy machine). Each test process that serves pages
// takes a network namespace of its own, with only its own loopback, before any thread starts;
// everything it starts (the program, Xvfb, the bus) inherits it. Where that is not allowed
// (not root), the shared loopback stays and the fixture waits for the port.
bool own_loopback() {
  // A new network namespace starts with its loopback down, so lo's flags are read, IFF_UP is added
  // and they are written back; the result is true only if every step succeeded.
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(probe, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  up = up && ioctl(probe, SIOCSIFFLAGS, &request) == 0;
  close(probe);
  return up;
}

// Runs during static initialization, before main, which is how it comes before any thread; the
// value itself is not read.
[[maybe_unused]] const bool has_own_loopback = own_loopback();

}  // namespace

HttpFixture::HttpFixture(std::map<std::string, Page> pages, std::uint16_t port,
                         std::chrono::milliseconds bind_limit)
    : pages_(std::move(pages)) {
  // Port 0 is tried once, and a failure there leaves listener_ at -1, port_ at 0 and no serve
  // thread. A fixed port is retried every 100 ms until the deadline, each try with a fresh socket.
  const auto deadline = std::chrono::steady_clock::now() + bind_limit;
  for (;;) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener_, 16) == 0) {
      socklen_t length = sizeof address;
      // With port 0 the kernel chooses the port, so port_ is read back from the bound socket
      // rather than taken from the argument.
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
      port_ = ntohs(address.sin_port);
      break;
    }
    close(listener_);
    listener_ = -1;
    if (port == 0 || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  thread_ = std::thread([this] { serve(); });
}

HttpFixture::~HttpFixture() {
  {
    // stopping_ is set under the mutex so a worker in stopped_.wait cannot test the predicate,
    // miss the flag and sleep through the notify below.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  // The serve thread is joined first because it alone appends to workers_; after that the list no
  // longer changes while its threads are joined.
  if (thread_.joinable()) thread_.join();
  for (auto& worker : workers_) worker.join();
  if (listener_ >= 0) close(listener_);
}

std::string HttpFixture::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> HttpFixture::requested() const {
  const std::lock_guard lock(mutex_);
  return requested_;
}

void HttpFixture::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    workers_.emplace_back([this, client] {
      answer(client);
      close(client);
    });
  }
}

void HttpFixture::answer(int client) {
  std::string request;
  // Reads until the blank line that ends the head, or 64 KiB; any body is ignored. Each 100 ms
  // poll rechecks stopping_, so a connection that sends nothing still ends at shutdown.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 100) < 0 || stopping_) return;
    if ((p.revents & POLLIN) == 0) continue;
    char buffer[4096];
    const auto n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // The path is the request line's second word: "GET /a.html?x=1 HTTP/1.1" gives "/a.html?x=1",
  // which is recorded whole and then looked up as "/a.html".
  const auto first_space = request.find(' ');
  const auto second_space = request.find(' ', first_space + 1);
  if (first_space == std::string::npos || second_space == std::string::npos) return;
  auto path = request.substr(first_space + 1, second_space - first_space - 1);
  {
    const std::lock_guard lock(mutex_);
    requested_.push_back(path);
  }
  const auto query = path.find('?');
  if (query != std::string::npos) path.erase(query);
  const auto page = pages_.find(path);
  std::string response;
  if (page == pages_.end()) {
    response =
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
        "Connection: close\r\n\r\nnot found";
  } else if (page->second.never_answers) {
    // Holds the worker until the destructor sets stopping_; the connection is then closed with
    // nothing sent.
    std::unique_lock lock(mutex_);
    stopped_.wait(lock, [this] { return stopping_.load(); });
    return;
  } else if (!page->second.location.empty()) {
    response = "HTTP/1.1 " + std::to_string(page->second.status) + " Redirect\r\nLocation: " +
               page->second.location +
               "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  } else {
    response = "HTTP/1.1 200 OK\r\nContent-Type: " + page->second.content_type +
               "\r\nContent-Length: " + std::to_string(page->second.body.size()) +
               "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page->second.body;
  }
  std::size_t sent = 0;
  while (sent < response.size()) {
    // MSG_NOSIGNAL makes a write to a client that has gone return an error instead of raising
    // SIGPIPE in the test process.
    const auto n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace tolmi::e2e
