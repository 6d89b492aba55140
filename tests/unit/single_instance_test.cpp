/*
 * Exercises the single-instance guard end to end: a first launch claims a folder through a lock
 * file and a Unix socket, and each later launch hands its arguments and working directory over
 * that socket, then asks to exit with 0. The SingleInstance fixture makes a private temporary
 * folder for each test and builds options from it and from launch_wait. It runs later launches on
 * threads while serve_while pumps the first instance's backend, because a hand-over is only
 * acknowledged while that loop runs. Raw-socket helpers and a forked child probe framing,
 * deadlines and the peer check directly, and HandOverCodec checks that the NUL-separated payload
 * survives a round trip.
 */
#include "plugins/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "plugin_fixture.hpp"

namespace fs = std::filesystem;

namespace tolmi::plugins {
namespace {

using Args = std::vector<std::string>;

// One hand-over as the callback saw it; the defaulted equality lets whole vectors of deliveries be
// compared in one expectation.
struct Delivered {
  Args args;
  std::string cwd;
  bool operator==(const Delivered&) const = default;
};

class SingleInstance : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X characters and creates the directory with owner-only permissions,
  // which the guard accepts; FolderOpenToOtherUsersIsRefused widens them to see the refusal.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolmi-single-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  // Removes the folder together with whatever socket or lock file a test left in it.
  void TearDown() override { fs::remove_all(folder); }

  SingleInstanceOptions options(Args args, std::string cwd = "/work") {
    SingleInstanceOptions o;
    o.folder = folder;
    o.args = std::move(args);
    o.cwd = std::move(cwd);
    // Read from launch_wait when the options are built, so a test must change launch_wait before
    // it launches.
    o.wait = launch_wait;
    return o;
  }

  // A launch whose second-instance callback records what reaches it.
  std::unique_ptr<testing::PluginApp> launch(Args args, std::vector<Delivered>* delivered = nullptr,
                                             std::string cwd = "/work") {
    // Captures the pointer by value; with nullptr the hand-over is still accepted but nothing is
    // recorded.
    auto callback = [delivered](shell::App&, const Args& a, const std::string& c) {
      if (delivered != nullptr) delivered->push_back({a, c});
    };
    return std::make_unique<testing::PluginApp>(
        std::vector<shell::Plugin>{single_instance(callback, options(std::move(args), cwd))});
  }

  // A later launch made while the running instance's main loop serves it, as in a real
  // desktop; every launch in `others` runs on a thread of its own meanwhile.
  void serve_while(testing::PluginApp& running, const std::vector<std::function<void()>>& others) {
    // Atomic because the launch threads increment it while the main thread reads it in the
    // run_until predicate.
    std::atomic<std::size_t> finished{0};
    std::vector<std::thread> threads;
    for (const auto& other : others) {
      // Each thread copies its std::function and refers only to finished, which outlives it
      // because every thread is joined below.
      threads.emplace_back([&finished, other] {
        other();
        ++finished;
      });
    }
    // Runs the first instance's loop on this thread until every launch has returned; without it
    // the guard would neither accept nor acknowledge, and each launch would only end after its
    // wait. The 60-second bound keeps a hang from blocking forever, and the joins still run after
    // a timeout.
    EXPECT_TRUE(running.backend.run_until([&] { return finished == others.size(); },
                                          std::chrono::seconds(60)));
    for (auto& t : threads) t.join();
  }
  std::unique_ptr<testing::PluginApp> launch_served(testing::PluginApp& running, Args args,
                                                    std::string cwd = "/work") {
    std::unique_ptr<testing::PluginApp> second;
    // The lambda moves args and cwd out of this frame and assigns second on the worker thread;
    // second is read only after serve_while has joined that thread.
    serve_while(running, {[&] { second = launch(std::move(args), nullptr, std::move(cwd)); }});
    return second;
  }

  // The socket's name inside the folder; connect_and_send and the stale-socket and permission
  // tests build their addresses from it.
  [[nodiscard]] fs::path socket_path() const { return folder / "app.tolmi.desktop.sock"; }

