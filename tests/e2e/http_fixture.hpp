#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolmi::e2e {

// A tiny HTTP/1.1 server on 127.0.0.1 that plays a web application: fixed pages (or
// redirects) by path, 404 for the rest, every request path recorded. One request per connection, each connection
// on a thread of its own (an engine may open connections it sends nothing on).
class HttpFixture {
 public:
  struct Page {
    std::string content_type;
    std::string body;
    // A redirect: the status (such as 302) sent with this Location and no body.
    std::string location = {};
    int status = 302;
    // Takes the request and never answers it.
    bool never_answers = false;
  };

  // Port 0 takes a free port. A fixed port that another test holds is retried until
  // bind_limit passes; port() is 0 when it never came free.
  explicit HttpFixture(std::map<std::string, Page> pages, std::uint16_t port = 0,
                       std::chrono::milliseconds bind_limit = std::chrono::milliseconds(60000));
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string origin() const;
  [[nodiscard]] std::vector<std::string> requested() const;

 private:
  void serve();
  void answer(int client);

  std::map<std::string, Page> pages_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  // Wakes the requests that are never answered when the fixture goes.
  std::condition_variable stopped_;
  std::vector<std::string> requested_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

}  // namespace tolmi::e2e
