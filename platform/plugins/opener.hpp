#pragma once

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/app.hpp"
#include "url/url.hpp"

namespace tolmi::plugins {

// Hands text (a URL or a path) to the desktop's default handler; native callers need no scope.
Status open_externally(shell::App& app, std::string_view text);

// The opener's scope over URLs: allowed when some allowed value's "url" glob matches the
// serialised URL and no denied value's does. "*" matches any run of characters.
Status check_url_scope(const url::Url& target, const std::vector<nlohmann::json>& allowed,
                       const std::vector<nlohmann::json>& denied);

}  // namespace tolmi::plugins
