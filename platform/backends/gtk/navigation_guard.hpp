#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolmi::shell::gtk {

// The program's end of the web processes' navigation guard: an abstract Unix socket on the
// main loop. Each web process connects once, proves itself with the token it was given at
// launch (and by running as this user), then asks one line at a time whether its page's top
// document may request an address; the answer is one byte. Main thread only.
class NavigationGuard {
 public:
  // Decides for the page with the engine's page id; true lets the request go.
  using Decide = std::function<bool(std::uint64_t page_id, std::string_view uri)>;

  static Result<std::unique_ptr<NavigationGuard>> start(Decide decide);
  ~NavigationGuard();
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;

  // What a web process needs to reach this guard.
  [[nodiscard]] const std::string& socket_name() const { return name_; }
  [[nodiscard]] const std::string& token() const { return token_; }

  void on_listener_ready();
  // False once the connection is gone.
  bool on_connection_ready(int fd);

 private:
  explicit NavigationGuard(Decide decide) : decide_(std::move(decide)) {}
  struct Connection {
    guint source = 0;
    bool proven = false;
    std::string pending;
  };
  void drop(int fd);
  bool answer_line(int fd, Connection& connection, std::string_view line);

  Decide decide_;
  std::string name_;
  std::string token_;
  int listener_ = -1;
  guint listener_source_ = 0;
  std::map<int, Connection> connections_;
};

}  // namespace tolmi::shell::gtk