  // A connection of this user's to the running instance, sending `bytes` and no more.
  [[nodiscard]] UniqueFd connect_and_send(const std::string& bytes) const {
    // SOCK_CLOEXEC keeps this descriptor out of any child process that a test forks.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    const auto* target = reinterpret_cast<const sockaddr*>(&address);  // NOLINT: the socket API
    if (::connect(fd.get(), target, sizeof address) != 0) {
      ADD_FAILURE() << "cannot connect: " << std::strerror(errno);
      return UniqueFd();
    }
    // An empty string connects without writing anything, which leaves the guard waiting on a
    // silent peer.
    if (!bytes.empty()) {
      EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The returned descriptor keeps the connection open for as long as the caller holds it;
    // nothing is read from it here.
    return fd;
  }

  fs::path folder;
  // Five seconds by default; RacingFirstLaunchesLeaveExactlyOneRunning lowers it so that unserved
  // launches give up sooner.
  std::chrono::milliseconds launch_wait{5000};
};

TEST_F(SingleInstance, SecondLaunchHandsOverAndAsksToExitWithZero) {
  std::vector<Delivered> delivered;
  auto first = launch({"/bin/tolmi"}, &delivered);
  ASSERT_TRUE(first->set_up) << first->set_up.error().message;
  // exit_request is empty for the instance that keeps running and holds 0 for a launch that handed
  // over.
  EXPECT_FALSE(first->app->exit_request());

  // The argument with a space must arrive as one element, and /home/u must arrive in place of the
  // default /work.
  auto second = launch_served(*first, {"/bin/tolmi", "tolmi://x", "two words"}, "/home/u");
  ASSERT_TRUE(second->set_up);
  EXPECT_EQ(second->app->exit_request(), 0);
  EXPECT_EQ(delivered,
            (std::vector<Delivered>{{{"/bin/tolmi", "tolmi://x", "two words"}, "/home/u"}}));
}

TEST_F(SingleInstance, SecondLaunchEndsBeforeLaterPluginsAndWindows) {
  auto first = launch({"/bin/tolmi"});
  ASSERT_TRUE(first->set_up);
  bool later = false;
  shell::Plugin after;
  after.name = "later";
  after.setup = [&later](shell::App&) {
    later = true;
    return Status{};
  };
  // A full shell is built so the test can see the handing-over launch stop at the guard: the
  // plugin added after it never sets up and the headless backend logs nothing.
  shell::Builder builder;
  builder.add_plugin(single_instance({}, options({"/bin/tolmi"}))).add_plugin(after);
  auto record = record::build_application_record(record::embedded_assets());
  ASSERT_TRUE(record);
  shell::headless::HeadlessBackend backend;
  // Starts as an error, so a thread that never assigned it fails the ASSERT below instead of
  // passing.
  Result<int> status = make_error("not run");
  serve_while(*first, {[&] {
    status = std::move(builder).run_window_shell(std::move(record.value()), backend);
  }});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status.value(), 0);
  EXPECT_FALSE(later);
  EXPECT_TRUE(backend.log.empty());
}

// As the executable does before it loads the window shell: the claim is taken first and the
// guard, set up later, serves it.
TEST_F(SingleInstance, ClaimTakenBeforeTheShellIsServedByTheGuard) {
  // Taken before any shell exists; the optional holds an InstanceClaim only for the launch that
  // won.
  auto claim = claim_single_instance("app.tolmi.desktop", options({"/bin/tolmi"}));
  ASSERT_TRUE(claim) << claim.error().message;
  ASSERT_TRUE(claim.value());
  std::vector<Delivered> delivered;
  auto callback = [&delivered](shell::App&, const Args& a, const std::string& c) {
    delivered.push_back({a, c});
  };
  testing::PluginApp first({single_instance(
      callback, options({}), std::make_shared<InstanceClaim>(std::move(*claim.value())))});
  ASSERT_TRUE(first.set_up) << first.set_up.error().message;
  EXPECT_FALSE(first.app->exit_request());

  Result<std::optional<InstanceClaim>> second = make_error("not run");
  serve_while(
      first, {[&] {
        // A claim attempt that finds an instance running hands its arguments over during the claim
        // itself and gets an empty optional; the cwd /work is the options default.
        second = claim_single_instance("app.tolmi.desktop", options({"/bin/tolmi", "tolmi://a"}));
      }});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(second.value()) << "a second launch holds no claim";
  EXPECT_EQ(delivered, (std::vector<Delivered>{{{"/bin/tolmi", "tolmi://a"}, "/work"}}));

  // The guard owns the claim now: giving it up lets the next launch take it.
  release_single_instance(*first.app);
  auto next = claim_single_instance("app.tolmi.desktop", options({"/bin/tolmi"}));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(next.value());
}

TEST_F(SingleInstance, ManySecondLaunchesAtOnceAreEachDeliveredOnce) {
  std::vector<Delivered> delivered;
  auto first = launch({"/bin/tolmi"}, &delivered);
  ASSERT_TRUE(first->set_up);
  constexpr int count = 20;
  // Pre-sized so that each thread writes only its own slot and the vector is never resized while
  // threads run.
  std::vector<std::unique_ptr<testing::PluginApp>> seconds(count);
  std::vector<std::function<void()>> launches;
  for (int i = 0; i < count; ++i) {
    launches.emplace_back([&, i] {
      seconds[static_cast<std::size_t>(i)] = launch({"/bin/tolmi", std::to_string(i)});
    });
  }
  serve_while(*first, launches);
  for (const auto& second : seconds) {
    EXPECT_EQ(second->app->exit_request(), 0);
  }
  // Multisets ignore arrival order, which the threads leave open, yet still catch a launch that
  // was delivered twice or lost.
  std::multiset<std::string> got;
  for (const auto& d : delivered) got.insert(d.args.at(1));
  std::multiset<std::string> expected;
  for (int i = 0; i < count; ++i) expected.insert(std::to_string(i));
  EXPECT_EQ(got, expected);
}

TEST_F(SingleInstance, RacingFirstLaunchesLeaveExactlyOneRunning) {
  constexpr int count = 12;
  // Nobody serves the one that wins until all have ended, so the others stop waiting for its
  // acknowledgement early; what they wrote is read afterwards.
  launch_wait = std::chrono::milliseconds(1500);
  // One delivery list per launch, because the winner is not known in advance and each launch
  // records only into its own list.
  std::vector<std::vector<Delivered>> delivered(count);
  std::vector<std::unique_ptr<testing::PluginApp>> launches(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      const auto index = static_cast<std::size_t>(i);
      launches[index] = launch({"/bin/tolmi", std::to_string(i)}, &delivered[index]);
    });
  }
  // Joined before anything is served, so every launch finishes set-up first, the losers only after
  // their 1500 ms wait.
  for (auto& t : threads) t.join();
  int running = 0;
  std::size_t total = 0;
  for (std::size_t i = 0; i < launches.size(); ++i) {
    ASSERT_TRUE(launches[i]->set_up);
    if (!launches[i]->app->exit_request()) ++running;
    // Draining lets the winner run the deliveries queued by what the losers wrote.
    launches[i]->backend.drain();
    total += delivered[i].size();
  }
  EXPECT_EQ(running, 1);
  // With 12 launches, exactly one keeps running and 11 deliveries are expected in total.
  EXPECT_EQ(total, static_cast<std::size_t>(count - 1));
}

