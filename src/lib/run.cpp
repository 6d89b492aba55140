#include "lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "lib/hooks.hpp"
#include "plugins/plugins.hpp"
#include "shell/app.hpp"

namespace tolmi {

namespace {

constexpr int fatal_status = 101;

int fail_start(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  return fatal_status;
}

struct RecordJob {
  std::function<Result<record::ApplicationRecord>(record::EmbeddedAssets)> build;
  record::EmbeddedAssets assets;
  std::optional<record::ApplicationRecord> record;
};

void* build_record_thread(void* argument) {
  auto& job = *static_cast<RecordJob*>(argument);
  try {
    auto built = job.build(std::move(job.assets));
    if (built) {
      job.record.emplace(std::move(built.value()));
    } else {
      const auto report = "failed to build the application record: " + built.error().message + "\n";
      std::fwrite(report.data(), 1, report.size(), stderr);
    }
  } catch (...) {
    // An escaping exception ends the building as abnormally as an error does.
    job.record.reset();
  }
  return nullptr;
}

// Builds the record on its own thread with the given stack; nothing else runs meanwhile.
Result<std::optional<record::ApplicationRecord>> build_on_record_thread(
    RecordJob& job, std::size_t stack_size) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, build_record_thread, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return make_error(std::strerror(rc));
  // The system keeps 15 bytes of a thread's name.
  constexpr std::string_view name = "generated zirel context creation";
  (void)pthread_setname_np(thread, std::string(name.substr(0, 15)).c_str());
  pthread_join(thread, nullptr);
  return std::move(job.record);
}

}  // namespace

std::optional<std::string> find_start_address(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--url") return args[i + 1];
  }
  return std::nullopt;
}

std::optional<std::string> trusted_host_of(const std::optional<std::string>& start_address) {
  if (!start_address) return std::nullopt;
  auto parsed = url::parse(*start_address);
  if (!parsed || !parsed->host || parsed->host->empty()) return std::nullopt;
  return *parsed->host;
}

Result<log::LogSettings> program_log_settings() {
  auto file = log::default_log_target("app.tolmi.desktop", "app");
  if (!file) return file.error();
  log::LogSettings settings;
  settings.level = log::Level::info;
  settings.targets = {std::move(file.value()), log::StdoutTarget{}};
  settings.max_file_size = log::default_max_file_size;
  return settings;
}

shell::Builder configure_shell(std::optional<std::string> start_address,
                               std::optional<std::string> trusted_host,
                               Result<log::LogSettings> log_settings) {
  shell::Builder builder;
  builder.add_plugin(plugins::single_instance(
      [](shell::App& app, const std::vector<std::string>& args, const std::string& cwd) {
        plugins::forward_deep_link_arguments(app, args);
        handle_second_instance(app, args, cwd);
      }));
  builder.add_plugin(plugins::deep_link());
  builder.add_plugin(plugins::os());
  builder.add_plugin(plugins::process());
  builder.add_plugin(plugins::updater());
  builder.add_plugin(plugins::opener(true));
  builder.add_plugin(plugins::global_shortcut());
  builder.add_plugin(shell::define_plugin(
      "link-router", [trusted_host = std::move(trusted_host)](shell::ShellWindow& window,
                                                              const url::Url& target) {
        return route_navigation(window, target, trusted_host);
      }));
  if (log_settings) {
    builder.add_plugin(plugins::logging(std::move(log_settings.value())));
  } else {
    // No usable log folder: the facility's set-up fails, as a folder it cannot create does.
    shell::Plugin failing;
    failing.name = "log";
    failing.setup = [error = log_settings.error()](shell::App&) -> Status { return error; };
    builder.add_plugin(std::move(failing));
  }
  builder.add_window_event_listener(report_fullscreen_state);
  builder.set_setup_hook([start_address = std::move(start_address)](shell::App& app) mutable {
    return setup_shell(app, std::exchange(start_address, std::nullopt));
  });
  return builder;
}

int run(Launch launch) {
  auto start_address = find_start_address(launch.args);
  auto trusted_host = trusted_host_of(start_address);
  auto builder = configure_shell(std::move(start_address), std::move(trusted_host),
                                 launch.log_settings());

  RecordJob job{std::move(launch.build_record), record::embedded_assets(), std::nullopt};
  auto built = build_on_record_thread(job, launch.stack_size);
  if (!built) {
    return fail_start("unable to create thread with 8MiB stack: " + built.error().message + "\n");
  }
  if (!built.value()) {
    return fail_start("the generated Zirel `Context` panicked during creation\n");
  }

  auto status =
      std::move(builder).run_window_shell(std::move(*built.value()), *launch.backend);
  if (!status) {
    return fail_start("error while running Tolmi desktop application: " + status.error().message +
                      "\n");
  }
  // Reaches the log only where the logging facility was set up: not in a second launch.
  log::info("tolmi", "exiting with status " + std::to_string(status.value()));
  return status.value();
}

}  // namespace tolmi
