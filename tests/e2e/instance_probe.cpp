// The program's single-instance guard, deep-link handler and process control on a small loop
// with no window, so end-to-end tests can watch hand-overs between real processes. Prints one
// JSON line when it runs as the one instance and one for every hand-over it receives; SIGUSR1
// asks it to restart as the page's "restart" does.

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "backends/headless/headless_backend.hpp"
#include "plugins/deep_link.hpp"
#include "plugins/plugins.hpp"
#include "plugins/process.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"

namespace {

using namespace tolmi;

void print_line(const nlohmann::json& line) {
  const auto text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A main loop that runs posted work until quit; windows are the headless backend's.
class LoopBackend final : public shell::Backend {
 public:
  Result<std::shared_ptr<shell::ShellWindow>> create_window(
      shell::App& app, const record::WindowDefinition& def) override {
    return windows_.create_window(app, def);
  }
  int run_loop(shell::App& /*app*/, const std::function<void()>& ready) override {
    ready();
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return status_ || !work_.empty(); });
      if (work_.empty()) return *status_;
      auto work = std::move(work_.front());
      work_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }
  void quit(int status) override {
    const std::lock_guard lock(mutex_);
    if (!status_) status_ = status;
    wake_.notify_all();
  }
  void post_to_main_thread(std::function<void()> work) override {
    const std::lock_guard lock(mutex_);
    work_.push_back(std::move(work));
    wake_.notify_all();
  }
  Status grab_hot_key(const shell::HotKey&, shell::HotKeyCallback) override {
    return make_error("no hot keys here");
  }
  Status release_hot_key(const shell::HotKey&) override { return make_error("no hot keys here"); }
  Status open_with_default_handler(std::string_view) override {
    return make_error("no default handler here");
  }

 private:
  shell::headless::HeadlessBackend windows_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  std::optional<int> status_;
};

}  // namespace

int main() {
  // Blocked before any thread starts, so only the waiter below takes the signal.
  sigset_t restart_signal;
  sigemptyset(&restart_signal);
  sigaddset(&restart_signal, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &restart_signal, nullptr);

  LoopBackend backend;
  shell::Builder builder;
  builder.add_plugin(plugins::single_instance(
      [](shell::App& app, const std::vector<std::string>& args, const std::string& cwd) {
        plugins::forward_deep_link_arguments(app, args);
        auto link = plugins::current_deep_link(app);
        print_line({{"args", args}, {"cwd", cwd}, {"link", link ? link->href() : ""}});
      }));
  builder.add_plugin(plugins::deep_link());
  builder.add_plugin(plugins::process());
  builder.set_setup_hook([restart_signal](shell::App& app) {
    print_line({{"ready", ::getpid()}});
    std::thread([&app, restart_signal] {
      int signal = 0;
      if (sigwait(&restart_signal, &signal) == 0) {
        app.post_to_main_thread([&app] { plugins::restart_program(app); });
      }
    }).detach();
    return Status{};
  });
  auto record = record::build_application_record(record::embedded_assets());
  if (!record) return 101;
  auto status = std::move(builder).run_window_shell(std::move(record.value()), backend);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().message.c_str());
    return 101;
  }
  return status.value();
}
