#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tolmi::e2e {

// Talks to the test probe compiled into the program (platform/backends/gtk/probe.hpp).
class ProbeClient {
 public:
  explicit ProbeClient(std::string socket_path) : path_(std::move(socket_path)) {}

  // The probe's answer {"ok":..., ...}, or {"ok":false,"error":...} when it cannot be asked.
  nlohmann::json request(const nlohmann::json& request,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
  // The value of an answer that succeeded; nothing otherwise.
  std::optional<nlohmann::json> value(const nlohmann::json& request) const;
  // Runs body as an async function in the main window's page and gives its JSON result.
  std::optional<nlohmann::json> eval(const std::string& body) const;
  // The text a page call (a promise expression) settles with: "resolved: <json>" or
  // "rejected: <text>"; "no answer" when the page cannot be asked.
  std::string settle(const std::string& call) const;
  // Adds a page listener of the page event `name` that keeps each payload it hears; true once
  // the listener is registered.
  bool listen(const std::string& name) const;
  // The payloads that listener kept, in the order heard.
  nlohmann::json heard() const;

 private:
  std::string path_;
};

// How long an end-to-end test waits at most for what it expects. Generous, so that a busy
// machine slows a test down instead of failing it; waiting ends as soon as the condition holds.
inline constexpr std::chrono::milliseconds condition_deadline{60000};

// Polls until done() holds or the limit passes; says whether it holds.
bool wait_for(const std::function<bool()>& done,
              std::chrono::milliseconds limit = condition_deadline);

}  // namespace tolmi::e2e
