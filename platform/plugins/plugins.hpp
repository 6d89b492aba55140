#pragma once

#include <functional>
#include <string>
#include <vector>

#include "log/logger.hpp"
#include "shell/app.hpp"

namespace tolmi::plugins {

// The second-instance callback: a later launch's whole argument list (program path first)
// and working directory, on the main thread of the running instance.
using SecondInstanceCallback =
    std::function<void(shell::App&, const std::vector<std::string>& args, const std::string& cwd)>;

shell::Plugin single_instance(SecondInstanceCallback callback);
shell::Plugin deep_link();
shell::Plugin os();
shell::Plugin process();
shell::Plugin updater();
shell::Plugin opener(bool link_click_script);
shell::Plugin global_shortcut();
shell::Plugin logging(log::LogSettings settings);

// The deep-link handler's step of the second-instance callback.
void forward_deep_link_arguments(shell::App& app, const std::vector<std::string>& args);

}  // namespace tolmi::plugins
