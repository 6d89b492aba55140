// The program's single-instance guard, deep-link handler and process control on a small loop
// with no window, so end-to-end tests can watch hand-overs between real processes. Prints one
// JSON line when it runs as the one instance and one for every hand-over it receives; SIGUSR1
// asks it to restart as the page's "restart" does.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// A main loop that runs until quit; windows and loop sources are the headless backend's.
class LoopBackend final : public shell::Backend {
 public:
  Result<std::shared_ptr<shell::ShellWindow>> create_window(
      shell::App& app, const record::WindowDefinition& def) override {
    return loop_.create_window(app, def);
  }
  int run_loop(shell::App& /*app*/, const std::function<void()>& ready) override {
    ready();
    (void)loop_.run_until([this] { return status_.has_value(); }, std::chrono::hours(24 * 365));
    return status_.value_or(0);
  }
  // Called on the main thread, as every caller here does.
  void quit(int status) override {
    if (!status_) status_ = status;
  }
  void post_to_main_thread(std::function<void()> work) override {
    loop_.post_to_main_thread(std::move(work));
  }
  shell::SourceId watch_readable(int fd, std::function<void()> ready) override {
    return loop_.watch_readable(fd, std::move(ready));
  }
  shell::SourceId run_after(std::chrono::milliseconds delay, std::function<void()> work) override {
    return loop_.run_after(delay, std::move(work));
  }
  void cancel(shell::SourceId source) override { loop_.cancel(source); }
  Status grab_hot_key(const shell::HotKey&, shell::HotKeyCallback) override {
    return make_error("no hot keys here");
  }
  Status release_hot_key(const shell::HotKey&) override { return make_error("no hot keys here"); }
  Status open_with_default_handler(std::string_view) override {
    return make_error("no default handler here");
  }

 private:
  shell::headless::HeadlessBackend loop_;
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
