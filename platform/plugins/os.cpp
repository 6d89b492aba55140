/*
 * Answers the os plugin's commands with facts about this Linux system: fixed texts, the build's
 * architecture, the kernel release, the host name and a locale tag. reply_with turns each fact
 * function into a command handler and uses the function's return type to choose how the reply is
 * built.
 */
#include "plugins/os.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "plugins/plugins.hpp"

namespace tolmi::plugins {

namespace {

bool is_tag_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

template <class Fact>
shell::CommandHandler reply_with(Fact fact) {
  return [fact](shell::App&, const shell::Invocation&, const shell::CommandReply& reply) {
    using Value = decltype(fact());
    // A Result replies with its error or its text, an optional with its text or null, and anything
    // else with its JSON value.
    if constexpr (std::is_same_v<Value, Result<std::string>>) {
      auto value = fact();
      if (!value) return reply(value.error());
      reply(nlohmann::json(value.value()));
    } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
      auto value = fact();
      reply(value ? nlohmann::json(*value) : nlohmann::json(nullptr));
    } else {
      reply(nlohmann::json(fact()));
    }
  };
}

}  // namespace

std::string os_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  // Architectures not named above fall back to the machine field of uname, or to "unknown" when
  // uname fails.
  utsname names{};
  return ::uname(&names) == 0 ? std::string(names.machine) : std::string("unknown");
#endif
}

std::string os_exe_extension() { return ""; }
std::string os_family() { return "unix"; }
std::string os_type() { return "linux"; }
std::string os_platform() { return "linux"; }

Result<std::string> os_version() {
  utsname names{};
  if (::uname(&names) != 0) return make_error(std::string("uname: ") + std::strerror(errno));
  return std::string(names.release);
}

Result<std::string> os_hostname() {
  std::array<char, 256> name{};
  // Passing one byte less than the size of the zeroed buffer keeps a closing NUL even if the name
  // is truncated.
  if (::gethostname(name.data(), name.size() - 1) != 0) {
    return make_error(std::string("gethostname: ") + std::strerror(errno));
  }
  return std::string(name.data());
}

std::optional<std::string> locale_tag(std::string_view posix_locale) {
  // For example, "en_US.UTF-8" gives "en-US" and "de_DE@euro" gives "de-DE"; anything from the
  // first "." or "@" on is dropped.
  const auto end = posix_locale.find_first_of(".@");
  std::string tag(posix_locale.substr(0, end));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (auto& c : tag) {
    if (c == '_') c = '-';
    // Each '_' is turned into '-' before the check, so after that only letters, digits and '-' are
    // allowed.
    if (!is_tag_character(c)) return std::nullopt;
  }
  if (tag.front() == '-' || tag.back() == '-') return std::nullopt;
  return tag;
}

std::optional<std::string> os_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable set to a non-empty value decides, even when it gives no tag, so LC_ALL=C
    // returns nothing without looking at LANG.
    if (value != nullptr && *value != '\0') return locale_tag(value);
  }
  return std::nullopt;
}

shell::Plugin os() {
  shell::Plugin plugin;
  plugin.name = "os";
  plugin.setup = [](shell::App&) { return Status{}; };
  plugin.commands["arch"] = reply_with(os_arch);
  plugin.commands["exe_extension"] = reply_with(os_exe_extension);
  plugin.commands["family"] = reply_with(os_family);
  plugin.commands["hostname"] = reply_with(os_hostname);
  plugin.commands["locale"] = reply_with(os_locale);
  plugin.commands["os_type"] = reply_with(os_type);
  plugin.commands["platform"] = reply_with(os_platform);
  plugin.commands["version"] = reply_with(os_version);
  return plugin;
}

}  // namespace tolmi::plugins
