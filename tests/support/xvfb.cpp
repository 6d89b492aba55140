/*
 * Runs Xvfb as a child that reports the display number it took through a pipe (-displayfd), so
 * start() returns ":N" only once the server is ready; stop() ends it with SIGTERM and reaps it.
 */
#include "support/xvfb.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolmi::testing {

std::string Xvfb::start(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_ = fork();
  if (pid_ < 0) return {};
  if (pid_ == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    // Reached only when execlp failed; the child exits, the pipe's write end closes, and the
    // parent reads nothing and returns "".
    _exit(127);
  }
  close(fds[1]);
  // Xvfb writes the display number it took once it is ready for clients.
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

void Xvfb::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Resetting pid_ makes a second call, such as the destructor's, do nothing.
  pid_ = -1;
}

}  // namespace tolmi::testing
