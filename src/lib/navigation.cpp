/*
 * Decides whether a web-view navigation stays in the app. A trusted target that is not on a public
 * path proceeds; every other target is handed to the system opener and refused.
 */
#include <algorithm>
#include <string>

#include "lib/hooks.hpp"
#include "plugins/opener.hpp"

namespace tolmi {

namespace {

bool is_public_path(std::string_view path) {
  return std::ranges::any_of(public_path_prefixes,
                             [&](std::string_view prefix) { return path.starts_with(prefix); });
}

bool is_trusted(const url::Url& target, std::string_view host,
                const std::optional<std::string>& trusted_host) {
  if (trusted_host && host == *trusted_host) return true;
  if (std::ranges::find(builtin_trusted_hosts, host) != builtin_trusted_hosts.end()) return true;
  if (std::ranges::any_of(builtin_trusted_host_suffixes,
                          [&](std::string_view suffix) { return host.ends_with(suffix); })) {
    return true;
  }
  // A URL whose scheme is in trusted_schemes passes whatever its host is.
  return std::ranges::find(trusted_schemes, target.scheme) != trusted_schemes.end();
}

}  // namespace

bool route_navigation(shell::ShellWindow& window, const url::Url& target,
                      const std::optional<std::string>& trusted_host) {
  const std::string host = target.hostname();
  // Prefixes match with starts_with, so a trusted host on /pricing or /terms-of-use is still sent
  // out, while /price stays in the app.
  if (is_trusted(target, host, trusted_host) && !is_public_path(target.pathname())) return true;
  // The opener is asked before the navigation is refused; its failure changes nothing.
  (void)plugins::open_externally(window.app(), target.href());
  return false;
}

}  // namespace tolmi
