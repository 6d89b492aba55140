/*
 * Screens a window's navigations and its requests for new windows. decide_navigation parses the
 * target and asks the plugins' hooks only when the window object is the one the app has registered
 * under its label. new_window_handoff checks the serialised address against the "opener" global
 * scope, testing denied entries before allowed ones.
 */
#include "shell/navigation.hpp"

#include "shell/app.hpp"
#include "url/label_glob.hpp"
#include "url/url.hpp"

namespace tolmi::shell {

namespace {

// A scope entry {"url": glob} matches when its glob matches the whole serialised address.
bool any_entry_matches(const std::vector<nlohmann::json>& entries, const std::string& href) {
  for (const auto& entry : entries) {
    if (!entry.is_object()) continue;
    const auto pattern = entry.find("url");
    if (pattern == entry.end() || !pattern->is_string()) continue;
    // Each pattern is compiled afresh on every call, and a pattern that fails to compile matches
    // nothing.
    auto glob = url::LabelGlob::compile(pattern->get_ref<const std::string&>());
    if (glob && glob->matches(href)) return true;
  }
  return false;
}

}  // namespace

bool decide_navigation(App& app, ShellWindow& window, std::string_view target) {
  auto parsed = url::parse(target);
  if (!parsed) return true;
  const auto registered = app.find_window(window.label());
  // Registration is tested by object identity, not by label alone, so a stale window with a reused
  // label still proceeds unasked.
  if (registered.get() != &window) return true;
  return app.ask_navigation_hooks(window, parsed.value());
}

std::optional<std::string> new_window_handoff(const App& app, std::string_view target) {
  auto parsed = url::parse(target);
  if (!parsed) return std::nullopt;
  const auto scope = app.bridge().global_scope("opener");
  if (!scope) return std::nullopt;
  auto href = parsed->href();
  // A denied match outweighs any allowed match, and an empty allowed list hands nothing off.
  if (any_entry_matches(scope->denied, href) || !any_entry_matches(scope->allowed, href)) {
    return std::nullopt;
  }
  return href;
}

}  // namespace tolmi::shell
