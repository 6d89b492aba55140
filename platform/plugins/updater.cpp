/*
 * Gives the page the updater commands check, download, download_and_install and install. start
 * runs each command's blocking work on a single worker thread and refuses a new command while one
 * is pending. The work returns a Finish, which is posted back to the main thread, updates the
 * state and answers the page. check keeps the latest release as an Offer under a new handle;
 * download attaches the verified package to that offer if it is still current, and install
 * installs from it. Posted tasks reach the state through a weak pointer, so they do nothing once
 * the state is gone.
 */
#include "plugins/updater.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "log/logger.hpp"
#include "plugins/os.hpp"
#include "plugins/plugins.hpp"
#include "record/application_record.hpp"
#include "shell/page_bridge.hpp"
#include "shell/program_file.hpp"
#include "updater/updater.hpp"

namespace tolmi::plugins {

namespace {

using nlohmann::json;
using shell::CommandReply;
using shell::Invocation;

// The name under which progress messages reach the page's callback.
constexpr std::string_view progress_event = "updater://progress";

// Only the latest check's offer is kept. package stays null until a download of this offer
// finishes.
struct Offer {
  std::uint64_t handle = 0;
  updater::Release release;
  std::shared_ptr<const updater::VerifiedPackage> package;
};

// Where a download's progress goes: one callback of the document that asked for it.
struct ProgressTarget {
  std::string window_label;
  // Compared in report against the window's current page, so progress for a document that has
  // since been replaced is dropped.
  std::uint64_t page_id = 0;
  std::uint64_t callback = 0;
};

struct UpdaterState;
// Runs on the main thread once the updater's thread is done; gives the page's answer.
using Finish = std::function<Result<json>(UpdaterState&)>;

struct UpdaterState {
  shell::App* app = nullptr;
  // Set in set-up; the worker and the posted tasks lock it to learn whether the state still
  // exists.
  std::weak_ptr<UpdaterState> self;
  // Stays an error until set-up; commands then answer with this error.
  Result<updater::UpdaterSettings> settings = make_error("the updater is not set up");
  Result<updater::InstallTarget> target = make_error("the updater is not set up");
  // Main thread only.
  std::optional<Offer> offer;
  std::uint64_t next_handle = 1;
  // The answer owed for the running command; while it is set the updater counts as busy.
  std::optional<CommandReply> pending;
  // Shared with the updater's thread, which runs one command at a time.
  std::atomic<bool> cancel{false};
  // Joined before the next command starts and in the destructor.
  std::thread worker;

