#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/child_process.hpp"
#include "e2e/desktop_session.hpp"
#include "e2e/probe_client.hpp"

namespace tolmi::e2e {

// A window-shell program (the real one or the test harness) running on the test desktop with
// a home of its own, reachable through its probe.
class ShellProgram {
 public:
  // `unset` names variables the program starts without, the home folder's own included.
  ShellProgram(const std::string& executable, const std::filesystem::path& home,
               std::vector<std::string> args = {},
               std::map<std::string, std::string> extra_env = {},
               const std::vector<std::string>& unset = {});
  ~ShellProgram();
  ShellProgram(const ShellProgram&) = delete;
  ShellProgram& operator=(const ShellProgram&) = delete;

  // The probe answers, the first page has loaded and the window is on the display; and no load
  // is under way: the start page's own forward to the sign-in address (which a test cannot
  // reach) has failed, or another page has taken the start page's place.
  [[nodiscard]] bool wait_ready();
  [[nodiscard]] const ProbeClient& probe() const { return probe_; }
  [[nodiscard]] std::optional<nlohmann::json> eval(const std::string& body) const {
    return probe_.eval(body);
  }
  [[nodiscard]] std::string url() const;
  // Whether the probe has recorded a main-frame load record {what, uri} ("failed", ...).
  [[nodiscard]] bool saw_load(const std::string& what, const std::string& uri) const;
  [[nodiscard]] std::uint64_t xid() const { return xid_; }
  [[nodiscard]] std::string xid_text() const { return std::to_string(xid_); }
  [[nodiscard]] bool running() { return process_.running(); }
  [[nodiscard]] pid_t pid() const { return process_.pid(); }
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    return process_.wait_exit(limit);
  }
  int stop() { return process_.stop(); }
  // The page calls plugin:process|restart; true once the same process runs the program anew
  // and is ready again with a fresh page, each within limit.
  [[nodiscard]] bool restart_from_page(std::chrono::milliseconds limit);
  [[nodiscard]] std::string output() const;

 private:
  std::filesystem::path home_;
  ProbeClient probe_;
  ChildProcess process_;
  std::uint64_t xid_ = 0;
};

// Waits until the page of the program behind `probe` is ready as ShellProgram::wait_ready says,
// or `alive` turns false; gives the main window's X id once ready.
std::optional<std::uint64_t> wait_page_ready(const ProbeClient& probe,
                                             const std::function<bool()>& alive);
// The main window's committed address.
[[nodiscard]] std::string page_url(const ProbeClient& probe);
// Whether the probe has recorded a main-frame load record {what, uri} ("failed", ...).
[[nodiscard]] bool saw_page_load(const ProbeClient& probe, const std::string& what,
                                 const std::string& uri);

// Runs an X client (xdotool, xprop, xwininfo) on the test desktop.
Ran x_run(const std::vector<std::string>& argv);
// The client area of an X window as xwininfo reports it.
struct Geometry {
  int width = 0;
  int height = 0;
};
std::optional<Geometry> window_geometry(std::uint64_t xid);

// Each test gets the shared desktop and a fresh home folder, removed afterwards.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  [[nodiscard]] const std::filesystem::path& home() const { return home_; }

 private:
  std::filesystem::path home_;
};

}  // namespace tolmi::e2e
