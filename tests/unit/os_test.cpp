/*
 * Tests the os plugin. locale_tag turns POSIX locale names into language tags or gives nothing.
 * The plugin's commands are called through a PluginApp and checked against the running system's
 * uname and hostname. The locale command follows LC_ALL, LC_MESSAGES and LANG in that order. The
 * plugin must offer exactly its eight commands.
 */
#include "plugins/os.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "plugin_fixture.hpp"
#include "plugins/plugins.hpp"

namespace tolmi::plugins {
namespace {

struct LocaleCase {
  std::string posix;
  std::optional<std::string> tag;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << testing::case_name(c.posix); }

class LocaleTag : public ::testing::TestWithParam<LocaleCase> {};

// The cases show the rule: language and territory are joined by a dash, and the encoding after '.'
// and the modifier after '@' are dropped. C, POSIX, an empty name, a missing language, a space or
// bytes outside ASCII give no tag.
TEST_P(LocaleTag, TurnsAPosixLocaleIntoALanguageTag) {
  EXPECT_EQ(locale_tag(GetParam().posix), GetParam().tag) << GetParam().posix;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocaleTag,
    ::testing::Values(LocaleCase{"en_US.UTF-8", "en-US"}, LocaleCase{"de_DE@euro", "de-DE"},
                      LocaleCase{"sr_RS.UTF-8@latin", "sr-RS"}, LocaleCase{"fr", "fr"},
                      LocaleCase{"C", std::nullopt}, LocaleCase{"C.UTF-8", std::nullopt},
                      LocaleCase{"POSIX", std::nullopt}, LocaleCase{"", std::nullopt},
                      LocaleCase{".UTF-8", std::nullopt}, LocaleCase{"en US", std::nullopt},
                      LocaleCase{"\xff\xfe", std::nullopt}, LocaleCase{"_US", std::nullopt}));

class OsCommands : public ::testing::Test {
 protected:
  // Calls a command with no arguments. A failure is recorded and yields JSON null, so the
  // comparisons that follow still run.
  nlohmann::json ask(const std::string& command) {
    auto reply = testing::call(*fx.app, plugin, command, {});
    EXPECT_TRUE(reply) << command << ": " << reply.error().message;
    return reply ? reply.value() : nlohmann::json();
  }

  shell::Plugin plugin = os();
  testing::PluginApp fx{{plugin}};
};

TEST_F(OsCommands, AnswerThePlainLinuxFacts) {
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  char host[256] = {};
  // The buffer starts zeroed and the size passed leaves its last byte out, so the name always ends
  // in a zero even if it was cut short.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(ask("exe_extension"), "");
  EXPECT_EQ(ask("family"), "unix");
  EXPECT_EQ(ask("os_type"), "linux");
  EXPECT_EQ(ask("platform"), "linux");
  EXPECT_EQ(ask("version"), names.release);
  EXPECT_EQ(ask("hostname"), host);
#if defined(__x86_64__)
  EXPECT_EQ(ask("arch"), "x86_64");
#endif
}

TEST_F(OsCommands, LocaleFollowsTheEnvironmentInItsOrder) {
  // getenv's pointers may not survive setenv, so the old values are copied into strings first. A
  // null pointer marks a variable that was unset, and it is unset again on restore.
  const char* saved[3] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
  const std::string kept[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "",
                               saved[2] ? saved[2] : ""};
  ::setenv("LC_ALL", "", 1);
  ::setenv("LC_MESSAGES", "pt_BR.UTF-8", 1);
  ::setenv("LANG", "de_DE.UTF-8", 1);
  // LC_ALL is set but empty, so it is skipped: LC_MESSAGES wins over LANG and the answer is
  // "pt-BR".
  const auto messages = ask("locale");
  ::setenv("LC_ALL", "C", 1);
  // LC_ALL=C comes first in the order and has no tag, so the command answers null rather than
  // falling through to LC_MESSAGES.
  const auto posix = ask("locale");
  const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // The environment is put back before the expectations, so a failed check cannot change the
  // variables seen by later tests.
  for (int i = 0; i < 3; ++i) {
    if (saved[i] != nullptr) {
      ::setenv(names[i], kept[i].c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  EXPECT_EQ(messages, "pt-BR");
  EXPECT_TRUE(posix.is_null());
}

// The commands come out in the order the plugin's command list is iterated, which must match this
// alphabetical list exactly.
TEST(OsPlugin, OffersTheEightCommands) {
  std::vector<std::string> names;
  for (const auto& [name, handler] : os().commands) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"arch", "exe_extension", "family", "hostname",
                                             "locale", "os_type", "platform", "version"}));
}

}  // namespace
}  // namespace tolmi::plugins
