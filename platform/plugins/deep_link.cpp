/*
 * Implements the deep-link plugin. Setup reads the URL schemes from the plugin's "desktop"
 * settings and keeps them in a DeepLinkState that the app manages, then takes a link from the
 * first launch's arguments. Later launches reach the same state through
 * forward_deep_link_arguments. Each accepted link replaces the current one and is sent to pages
 * and native listeners as a new-url event whose payload is a JSON array holding one href. Pages
 * read the current link with the get_current command, and native code reads it with
 * current_deep_link.
 */
#include "plugins/deep_link.hpp"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "plugins/command_line.hpp"
#include "plugins/plugins.hpp"
#include "record/application_record.hpp"
#include "shell/log_address.hpp"

namespace tolmi::plugins {

namespace {

struct DeepLinkState {
  std::vector<std::string> schemes;
  // Recursive: the event goes out under this lock, and a native listener may ask for the
  // current link from inside it.
  std::recursive_mutex mutex;
  // Empty until a launch brings a link of one of the schemes; each later link replaces it.
  std::optional<url::Url> current;
};

// No schemes, and so no links, when the plugin entry is missing, the settings are not an object,
// or there is no "desktop" or "schemes" key. A wrongly typed "desktop", "schemes" or element is an
// error, which fails setup.
Result<std::vector<std::string>> schemes_from_settings(const record::Configuration& config) {
  const auto found = config.plugins.find("deep-link");
  if (found == config.plugins.end()) return std::vector<std::string>{};
  const auto& settings = found->second;
  const auto invalid = make_error("deep-link settings: \"desktop\".\"schemes\" must be texts");
  if (!settings.is_object() || !settings.contains("desktop")) return std::vector<std::string>{};
  const auto& desktop = settings.at("desktop");
  if (!desktop.is_object()) return invalid;
  if (!desktop.contains("schemes")) return std::vector<std::string>{};
  const auto& list = desktop.at("schemes");
  if (!list.is_array()) return invalid;
  std::vector<std::string> schemes;
  for (const auto& scheme : list) {
    if (!scheme.is_string()) return invalid;
    schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

// Keeps the link and tells pages and native listeners, all under the handler's lock.
void take_link(shell::App& app, DeepLinkState& state, url::Url link) {
  const std::lock_guard lock(state.mutex);
  // The href is taken here because the link is moved into the state on the next line.
  const auto payload = nlohmann::json::array({link.href()}).dump();
  state.current = std::move(link);
  (void)app.emit_page_event(new_url_event, payload);
}

void get_current(shell::App& app, const shell::Invocation& /*invocation*/,
                 const shell::CommandReply& reply) {
  auto link = current_deep_link(app);
  // Replies with a one-element array holding the href, the same shape as the event payload, or
  // with null when no link has come.
  reply(link ? nlohmann::json::array({link->href()}) : nlohmann::json(nullptr));
}

}  // namespace

std::optional<url::Url> deep_link_from_arguments(const std::vector<std::string>& args,
                                                 const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  auto parsed = url::parse(args[1]);
  if (!parsed) return std::nullopt;
  for (const auto& scheme : schemes) {
    if (parsed->scheme == scheme) return std::move(parsed.value());
  }
  return std::nullopt;
}

Result<std::vector<url::Url>> parse_open_url_payload(std::string_view payload) {
  nlohmann::json value;
  try {
    // With exceptions turned off, a parse failure comes back as a discarded value, which is
    // checked below.
    value = nlohmann::json::parse(payload, nullptr, false);
  } catch (...) {
    return make_error("the payload is not JSON");
  }
  if (value.is_discarded()) return make_error("the payload is not JSON");
  if (!value.is_array()) return make_error("the payload is not an array");
  std::vector<url::Url> urls;
  urls.reserve(value.size());
  for (const auto& element : value) {
    // One bad element refuses the whole payload, so a handler never sees part of it.
    if (!element.is_string()) return make_error("an element of the payload is not a text");
    auto parsed = url::parse(element.get_ref<const std::string&>());
    if (!parsed) return make_error("an element of the payload is not a URL");
    urls.push_back(std::move(parsed.value()));
  }
  return urls;
}

shell::ListenerId add_open_url_listener(shell::App& app, OpenUrlHandler handler) {
  return app.listen(new_url_event, [handler = std::move(handler)](const std::string& payload) {
    auto urls = parse_open_url_payload(payload);
    if (urls) handler(urls.value());
  });
}

std::optional<url::Url> current_deep_link(shell::App& app) {
  auto* state = app.state<DeepLinkState>();
  // A null state means the plugin was never set up on this app.
  if (state == nullptr) return std::nullopt;
  const std::lock_guard lock(state->mutex);
  return state->current;
}

void forward_deep_link_arguments(shell::App& app, const std::vector<std::string>& args) {
  auto* state = app.state<DeepLinkState>();
  if (state == nullptr) return;
  if (auto link = deep_link_from_arguments(args, state->schemes)) {
    log::info("deep-link", "deep link received: " + shell::address_for_log(link->href()));
    take_link(app, *state, std::move(*link));
  }
}

shell::Plugin deep_link(DeepLinkOptions options) {
  shell::Plugin plugin;
  plugin.name = "deep-link";
  plugin.setup = [options = std::move(options)](shell::App& app) -> Status {
    auto schemes = schemes_from_settings(app.record().config);
    if (!schemes) return schemes.error();
    auto state = std::make_shared<DeepLinkState>();
    state->schemes = std::move(schemes.value());
    // The state is managed before the first link is taken, so a listener that reads
    // current_deep_link during that event already finds it.
    app.manage(state);
    std::vector<std::string> args;
    if (options.args) {
      args = *options.args;
    } else if (auto own = own_command_line()) {
      args = std::move(own.value());
    }
    if (auto link = deep_link_from_arguments(args, state->schemes)) {
      take_link(app, *state, std::move(*link));
    }
    return {};
  };
  plugin.commands["get_current"] = get_current;
  return plugin;
}

shell::Plugin deep_link() { return deep_link(DeepLinkOptions{}); }

}  // namespace tolmi::plugins
