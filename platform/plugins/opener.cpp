/*
 * Implements the opener plugin's two page commands. open_url checks the URL against the
 * invocation's allowed and denied scope before handing it to the desktop's default handler.
 * reveal_item_in_dir opens the folder that holds a path, given as a file URI. Native code can call
 * open_externally directly, with no scope check. The link-click page script is added only when
 * asked for.
 */
#include "plugins/opener.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "plugins/plugins.hpp"
#include "url/label_glob.hpp"

namespace fs = std::filesystem;

namespace tolmi::plugins {

// The page script of link_click.js, compiled in by the build.
std::string_view opener_link_click_script();

namespace {

// Entries that are not objects, that lack a text "url", or whose glob fails to compile are skipped
// and never match.
bool any_matches(const std::vector<nlohmann::json>& scope, const std::string& href) {
  for (const auto& value : scope) {
    if (!value.is_object()) continue;
    const auto found = value.find("url");
    if (found == value.end() || !found->is_string()) continue;
    auto glob = url::LabelGlob::compile(found->get_ref<const std::string&>());
    if (glob && glob->matches(href)) return true;
  }
  return false;
}

Result<std::string> text_argument(const shell::Invocation& invocation, const char* name) {
  const auto found = invocation.args.find(name);
  if (found == invocation.args.end() || !found->is_string()) {
    // The command name is the part of the key after its first "|". With no "|", find gives npos,
    // and npos + 1 wraps to 0, so the whole key is used.
    return make_error(std::string("invalid args `") + name + "` for command `" +
                      invocation.key.substr(invocation.key.find('|') + 1) +
                      "`: a text is required");
  }
  return found->get<std::string>();
}

// Unreserved bytes and "/" stay; everything else is percent-encoded, "%" included.
std::string file_uri(const fs::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path.native()) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~' || byte == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += hex[byte >> 4U];
      uri += hex[byte & 0xFU];
    }
  }
  return uri;
}

void open_url(shell::App& app, const shell::Invocation& invocation,
              const shell::CommandReply& reply) {
  auto text = text_argument(invocation, "url");
  if (!text) return reply(text.error());
  auto target = url::parse(text.value());
  if (!target) return reply(make_error("not a valid URL: " + text.value()));
  if (auto allowed =
          check_url_scope(target.value(), invocation.allowed_scope, invocation.denied_scope);
      !allowed) {
    return reply(allowed.error());
  }
  auto status = open_externally(app, target->href());
  if (!status) return reply(status.error());
  reply(nlohmann::json(nullptr));
}

void reveal_item_in_dir(shell::App& app, const shell::Invocation& invocation,
                        const shell::CommandReply& reply) {
  auto text = text_argument(invocation, "path");
  if (!text) return reply(text.error());
  std::error_code error;
  fs::path item;
  // Relative paths resolve against the working directory; an empty text is refused below before
  // any lookup.
  if (!text->empty()) item = fs::absolute(fs::path(text.value()), error).lexically_normal();
  // error is tested both after absolute and after exists, since either can fail.
  if (text->empty() || error || !fs::exists(item, error) || error) {
    return reply(make_error("no such file or folder: " + text.value()));
  }
  // A trailing slash leaves an empty filename, so "/tmp/x/" becomes "/tmp/x" and its holder is
  // "/tmp", not "/tmp/x" itself.
  if (!item.has_filename() && item.has_relative_path()) item = item.parent_path();
  // The folder that holds the item; the root holds itself.
  const fs::path folder = item.has_relative_path() ? item.parent_path() : item;
  auto status = open_externally(app, file_uri(folder));
  if (!status) return reply(status.error());
  reply(nlohmann::json(nullptr));
}

}  // namespace

Status open_externally(shell::App& app, std::string_view text) {
  return app.backend().open_with_default_handler(text);
}

Status check_url_scope(const url::Url& target, const std::vector<nlohmann::json>& allowed,
                       const std::vector<nlohmann::json>& denied) {
  const auto href = target.href();
  // Denied wins over allowed, and an empty allowed list refuses every URL.
  if (any_matches(denied, href) || !any_matches(allowed, href)) {
    return make_error("not allowed to open url " + href + ": it is outside the opener's scope");
  }
  return {};
}

shell::Plugin opener(bool link_click_script) {
  shell::Plugin plugin;
  plugin.name = "opener";
  // Nothing to set up; the commands keep no state.
  plugin.setup = [](shell::App&) { return Status{}; };
  plugin.commands["open_url"] = open_url;
  plugin.commands["reveal_item_in_dir"] = reveal_item_in_dir;
  if (link_click_script) plugin.page_scripts.emplace_back(opener_link_click_script());
  return plugin;
}

}  // namespace tolmi::plugins