  UpdaterState() = default;
  UpdaterState(const UpdaterState&) = delete;
  UpdaterState& operator=(const UpdaterState&) = delete;
  // The application is going: a transfer under way ends within a second.
  ~UpdaterState() {
    // Set before the join, so work that watches the flag can stop instead of holding up the join.
    cancel = true;
    if (worker.joinable()) worker.join();
  }
};

UpdaterState* find_state(shell::App& app) { return app.state<UpdaterState>(); }

Error invalid_arg(std::string_view name, std::string_view command, std::string_view why) {
  return make_error("invalid args `" + std::string(name) + "` for command `" +
                    std::string(command) + "`: " + std::string(why));
}

std::string command_of(const Invocation& invocation) {
  // The part after the last '|': "a|b|download" gives "download"; a key with no '|' is returned
  // whole.
  const auto bar = invocation.key.rfind('|');
  return bar == std::string::npos ? invocation.key : invocation.key.substr(bar + 1);
}

// Accepts an unsigned value or a signed one that is not negative: 5 gives 5, -1 and 2.5 give
// nothing.
std::optional<std::uint64_t> unsigned_of(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

Result<std::uint64_t> read_handle(const Invocation& invocation) {
  const auto found = invocation.args.find("handle");
  const auto handle = found == invocation.args.end() ? std::nullopt : unsigned_of(*found);
  if (!handle) {
    return invalid_arg("handle", command_of(invocation),
                       "the unsigned integer that check answered is required");
  }
  return *handle;
}

Result<std::optional<ProgressTarget>> read_progress_target(const Invocation& invocation) {
  const auto found = invocation.args.find("onEvent");
  // A missing or null onEvent means no progress is reported; it is not an error.
  if (found == invocation.args.end() || found->is_null()) {
    return std::optional<ProgressTarget>();
  }
  const auto callback = unsigned_of(*found);
  if (!callback) {
    return invalid_arg("onEvent", command_of(invocation),
                       "a callback number from transformCallback is required");
  }
  return std::optional<ProgressTarget>(
      ProgressTarget{invocation.window_label, invocation.page_id, *callback});
}

Result<Offer*> find_offer(UpdaterState& state, std::uint64_t handle) {
  // A handle from an earlier check no longer matches once a newer check has replaced the offer.
  if (!state.offer || state.offer->handle != handle) {
    return make_error("no update has the handle " + std::to_string(handle) +
                      "; the latest check gives the one to use");
  }
  return &*state.offer;
}

// Runs work on the updater's thread; its Finish then answers the page on the main thread.
void start(UpdaterState& state, const CommandReply& reply,
           std::function<Finish(const std::atomic<bool>& cancel)> work) {
  if (state.pending) {
    reply(make_error("another updater command is still running"));
    return;
  }
  // pending is clear, so the previous work has run and posted its Finish; the thread only has to
  // end.
  if (state.worker.joinable()) state.worker.join();
  state.pending = reply;
  shell::App& app = *state.app;
  std::weak_ptr<UpdaterState> weak = state.self;
  // The raw pointer to cancel outlives the thread because the destructor joins the thread first.
  state.worker = std::thread([&app, weak, cancel = &state.cancel, work = std::move(work)] {
    // A peer that closes its connection gives this thread an error, not the process a signal.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Finish finish;
    // An exception from the work becomes a Finish that answers with an error, so the page is still
    // answered.
    try {
      finish = work(*cancel);
    } catch (const std::exception& e) {
      finish = [message = std::string(e.what())](UpdaterState&) -> Result<json> {
        return make_error("the updater failed: " + message);
      };
    }
    app.post_to_main_thread([weak, finish = std::move(finish)] {
      auto alive = weak.lock();
      // Nothing to do when the state is gone or no answer is owed.
      if (!alive || !alive->pending) return;
      auto answer = std::move(*alive->pending);
      // Cleared before finish runs, so the updater is free again even if finish throws.
      alive->pending.reset();
      try {
        answer(finish(*alive));
      } catch (const std::exception& e) {
        answer(make_error(std::string("the updater failed: ") + e.what()));
      }
    });
  });
}

// Hands one progress message to the page's callback, if that document is still shown.
void report(shell::App& app, std::weak_ptr<UpdaterState> weak,
            const std::optional<ProgressTarget>& target, json message) {
  // Without a target nothing is posted.
  if (!target) return;
  app.post_to_main_thread([weak = std::move(weak), target = *target, message = std::move(message)] {
    auto state = weak.lock();
    if (!state) return;
    const auto window = state->app->find_window(target.window_label);
    // The window is gone or shows another document: the message is dropped.
    if (!window || window->page_id() != target.page_id) return;
    // The replace handler keeps invalid UTF-8 in a message from throwing.
    const auto payload = message.dump(-1, ' ', false, json::error_handler_t::replace);
    (void)window->evaluate_script(
        shell::page_event_script(progress_event, payload, {{target.callback, 0}}));
  });
}

updater::DownloadEvents progress_events(UpdaterState& state,
                                        const std::optional<ProgressTarget>& target) {
  shell::App& app = *state.app;
  std::weak_ptr<UpdaterState> weak = state.self;
  updater::DownloadEvents events;
  // Whatever thread calls these, report posts each message to the main thread.
  events.started = [&app, weak, target](std::optional<std::uint64_t> length) {
    report(app, weak, target,
           {{"event", "Started"},
            {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
  };
  events.chunk = [&app, weak, target](std::uint64_t length) {
    report(app, weak, target, {{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
  };
  events.finished = [&app, weak, target] { report(app, weak, target, {{"event", "Finished"}}); };
  return events;
}

// On the updater's thread: installs, and answers once the offer it came from is done with.
Finish install_now(const updater::VerifiedPackage& package, const updater::Release& release,
                   const updater::InstallTarget& target, const updater::UnpackLimits& limits,
                   std::uint64_t handle) {
  auto installed = updater::install_package(package, target, limits);
  if (installed) {
    log::info("updater",
              "installed version " + release.version_text + " at " + target.executable.string());
  } else {
    log::warn("updater", "could not install version " + release.version_text + ": " +
                             installed.error().message);
  }
  // The offer is cleared only if it is still the one installed from; an offer from a later check
  // is kept.
  return [installed, handle](UpdaterState& now) -> Result<json> {
    if (!installed) return installed.error();
    if (now.offer && now.offer->handle == handle) now.offer.reset();
    return json(nullptr);
  };
}

void check(shell::App& app, const Invocation&, const CommandReply& reply) {
  auto state = find_state(app);
  if (!state) return reply(make_error("the updater is not set up"));
  if (!state->settings) return reply(state->settings.error());
  // The settings are copied into the work, so the worker thread does not read the shared state.
  start(*state, reply, [settings = state->settings.value()](const std::atomic<bool>& cancel) {
    auto found = updater::check_for_update(settings, &cancel);
    if (!found) {
      log::warn("updater", "the update check failed: " + found.error().message);
    } else if (!found.value()) {
      log::info("updater", "no update: " + record::to_string(settings.running) + " is the latest");
    } else {
      log::info("updater", "version " + (*found)->version_text + " is available");
    }
    return Finish(
        [found = std::move(found), running = settings.running](UpdaterState& now) -> Result<json> {
          if (!found) return found.error();
          // No newer release: the answer is null and the earlier offer is left as it was.
          if (!found.value()) return json(nullptr);
          const auto& release = **found;
          // Each release found gets a new handle and replaces the previous offer, e.g. the second
          // successful check hands out 2, and handle 1 then fails in find_offer.
          now.offer = Offer{now.next_handle++, release, nullptr};
          return json{{"handle", now.offer->handle},
                      {"version", release.version_text},
                      {"currentVersion", record::to_string(running)},
                      {"date", release.pub_date ? json(*release.pub_date) : json(nullptr)},
                      {"notes", release.notes ? json(*release.notes) : json(nullptr)}};
        });
  });
}

// download, and download_and_install when `then_install`.
void download(shell::App& app, const Invocation& invocation, const CommandReply& reply,
              bool then_install) {
  auto state = find_state(app);
  if (!state) return reply(make_error("the updater is not set up"));
  auto handle = read_handle(invocation);
  if (!handle) return reply(handle.error());
  auto target = read_progress_target(invocation);
  if (!target) return reply(target.error());
  auto offer = find_offer(*state, *handle);
  if (!offer) return reply(offer.error());
  // A bad install target fails at once, before anything is downloaded.
  if (then_install && !state->target) return reply(state->target.error());
  auto events = progress_events(*state, *target);
  std::optional<updater::InstallTarget> install_to;
  if (then_install) install_to = state->target.value();
  start(
      *state, reply,
      [settings = state->settings.value(), release = (*offer)->release, events, install_to,
       handle = *handle](const std::atomic<bool>& cancel) {
        auto package = updater::download_update(settings, release, events, &cancel);
        if (!package) {
          log::warn("updater", "the download of version " + release.version_text +
                                   " failed: " + package.error().message);
          // The offer is left without a package, so install still refuses it.
          return Finish([error = package.error()](UpdaterState&) -> Result<json> { return error; });
        }
        log::info("updater",
                  "downloaded version " + release.version_text + ", its signature verified");
        auto verified =
            std::make_shared<const updater::VerifiedPackage>(std::move(package.value()));
        if (!install_to) {
          return Finish([verified, handle](UpdaterState& now) -> Result<json> {
            // Attached only if the offer is still the one downloaded for; after a newer check the
            // package is discarded.
            if (now.offer && now.offer->handle == handle) now.offer->package = verified;
            return json(nullptr);
          });
        }
        // download_and_install installs at once and does not keep the package in the offer.
        return install_now(*verified, release, *install_to, settings.unpack, handle);
      });
}

void install(shell::App& app, const Invocation& invocation, const CommandReply& reply) {
  auto state = find_state(app);
  if (!state) return reply(make_error("the updater is not set up"));
  auto handle = read_handle(invocation);
  if (!handle) return reply(handle.error());
  auto offer = find_offer(*state, *handle);
  if (!offer) return reply(offer.error());
  // install needs a package from an earlier download of this same offer.
  if (!(*offer)->package) {
    return reply(make_error("the update " + std::to_string(*handle) +
                            " has not been downloaded; call download first"));
  }
  if (!state->target) return reply(state->target.error());
  start(
      *state, reply,
      [package = (*offer)->package, release = (*offer)->release, install_to = state->target.value(),
       unpack = state->settings.value().unpack, handle = *handle](const std::atomic<bool>&) {
        // The cancel flag is not passed on: an install, once started, runs to its end.
        return install_now(*package, release, install_to, unpack, handle);
      });
}

Result<updater::UpdaterSettings> settings_for(const shell::App& app,
                                              const UpdaterOptions& options) {
  const auto& plugins = app.record().config.plugins;
  const auto found = plugins.find("updater");
  if (found == plugins.end()) return make_error("the program has no updater settings");
  json settings = found->second;
  // An endpoint given in the options replaces the configured list with a one-entry array.
  if (options.endpoint) settings["endpoints"] = json::array({*options.endpoint});
  if (options.pubkey) settings["pubkey"] = *options.pubkey;
  auto endpoint_and_key = updater::read_plugin_settings(settings);
  if (!endpoint_and_key) return endpoint_and_key.error();
  updater::UpdaterSettings result;
  result.endpoint = std::move(endpoint_and_key->endpoint);
  result.key = endpoint_and_key->key;
  result.running = app.record().package_info.version;
  result.platform = updater::platform_key(os_arch());
  result.transport.ca_file = options.ca_file;
  // The user agent carries the running version, e.g. "tolmi/" followed by record::to_string of it.
  result.transport.user_agent = "tolmi/" + record::to_string(result.running);
  if (options.manifest_limits) result.manifest = *options.manifest_limits;
  if (options.package_limits) result.package = *options.package_limits;
  return result;
}

}  // namespace

shell::Plugin updater(UpdaterOptions options) {
  shell::Plugin plugin;
  plugin.name = "updater";
  plugin.setup = [options = std::move(options)](shell::App& app) -> Status {
    auto state = std::make_shared<UpdaterState>();
    state->app = &app;
    // A fault in the compiled-in settings fails the updater's commands, not the program.
    state->settings = settings_for(app, options);
    if (options.executable) {
      state->target = updater::install_target_for(*options.executable);
    } else if (auto own = shell::running_executable()) {
      state->target = updater::install_target_for(own.value());
    } else {
      // Without a known executable, the install commands answer with this error.
      state->target = own.error();
    }
    // Set only now, once the shared pointer exists to point to.
    state->self = state;
    app.manage(std::move(state));
    return {};
  };
  plugin.commands["check"] = check;
  // Both download commands share one body; the flag chooses whether to install afterwards.
  plugin.commands["download"] = [](shell::App& app, const Invocation& invocation,
                                   const CommandReply& reply) {
    download(app, invocation, reply, false);
  };
  plugin.commands["download_and_install"] = [](shell::App& app, const Invocation& invocation,
                                               const CommandReply& reply) {
    download(app, invocation, reply, true);
  };
  plugin.commands["install"] = install;
  return plugin;
}

shell::Plugin updater() {
  UpdaterOptions options;
#if TOLMI_TEST_UPDATER
  // Test builds only: a loopback release server, its certificate authority and its key.
  if (const char* endpoint = std::getenv("TOLMI_TEST_UPDATER_ENDPOINT"))
    options.endpoint = endpoint;
  // Only variables that are set are used; the others leave the defaults in place.
  if (const char* ca = std::getenv("TOLMI_TEST_UPDATER_CA")) options.ca_file = ca;
  if (const char* key = std::getenv("TOLMI_TEST_UPDATER_PUBKEY")) options.pubkey = key;
#endif
  return updater(std::move(options));
}

}  // namespace tolmi::plugins
