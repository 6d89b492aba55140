// The program's end of the web processes' navigation guard, spoken to over its real socket as a
// web process (or any other process of the user) would.
#include "backends/gtk/navigation_guard.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolmi::shell::gtk {
namespace {

using namespace std::chrono_literals;

class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = NavigationGuard::start([this](std::uint64_t page, std::string_view uri) {
      asked.emplace_back(page, std::string(uri));
      return uri.starts_with("https://");
    });
    ASSERT_TRUE(started) << started.error().message;
    guard = std::move(started.value());
  }
  void TearDown() override {
    for (const int fd : sockets) shutdown(fd, SHUT_RDWR);
    for (auto& writer : writers) writer.join();
    for (const int fd : sockets) close(fd);
  }

  int connect_to_guard() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& name = guard->socket_name();
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    sockets.push_back(fd);
    return fd;
  }
  // From a thread of its own: a long text fills the socket before the guard reads it.
  void say(int fd, std::string text) {
    writers.emplace_back([fd, text = std::move(text)] {
      std::size_t sent = 0;
      while (sent < text.size()) {
        const auto n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    });
  }
  // Runs the main loop until the guard answers one byte, or closes the connection (nullopt).
  static std::optional<char> answer(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char byte = 0;
      const auto n = recv(fd, &byte, 1, 0);
      if (n == 1) return byte;
      return std::nullopt;
    }
    ADD_FAILURE() << "no answer and no hang-up";
    return std::nullopt;
  }

  std::unique_ptr<NavigationGuard> guard;
  std::vector<std::pair<std::uint64_t, std::string>> asked;
  std::vector<int> sockets;
  std::vector<std::thread> writers;
};

TEST_F(Guard, AnswersEachLineOfAProvenPeerInOrder) {
  const int fd = connect_to_guard();
  say(fd, guard->token() + "\n7 https://tolmi.example/app\n");
  EXPECT_EQ(answer(fd), '1');
  say(fd, "7 http://elsewhere.example/\n");
  EXPECT_EQ(answer(fd), '0');
  const std::vector<std::pair<std::uint64_t, std::string>> expected{
      {7, "https://tolmi.example/app"}, {7, "http://elsewhere.example/"}};
  EXPECT_EQ(asked, expected);
}

TEST_F(Guard, ALineSplitAcrossWritesIsOneRequest) {
  const int fd = connect_to_guard();
  say(fd, guard->token() + "\n12 https://tolmi");
  writers.back().join();
  writers.pop_back();
  g_main_context_iteration(nullptr, FALSE);
  say(fd, ".example/x\n");
  EXPECT_EQ(answer(fd), '1');
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].second, "https://tolmi.example/x");
}

struct BadPeer {
  const char* name;
  std::string text;  // {token} is the guard's token
};
void PrintTo(const BadPeer& row, std::ostream* out) { *out << row.name; }

class GuardRefuses : public Guard, public ::testing::WithParamInterface<BadPeer> {};

TEST_P(GuardRefuses, HangsUpWithoutAsking) {
  auto text = GetParam().text;
  if (const auto at = text.find("{token}"); at != std::string::npos)
    text.replace(at, 7, guard->token());
  const int fd = connect_to_guard();
  say(fd, text);
  EXPECT_EQ(answer(fd), std::nullopt);
  EXPECT_TRUE(asked.empty());
  // Other peers are served as before.
  const int good = connect_to_guard();
  say(good, guard->token() + "\n1 https://tolmi.example/\n");
  EXPECT_EQ(answer(good), '1');
}

INSTANTIATE_TEST_SUITE_P(
    Peers, GuardRefuses,
    ::testing::Values(BadPeer{"WrongToken", "0123\n1 https://tolmi.example/\n"},
                      BadPeer{"NoToken", "1 https://tolmi.example/\n"},
                      BadPeer{"PageIdNotANumber", "{token}\nseven https://tolmi.example/\n"},
                      BadPeer{"NoAddress", "{token}\n7\n"},
                      BadPeer{"OverlongLine", "{token}\n7 https://" + std::string(1100000, 'a')}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Guard, EachGuardHasItsOwnNameAndToken) {
  auto other = NavigationGuard::start([](std::uint64_t, std::string_view) { return true; });
  ASSERT_TRUE(other);
  EXPECT_NE(other.value()->socket_name(), guard->socket_name());
  EXPECT_NE(other.value()->token(), guard->token());
  EXPECT_EQ(guard->token().size(), 64u);
}

}  // namespace
}  // namespace tolmi::shell::gtk
