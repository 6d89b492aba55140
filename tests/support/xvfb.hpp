#pragma once

#include <sys/types.h>

#include <string>

namespace tolmi::testing {

// A private X display for one test program: Xvfb on a free display number.
class Xvfb {
 public:
  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() { stop(); }

  // Starts it with a screen such as "1280x800x24"; the display name (":N"), or "" when Xvfb
  // (Debian package xvfb) did not start.
  std::string start(const std::string& screen);
  void stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace tolmi::testing
