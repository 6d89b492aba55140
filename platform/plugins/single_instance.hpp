#pragma once

#include <memory>

#include "base/result.hpp"
#include "plugins/instance_claim.hpp"
#include "plugins/plugins.hpp"
#include "shell/app.hpp"

namespace tolmi::plugins {

// claim: the one this launch took before the window shell was loaded; the guard then serves
// it. Without one the guard's set-up asks itself.
shell::Plugin single_instance(SecondInstanceCallback callback, SingleInstanceOptions options,
                              std::shared_ptr<InstanceClaim> claim = nullptr);

// Gives up the running instance's claim: the socket goes and the next launch becomes the
// running instance. Nothing happens when this process holds no claim. Main thread.
void release_single_instance(shell::App& app);

}  // namespace tolmi::plugins
