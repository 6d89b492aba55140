/*
 * Starts and ends child processes for end-to-end tests on POSIX. ChildProcess forks in its
 * constructor: the child moves into its own process group, sends stdout and stderr to a file,
 * reads stdin from /dev/null, closes descriptors 3 to 1023 except one kept on request, and execs
 * with a changed environment. The parent keeps the exit status once waitpid reaps the child, so
 * running(), wait_exit() and stop() share pid_ and status_; the destructor and move assignment
 * stop a child not yet reaped. run_to_end instead reads stdout through a pipe until end of file or
 * a deadline, then reaps the child.
 */
#include "e2e/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <utility>

namespace tolmi::e2e {

namespace {

// Runs only in a forked child. Variables are removed before others are set, so a name in both
// lists ends up set; execvp searches PATH for a program name without a slash.
[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::vector<std::string>& unset) {
  for (const auto& name : unset) unsetenv(name.c_str());
  for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execvp(program.c_str(), argv.data());
  // _exit skips the atexit handlers and stdio buffers the child copied from the test process.
  _exit(127);
}

// Gives the exit code of a normal exit, and -1 for a child ended by a signal.
int decode(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const Options& options) {
  // Output is appended, so several runs with one path pile up in the same file.
  const std::string output = options.output_path.empty() ? "/dev/null" : options.output_path;
  pid_ = fork();
  // The parent, and a failed fork that leaves pid_ at -1, return here; started() tells these two
  // apart.
  if (pid_ != 0) return;
  // The child: its own process group, so stopping it reaches what it starts.
  setpgid(0, 0);
  // When the output file cannot be opened, the child keeps the test's stdout and stderr.
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  const int null_in = open("/dev/null", O_RDONLY);
  if (null_in >= 0) dup2(null_in, 0);
  // With pass_fd at -1, every descriptor in the range is closed.
  for (int other = 3; other < 1024; ++other) {
    if (other != options.pass_fd) close(other);
  }
  exec_child(program, args, options.env, options.unset);
}

ChildProcess::~ChildProcess() {
  // A child that was never started or is already reaped is left alone.
  if (pid_ > 0 && !status_) stop();
}

// The moved-from object gets pid_ -1, so its destructor does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child this object held is stopped before it takes the other's.
    if (pid_ > 0 && !status_) stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

bool ChildProcess::running() {
  if (pid_ <= 0 || status_) return false;
  int raw = 0;
  // WNOHANG returns at once; only a return of pid_ means the child was reaped, and its status is
  // kept, since that pid cannot be waited for again.
  if (waitpid(pid_, &raw, WNOHANG) == pid_) {
    status_ = decode(raw);
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 10 ms, giving nullopt when the limit passes with the child still running.
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

int ChildProcess::stop(std::chrono::milliseconds grace) {
  // A child that was never started gives -1.
  if (pid_ <= 0) return -1;
  if (running()) {
    // TERM goes to the child alone, which can then end its own children within the grace period.
    kill(pid_, SIGTERM);
    if (!wait_exit(grace)) {
      // KILL reaches the whole group and then the child, and the blocking waitpid reaps it.
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      int raw = 0;
      waitpid(pid_, &raw, 0);
      status_ = decode(raw);
    }
  }
  // Whatever the child started in its group goes with it.
  kill(-pid_, SIGKILL);
  return status_.value_or(-1);
}

Ran run_to_end(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               std::chrono::milliseconds limit) {
  Ran ran;
  int out[2];
  // An empty argv or a failed pipe gives status -1 and no output.
  if (argv.empty() || pipe(out) != 0) return ran;
  const pid_t pid = fork();
  if (pid < 0) return ran;
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    const int null_err = open("/dev/null", O_WRONLY);
    if (null_err >= 0) dup2(null_err, 2);
    exec_child(argv[0], argv, env, {});
  }
  // The parent closes its copy of the write end, so read() returns 0 once the child and everything
  // it started have closed theirs.
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fd{out[0], POLLIN, 0};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // At the deadline the child is killed and reading stops.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // A poll timeout or error goes back to the deadline check.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    // End of file or a read error ends the loop.
    if (n <= 0) break;
    ran.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int raw = 0;
  // Blocks until the child is reaped; a child killed at the deadline reports -1.
  waitpid(pid, &raw, 0);
  ran.status = decode(raw);
  return ran;
}

}  // namespace tolmi::e2e
