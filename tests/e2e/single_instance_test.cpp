// The single-instance guard between real processes: the probe runs the program's guard,
// deep-link handler and process control, and prints what reaches it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace tolmi {
namespace {

// Path of the instance probe binary; it is also each launch's argv[0].
const std::string probe = TOLMI_INSTANCE_PROBE;

// A probe process with its standard output read line by line.
class Probe {
 public:
  // Forks and execs the probe with its standard output on a pipe, adding env to the inherited
  // environment. If pipe2 fails, pid_ and out_ stay -1, so running() is false and next_line gives
  // nothing.
  Probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    int out[2];
    // Both ends close on exec; dup2 onto descriptor 1 makes a copy without that flag, so the child
    // keeps only its standard output and other probes never inherit this pipe.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(probe.c_str(), argv.data());
      // Reached only when execv fails; _exit skips the parent's copied stdio buffers and exit
      // handlers.
      _exit(127);
    }
    // The parent drops its write end so the read end sees end of file once the child exits.
    close(out[1]);
    out_ = out[0];
  }
  ~Probe() {
    if (running()) {
      // Killed and reaped with a bounded wait so no stray instance outlives the test.
      kill(pid_, SIGKILL);
      (void)wait_exit(std::chrono::seconds(5));
    }
    if (out_ >= 0) close(out_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The next line of output, or nothing once the deadline passes or the output ends.
  std::optional<json> next_line(Clock::duration limit = std::chrono::seconds(10)) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      // Lines already buffered come out first, so several lines from one read are handed out one
      // per call; a line that is not JSON comes back as a discarded value, which still counts as
      // an answer.
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        auto line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return json::parse(line, nullptr, false);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // With a zero limit only lines already buffered can come out; nothing is read.
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd entry{out_, POLLIN, 0};
      // A timeout or a failed poll loops back to recheck the deadline.
      if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      // End of file or a read error closes the pipe; an unfinished last line without a newline is
      // never returned.
      if (n <= 0) {
        close(out_);
        out_ = -1;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit status, or nothing while it still runs after the deadline.
  std::optional<int> wait_exit(Clock::duration limit) {
    // The status is cached because waitpid can reap a child only once.
    if (status_) return status_;
    const auto deadline = Clock::now() + limit;
    do {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // A child ended by a signal reports -1, as the crash test expects after SIGKILL.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
      if (done < 0) return std::nullopt;
      usleep(10'000);
    } while (Clock::now() < deadline);
    return std::nullopt;
  }

  // Polls once without waiting; a probe that never started counts as not running.
  [[nodiscard]] bool running() { return pid_ > 0 && !wait_exit(Clock::duration::zero()); }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

class SingleInstanceProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolmi-instances-XXXXXX").string();
    // mkdtemp fills in XXXXXX in place and creates the folder, giving each test its own runtime
    // folder and so its own instance socket.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    runtime = pattern;
    // Only XDG_RUNTIME_DIR is set; the rest of the environment is inherited.
    env = {{"XDG_RUNTIME_DIR", runtime.string()}};
  }
  void TearDown() override { fs::remove_all(runtime); }

  std::unique_ptr<Probe> start(std::vector<std::string> args = {}) {
    // The delivered args list repeats this path as its first entry.
    args.insert(args.begin(), probe);
    return std::make_unique<Probe>(args, env);
  }
  // Starts the one instance and waits until it says so.
  std::unique_ptr<Probe> start_running() {
    auto running = start();
    auto ready = running->next_line();
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(ready && ready->contains("ready")) << (ready ? ready->dump() : "no output");
    return running;
  }

  fs::path runtime;
  std::map<std::string, std::string> env;
};

TEST_F(SingleInstanceProcesses, SecondLaunchExitsZeroAndItsArgumentsReachTheRunningOne) {
  auto running = start_running();
  auto second = start({"tolmi://open/1"});
  // Finding an instance, the second launch hands its arguments over and exits 0.
  EXPECT_EQ(second->wait_exit(std::chrono::seconds(10)), 0);
  EXPECT_FALSE(second->next_line(std::chrono::milliseconds(0))) << "a second launch prints nothing";
  auto delivered = running->next_line();
  ASSERT_TRUE(delivered);
  // The instance reports the whole argv, the launcher's working directory and the link.
  EXPECT_EQ((*delivered)["args"], json({probe, "tolmi://open/1"}));
  EXPECT_EQ((*delivered)["cwd"], fs::current_path().string());
  EXPECT_EQ((*delivered)["link"], "tolmi://open/1");
  EXPECT_TRUE(running->running());
}

TEST_F(SingleInstanceProcesses, OnlyExactlyOneLinkArgumentBecomesTheCurrentLink) {
  auto running = start_running();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"tolmi://a", "extra"}, {"https://a.example/"}, {"tolmi://b"}}) {
    auto launch = start(args);
    EXPECT_EQ(launch->wait_exit(std::chrono::seconds(10)), 0);
  }
  std::vector<std::string> links;
  for (int i = 0; i < 3; ++i) {
    auto delivered = running->next_line();
    ASSERT_TRUE(delivered);
    links.push_back((*delivered)["link"]);
  }
  // Lines arrive in launch order because each launch is awaited before the next starts: a link
  // with an extra argument and a lone https address each give an empty link.
  EXPECT_EQ(links, (std::vector<std::string>{"", "", "tolmi://b"}));
}