TEST_F(SingleInstance, StaleSocketOfACrashedInstanceIsRecovered) {
  {
    // Binding creates the socket file at the guard's own path, so the first launch meets a path on
    // which a connect is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);  // NOLINT
    ::close(fd);  // gone without unlinking, as after a crash
  }
  ASSERT_TRUE(fs::exists(socket_path()));
  std::vector<Delivered> delivered;
  auto first = launch({"/bin/tolmi"}, &delivered);
  ASSERT_TRUE(first->set_up);
  EXPECT_FALSE(first->app->exit_request());
  // The recovered socket must also serve hand-overs, not merely let the first launch run.
  auto second = launch_served(*first, {"/bin/tolmi", "again"});
  EXPECT_EQ(second->app->exit_request(), 0);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].args, (Args{"/bin/tolmi", "again"}));
}

TEST_F(SingleInstance, ReleasedClaimGoesToTheNextLaunch) {
  auto first = launch({"/bin/tolmi"});
  // Released twice: the second call must do no harm, and the socket file must be gone after the
  // first.
  release_single_instance(*first->app);
  release_single_instance(*first->app);
  EXPECT_FALSE(fs::exists(socket_path()));
  auto next = launch({"/bin/tolmi"});
  ASSERT_TRUE(next->set_up);
  EXPECT_FALSE(next->app->exit_request());
}

TEST_F(SingleInstance, ClaimEndsWithTheApplication) {
  // The temporary PluginApp is destroyed at once, which must give up the claim without an explicit
  // release.
  launch({"/bin/tolmi"}).reset();
  auto next = launch({"/bin/tolmi"});
  EXPECT_FALSE(next->app->exit_request());
}

TEST_F(SingleInstance, UnreachableRunningInstanceStillEndsTheSecondLaunch) {
  // The claim is held, but nobody listens: the wait is bounded and the launch ends with 0.
  const int lock = ::open((folder / "app.tolmi.desktop.lock").c_str(), O_RDWR | O_CREAT, 0600);
  // An exclusive flock on the lock file alone makes the launch see a running instance, although no
  // socket exists.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto o = options({"/bin/tolmi"});
  o.wait = std::chrono::milliseconds(200);
  testing::PluginApp second({single_instance({}, o)});
  ::close(lock);
  ASSERT_TRUE(second.set_up);
  EXPECT_EQ(second.app->exit_request(), 0);
}

