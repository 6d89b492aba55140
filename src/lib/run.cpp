/*
 * Assembles and runs the window shell. The start address from the arguments gives both the page to
 * open and an extra trusted host for navigation. The builder gets its plugins, window-event
 * listener and setup hook, and run_shell returns the loop's exit status. run first builds the
 * record and then hands over to run_shell; a failure in either is written to standard error and
 * gives fatal_status.
 */
#include "lib/run.hpp"

#include <utility>

#include "lib/hooks.hpp"
#include "plugins/plugins.hpp"
#include "plugins/single_instance.hpp"
#include "shell/app.hpp"

namespace tolmi {

std::optional<std::string> find_start_address(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--url") return args[i + 1];
  }
  return std::nullopt;
}

std::optional<std::string> trusted_host_of(const std::optional<std::string>& start_address) {
  if (!start_address) return std::nullopt;
  auto parsed = url::parse(*start_address);
  // An address that fails to parse or has an empty host adds no trusted host.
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
                               Result<log::LogSettings> log_settings,
                               std::shared_ptr<plugins::InstanceClaim> claim) {
  shell::Builder builder;
  // A second launch's arguments are forwarded as deep links before the main window is brought
  // forward.
  builder.add_plugin(plugins::single_instance(
      [](shell::App& app, const std::vector<std::string>& args, const std::string& cwd) {
        plugins::forward_deep_link_arguments(app, args);
        handle_second_instance(app, args, cwd);
      },
      {}, std::move(claim)));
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
    // The error is captured by copy, so every call of this setup reports the same log-settings
    // failure.
    failing.setup = [error = log_settings.error()](shell::App&) -> Status { return error; };
    builder.add_plugin(std::move(failing));
  }
  builder.add_window_event_listener(report_fullscreen_state);
  builder.set_setup_hook([start_address = std::move(start_address)](shell::App& app) mutable {
    // std::exchange empties the captured address, so only the first run of the hook navigates.
    return setup_shell(app, std::exchange(start_address, std::nullopt));
  });
  return builder;
}

int run(Launch launch) {
  auto record = build_record_for_start(std::move(launch.build_record), launch.stack_size);
  if (!record) return fatal_status;
  return run_shell(std::move(launch), std::move(*record));
}

int run_shell(Launch launch, record::ApplicationRecord record) {
  auto start_address = find_start_address(launch.args);
  auto trusted_host = trusted_host_of(start_address);
  auto builder = configure_shell(std::move(start_address), std::move(trusted_host),
                                 launch.log_settings(), std::move(launch.claim));
  // The builder is consumed here. launch.backend must point to a live backend, since it is
  // dereferenced without a check.
  auto status = std::move(builder).run_window_shell(std::move(record), *launch.backend);
  if (!status) return fail_running(status.error());
  // Reaches the log only where the logging facility was set up: not in a second launch.
  log::info("tolmi", "exiting with status " + std::to_string(status.value()));
  return status.value();
}

}  // namespace tolmi
