#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "e2e/child_process.hpp"

namespace tolmi::e2e {

// A private desktop for one test program: an Xvfb display, the openbox window manager on it
// and a D-Bus session bus, started on first use and stopped when the program ends. Nothing of
// the machine's own display or session is used.
class DesktopSession {
 public:
  // The session, or nothing with the reason in `why` when a piece could not start.
  static DesktopSession* get(std::string* why = nullptr);

  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  [[nodiscard]] const std::string& display() const { return display_; }
  // What a program needs in its environment to use this desktop.
  [[nodiscard]] std::map<std::string, std::string> environment() const;

  // Stops the window manager (SIGSTOP), as one that never answers, until the object goes.
  class StoppedWindowManager {
   public:
    explicit StoppedWindowManager(pid_t pid);
    ~StoppedWindowManager();
    StoppedWindowManager(const StoppedWindowManager&) = delete;
    StoppedWindowManager& operator=(const StoppedWindowManager&) = delete;

   private:
    pid_t pid_;
  };
  [[nodiscard]] StoppedWindowManager stop_window_manager() const {
    return StoppedWindowManager(window_manager_.pid());
  }

 private:
  DesktopSession() = default;
  bool start(std::string& why);

  std::string display_;
  std::string bus_address_;
  std::string scratch_;
  ChildProcess xvfb_;
  ChildProcess window_manager_;
  ChildProcess bus_;
};

}  // namespace tolmi::e2e
