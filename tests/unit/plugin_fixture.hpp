#pragma once

// A running application on the headless backend with the plugins a test names.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "backends/headless/headless_backend.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"

namespace tolmi::testing {

struct PluginApp {
  explicit PluginApp(std::vector<shell::Plugin> plugins, bool with_windows = false) {
    auto record = record::build_application_record(record::embedded_assets());
    EXPECT_TRUE(record) << record.error().message;
    app = std::make_unique<shell::App>(std::move(record.value()), backend, std::move(plugins),
                                       std::vector<shell::WindowEventListener>{});
    set_up = app->set_up_plugins();
    if (with_windows && set_up) {
      EXPECT_TRUE(app->create_windows());
    }
  }

  shell::headless::HeadlessBackend backend;
  std::unique_ptr<shell::App> app;
  Status set_up;
};

// Calls a plugin's command the way the bridge does and hands back what it replied.
inline Result<nlohmann::json> call(shell::App& app, const shell::Plugin& plugin,
                                   const std::string& command, shell::Invocation invocation) {
  std::optional<Result<nlohmann::json>> answer;
  invocation.key = "plugin:" + plugin.name + "|" + command;
  plugin.commands.at(command)(
      app, invocation, [&answer](Result<nlohmann::json> reply) { answer = std::move(reply); });
  if (!answer) return make_error("the command did not reply");
  return std::move(*answer);
}

}  // namespace tolmi::testing

namespace tolmi::testing {

// A short, printable form of a case's input, for the names CTest gives table cases.
inline std::string case_name(std::string_view text) {
  if (text.empty()) return "(empty)";
  std::string name;
  for (const char c : text.substr(0, 40)) {
    name += (c >= 0x21 && c <= 0x7e) ? c : '_';
  }
  return text.size() > 40 ? name + "..." : name;
}

}  // namespace tolmi::testing
