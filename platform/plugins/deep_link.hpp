#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

namespace tolmi::plugins {

inline constexpr std::string_view new_url_event = "deep-link://new-url";

struct DeepLinkOptions {
  // The first launch's own command line; by default the process's.
  std::optional<std::vector<std::string>> args;
};

shell::Plugin deep_link(DeepLinkOptions options);

// A launch's link: exactly one argument after the program path, and it parses as a URL of one
// of the schemes.
std::optional<url::Url> deep_link_from_arguments(const std::vector<std::string>& args,
                                                 const std::vector<std::string>& schemes);

// The payload of "deep-link://new-url": a JSON array of URL strings, white space allowed
// around it and nothing else after it.
Result<std::vector<url::Url>> parse_open_url_payload(std::string_view payload);

using OpenUrlHandler = std::function<void(const std::vector<url::Url>&)>;

// A native listener of "deep-link://new-url" that calls handler with every payload that
// parses and ignores the rest. It runs while the deep-link handler holds its lock on the
// current link; that lock is recursive, so the handler may read the current link too.
shell::ListenerId add_open_url_listener(shell::App& app, OpenUrlHandler handler);

// The handler's current link, if a launch has brought one.
std::optional<url::Url> current_deep_link(shell::App& app);

}  // namespace tolmi::plugins