TEST_F(SingleInstance, FolderOpenToOtherUsersIsRefused) {
  // fs::perms::all gives the folder mode 0777.
  fs::permissions(folder, fs::perms::all);
  auto first = launch({"/bin/tolmi"});
  ASSERT_FALSE(first->set_up);
  EXPECT_NE(first->set_up.error().message.find("open to other users"), std::string::npos)
      << first->set_up.error().message;
}

TEST_F(SingleInstance, HandOverFromAnotherUserIsDropped) {
  // Changing to another uid and gid needs root, so other users skip this test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::vector<Delivered> delivered;
  auto first = launch({"/bin/tolmi"}, &delivered);
  ASSERT_TRUE(first->set_up);
  // Let another user reach the socket, so only the peer check stands in the way.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::others_exec);
  fs::permissions(socket_path(), fs::perms::all);

  auto payload = encode_hand_over({{"/bin/tolmi", "intruder"}, "/"});
  ASSERT_TRUE(payload);
  // Frames the payload with a 4-byte big-endian length; only the last byte is set, which is enough
  // for a payload under 256 bytes.
  std::string message(4, '\0');
  message[3] = static_cast<char>(payload->size());
  message += payload.value();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path().c_str());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // setgid comes first because after setuid gives up root the process could no longer change its
    // group; exit code 2 marks either failure.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ::_exit(3);  // NOLINT
    // The guard may drop the connection before the message is written: refused all the same.
    const auto sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) ::_exit(0);
    // A short write gives 4, a byte read back would be an acknowledgement and gives 5, and end of
    // stream, which is the refusal, gives 0.
    if (sent != static_cast<ssize_t>(message.size())) ::_exit(4);
    char ack = 0;
    ::_exit(::read(fd, &ack, 1) == 1 ? 5 : 0);
  }
  int status = 0;
  // The parent keeps the first instance's loop running while it polls the child without blocking,
  // because the guard accepts the connection and checks its peer only inside that loop.
  ASSERT_TRUE(first->backend.run_until([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                       std::chrono::seconds(30)));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "the other user's message must be neither read nor acknowledged";

  // Owner-only permissions are restored before a same-user launch, which must still be delivered;
  // a single entry shows the other user's message never reached the callback.
  fs::permissions(folder, fs::perms::owner_all);
  auto second = launch_served(*first, {"/bin/tolmi", "friend"});
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].args, (Args{"/bin/tolmi", "friend"}));
}

