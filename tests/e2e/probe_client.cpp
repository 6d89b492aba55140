/*
 * ProbeClient talks to the program's probe over a Unix socket at path_, one connection per
 * request. Each request is a line of JSON, answered with one line of JSON. Any failure to connect,
 * send or read a whole answer comes back as an {"ok": false, "error": ...} object, so callers see
 * a single shape. value unwraps the answer, and eval, settle, listen and heard are built on it.
 * heard returns only what a page handler installed by listen has pushed. wait_for polls a
 * condition against a deadline.
 */
#include "e2e/probe_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace tolmi::e2e {

using nlohmann::json;

namespace {

json failure(const std::string& why) { return json{{"ok", false}, {"error", why}}; }

}  // namespace

json ProbeClient::request(const json& request, std::chrono::milliseconds limit) const {
  // A fresh socket for each request: the answer is read until its newline, then the connection is
  // closed.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure("socket failed");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path longer than sun_path is cut, keeping room for the terminating zero.
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return failure("probe not reachable");
  }
  const auto text = request.dump() + "\n";
  std::size_t sent = 0;
  while (sent < text.size()) {
    // With MSG_NOSIGNAL, a probe that closed its end gives an error here instead of a SIGPIPE
    // ending the test.
    const auto n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      close(fd);
      return failure("send failed");
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Reading continues until the text received so far ends in a newline. All reads share one
  // deadline.
  while (answer.empty() || answer.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or interruption loops back, and the deadline check then ends the wait.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const auto n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  // Parsing does not throw. A partial or empty answer, left by the deadline or by a closed peer,
  // becomes a failure carrying the raw text.
  auto parsed = json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return failure("no answer: " + answer);
  return parsed;
}

std::optional<json> ProbeClient::value(const json& r) const {
  auto answer = request(r);
  // A missing "ok" counts as false. A successful answer without "value" gives null, not nullopt.
  if (answer.value("ok", false) != true) return std::nullopt;
  return answer.value("value", json(nullptr));
}

std::optional<json> ProbeClient::eval(const std::string& body) const {
  return value(json{{"op", "eval"}, {"script", body}});
}

std::string ProbeClient::settle(const std::string& call) const {
  const auto result = eval("try { return 'resolved: ' + JSON.stringify(await " + call +
                           "); } catch (e) { return 'rejected: ' + e; }");
  return result && result->is_string() ? result->get<std::string>() : "no answer";
}

bool ProbeClient::listen(const std::string& name) const {
  // The payload list is created once per document, and each event the handler receives appends its
  // payload.
  const auto call =
      "(window.heard_payloads = window.heard_payloads || [],"
      "window.__bridge.invoke('plugin:event|listen', {event: " +
      json(name).dump() +
      ", target: {kind: 'Any'}, handler: window.__bridge.transformCallback("
      "(e) => window.heard_payloads.push(e.payload))}))";
  return settle(call).rfind("resolved: ", 0) == 0;
}

json ProbeClient::heard() const {
  auto payloads = eval("return window.heard_payloads || [];");
  return payloads ? *payloads : json();
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the first sleep and then every 25 ms. Past the deadline, false
  // is returned without a last check.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return true;
}

}  // namespace tolmi::e2e