TEST_F(SingleInstanceProcesses, TwentyLaunchesAtOnceLeaveOneInstanceAndDeliverNineteenLists) {
  constexpr int count = 20;
  std::vector<std::unique_ptr<Probe>> launches;
  // All twenty start with no instance running, so they race for the instance socket; each carries
  // a distinct argument naming its list.
  for (int i = 0; i < count; ++i) launches.push_back(start({"launch-" + std::to_string(i)}));

  // Wait until all but one have ended, then the last must still be running.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  constexpr std::size_t handing_over = count - 1;
  std::size_t ended = 0;
  // running() reaps as it checks, so ended is recounted from zero each 10 ms round until 19 have
  // ended or 20 seconds pass.
  while (ended < handing_over && Clock::now() < deadline) {
    ended = 0;
    for (auto& launch : launches) ended += launch->running() ? 0U : 1U;
    if (ended < handing_over) usleep(10'000);
  }
  std::vector<Probe*> running;
  std::set<std::string> handed_over;
  for (int i = 0; i < count; ++i) {
    auto& launch = *launches[static_cast<std::size_t>(i)];
    if (launch.running()) {
      running.push_back(&launch);
      continue;
    }
    // An ended launch must have exited 0, having handed its list over; its name joins the set
    // expected to arrive.
    EXPECT_EQ(launch.wait_exit(Clock::duration::zero()), 0);
    handed_over.insert("launch-" + std::to_string(i));
  }
  ASSERT_EQ(running.size(), 1u);
  auto ready = running[0]->next_line();
  ASSERT_TRUE(ready && ready->contains("ready"));
  std::set<std::string> delivered;
  for (int i = 0; i < count - 1; ++i) {
    auto line = running[0]->next_line();
    ASSERT_TRUE(line) << "only " << delivered.size() << " lists arrived";
    // args[1] is the launch's own argument; inserting it twice would mean one list was delivered
    // twice.
    EXPECT_TRUE(delivered.insert((*line)["args"][1]).second) << "delivered twice: " << line->dump();
  }
  EXPECT_EQ(delivered, handed_over);
  // Hand-overs are served in turn: the next line after all of them is a later launch's.
  auto marker = start({"marker"});
  EXPECT_EQ(marker->wait_exit(std::chrono::seconds(10)), 0);
  auto line = running[0]->next_line();
  ASSERT_TRUE(line);
  EXPECT_EQ((*line)["args"][1], "marker");
}

TEST_F(SingleInstanceProcesses, RestartComesBackAsTheOneInstance) {
  auto running = start_running();
  // After SIGUSR1 the probe prints a second ready line whose value must be its unchanged pid.
  ASSERT_EQ(kill(running->pid(), SIGUSR1), 0);
  auto again = running->next_line();
  ASSERT_TRUE(again && again->contains("ready")) << (again ? again->dump() : "no output");
  EXPECT_EQ((*again)["ready"], running->pid()) << "the same process, started anew";

  // A launch after the restart must still find the restarted process as the instance.
  auto second = start({"after-restart"});
  EXPECT_EQ(second->wait_exit(std::chrono::seconds(10)), 0);
  auto delivered = running->next_line();
  ASSERT_TRUE(delivered);
  EXPECT_EQ((*delivered)["args"][1], "after-restart");
}

TEST_F(SingleInstanceProcesses, LaunchAfterACrashBecomesTheOneInstance) {
  {
    auto crashed = start_running();
    // SIGKILL gives the instance no chance to clean up; wait_exit reports -1 for a signal, and the
    // scope ends the Probe before the next start.
    ASSERT_EQ(kill(crashed->pid(), SIGKILL), 0);
    EXPECT_EQ(crashed->wait_exit(std::chrono::seconds(10)), -1);
  }
  // A new launch must still become the instance although the old socket file remains.
  ASSERT_TRUE(fs::exists(runtime / "app.tolmi.desktop.sock")) << "the crash leaves its socket";
  auto running = start_running();
  auto second = start({"after-crash"});
  EXPECT_EQ(second->wait_exit(std::chrono::seconds(10)), 0);
  auto delivered = running->next_line();
  ASSERT_TRUE(delivered);
  EXPECT_EQ((*delivered)["args"][1], "after-crash");
}

}  // namespace
}  // namespace tolmi