// Each connection is read on its own, under its own deadline: peers that send half a message
// and go quiet hold up no hand-over, however long they are given.
TEST_F(SingleInstance, SilentConnectionsHoldUpNoHandOver) {
  std::vector<Delivered> delivered;
  auto o = options({"/bin/tolmi"});
  // Five minutes is long enough that no silent connection times out during the test, so the
  // hand-over can only get through if each connection is read on its own.
  o.read_deadline = std::chrono::minutes(5);
  auto callback = [&delivered](shell::App&, const Args& a, const std::string& c) {
    delivered.push_back({a, c});
  };
  testing::PluginApp first({single_instance(callback, o)});
  ASSERT_TRUE(first.set_up);
  auto payload = encode_hand_over({{"/bin/tolmi", "half"}, "/"});
  ASSERT_TRUE(payload);
  std::string half(4, '\0');
  half[3] = static_cast<char>(payload->size());
  // Worked example: the payload is the directory, then each argument, each ended by NUL, so 2 + 11
  // + 5 = 18 bytes; the header claims 18 and only 9 follow.
  half += payload->substr(0, payload->size() / 2);
  std::vector<UniqueFd> silent;
  // Even-numbered connections send that partial frame, and every connection stays open for as long
  // as silent holds it.
  for (int i = 0; i < 10; ++i) silent.push_back(connect_and_send(i % 2 == 0 ? half : "\0\0"));
  // Draining first lets the guard accept all ten connections before the real launch connects.
  first.backend.drain();

  auto second = launch_served(first, {"/bin/tolmi", "through"});
  EXPECT_EQ(second->app->exit_request(), 0);
  EXPECT_EQ(delivered, (std::vector<Delivered>{{{"/bin/tolmi", "through"}, "/work"}}));
  // The quiet ones are still waited for.
  for (const auto& fd : silent) {
    char byte = 0;
    // With MSG_DONTWAIT, -1 with EAGAIN means the connection is still open and holds no
    // acknowledgement byte; 0 would mean the guard had closed it.
    EXPECT_EQ(::recv(fd.get(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
  }
}

TEST_F(SingleInstance, ConnectionThatStaysQuietIsDroppedAtItsDeadline) {
  auto o = options({"/bin/tolmi"});
  // A short deadline, so the guard closes the quiet connection well within the 30-second wait
  // below.
  o.read_deadline = std::chrono::milliseconds(200);
  testing::PluginApp first({single_instance({}, o)});
  ASSERT_TRUE(first.set_up);
  // Held in a named variable, because a temporary would close the connection at once.
  const auto quiet = connect_and_send("\0\0\0");
  char byte = 0;
  EXPECT_TRUE(first.backend.run_until(
      [&] { return ::recv(quiet.get(), &byte, 1, MSG_DONTWAIT) == 0; }, std::chrono::seconds(30)));
}

// What no second launch sends is dropped at once, unacknowledged, and changes nothing.
TEST_F(SingleInstance, MalformedHandOversAreDropped) {
  std::vector<Delivered> delivered;
  auto first = launch({"/bin/tolmi"}, &delivered);
  ASSERT_TRUE(first->set_up);
  // Writes the length as 4 big-endian bytes, most significant first: a 300-byte payload gives the
  // bytes 0, 0, 1, 44.
  const auto framed = [](const std::string& payload) {
    std::string out(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) {
      out[i] = static_cast<char>((payload.size() >> (8 * (3 - i))) & 0xFFU);
    }
    return out + payload;
  };
  using namespace std::string_literals;
  // The first header claims 0x01000001 bytes, over 16 million; the second frames 4 bytes and sends
  // a fifth; the third frames a payload whose last text has no closing NUL. The s suffix keeps the
  // embedded NULs in the strings.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"longer than any command line", "\x01\x00\x00\x01"s},
      {"more than the frame says", framed("/\0a\0"s) + "x"},
      {"no NUL at the end", framed("/\0a"s)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto fd = connect_and_send(bytes);
    char ack = 0;
    // Each case must end in end of stream with no acknowledgement byte before the next case runs.
    EXPECT_TRUE(first->backend.run_until(
        [&] { return ::recv(fd.get(), &ack, 1, MSG_DONTWAIT) == 0; }, std::chrono::seconds(30)));
  }
  EXPECT_TRUE(delivered.empty());
  // A well-formed launch afterwards still gets through, so the dropped cases left the guard
  // working.
  auto second = launch_served(*first, {"/bin/tolmi", "after"});
  EXPECT_EQ(delivered.size(), 1u);
}

// A wire payload and the message it must decode to, or nullopt where decoding must fail.
struct CodecCase {
  std::string payload;
  std::optional<HandOver> message;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << testing::case_name(c.payload); }

class HandOverCodec : public ::testing::TestWithParam<CodecCase> {};

// Decoding must give the expected message, and encoding that message must give back the payload
// byte for byte, so the test pins both directions.
TEST_P(HandOverCodec, DecodesWhatEncodingMakes) {
  const auto& c = GetParam();
  auto decoded = decode_hand_over(c.payload);
  ASSERT_EQ(decoded.has_value(), c.message.has_value());
  if (!decoded) return;
  EXPECT_EQ(decoded.value(), *c.message);
  auto encoded = encode_hand_over(*c.message);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded.value(), c.payload);
}

using namespace std::string_literals;

// The directory comes first and every text ends in NUL: an empty argument shows as two NULs in a
// row, a lone NUL is an empty directory with no arguments, high bytes pass through unchanged, and
// an empty payload or a missing final NUL is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandOverCodec,
    ::testing::Values(CodecCase{"/w\0/bin/tolmi\0"s, HandOver{{"/bin/tolmi"}, "/w"}},
                      CodecCase{"/w\0/bin/tolmi\0\0--url\0"s,
                                HandOver{{"/bin/tolmi", "", "--url"}, "/w"}},
                      CodecCase{"\0"s, HandOver{{}, ""}},
                      CodecCase{"/w\0\xff\xfe\0"s, HandOver{{"\xff\xfe"}, "/w"}},
                      CodecCase{"", std::nullopt}, CodecCase{"/w\0/bin/tolmi"s, std::nullopt},
                      CodecCase{"/w"s, std::nullopt}));

// NUL separates the texts, so a NUL inside an argument or inside the directory could not be told
// apart on decoding, and encoding refuses both.
TEST(HandOverCodec, RefusesTextsWithNul) {
  EXPECT_FALSE(encode_hand_over({{"a\0b"s}, "/"}));
  EXPECT_FALSE(encode_hand_over({{"a"}, "/\0"s}));
}

}  // namespace
}  // namespace tolmi::plugins
