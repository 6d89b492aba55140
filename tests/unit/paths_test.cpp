// The path group's rules over text, and the named folders from a made-up environment.
#include "shell/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tolmi::shell {
namespace {

namespace fs = std::filesystem;

// One input path and the answers expected from the four text rules for it.
struct TextCase {
  std::string path;
  std::string normalized;
  std::string dirname;
  std::string basename;
  std::string extname;
};

class PathRules : public ::testing::TestWithParam<TextCase> {};

// A path counts as absolute exactly when its first character is '/', so the empty path does not.
TEST_P(PathRules, GiveTheDocumentedAnswer) {
  const auto& c = GetParam();
  EXPECT_EQ(normalize_path(c.path), c.normalized);
  EXPECT_EQ(path_dirname(c.path), c.dirname);
  EXPECT_EQ(path_basename(c.path), c.basename);
  EXPECT_EQ(path_extname(c.path), c.extname);
  EXPECT_EQ(path_is_absolute(c.path), !c.path.empty() && c.path[0] == '/');
}

// These cases pin the rules. dirname does not normalise: "//a//b/" gives "//a", while normalising
// gives "/a/b/". A trailing slash is kept when normalising. A relative path keeps its leading
// "..", but "/.." stops at "/". extname skips a leading dot but not a second one: ".bashrc" gives
// "", "..a" gives ".a", "a." gives ".". Cases are named by index because the paths hold characters
// a test name cannot.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathRules,
    ::testing::Values(TextCase{"", ".", ".", "", ""},
                      TextCase{"/", "/", "/", "", ""},
                      TextCase{"//", "/", "/", "", ""},
                      TextCase{"//a//b/", "/a/b/", "//a", "b", ""},
                      TextCase{"a/../..", "..", "a/..", "..", ""},
                      TextCase{"a/..", ".", "a", "..", ""},
                      TextCase{"./", "./", ".", ".", ""},
                      TextCase{".", ".", ".", ".", ""},
                      TextCase{"/..", "/", "/", "..", ""},
                      TextCase{"/../a/./b", "/a/b", "/../a/.", "b", ""},
                      TextCase{"a/b/", "a/b/", "a", "b", ""},
                      TextCase{"a///b.txt//", "a/b.txt/", "a", "b.txt", ".txt"},
                      TextCase{"/home/u/archive.tar.gz", "/home/u/archive.tar.gz", "/home/u",
                               "archive.tar.gz", ".gz"},
                      TextCase{".bashrc", ".bashrc", ".", ".bashrc", ""},
                      TextCase{"a.", "a.", ".", "a.", "."},
                      TextCase{"..a", "..a", ".", "..a", ".a"},
                      TextCase{"/Bilder/Grüße.png", "/Bilder/Grüße.png", "/Bilder", "Grüße.png",
                               ".png"},
                      TextCase{"写真/猫.jpeg", "写真/猫.jpeg", "写真", "猫.jpeg", ".jpeg"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// The suffix is cut only when the base name ends with it and is longer than it. ".html" is the
// whole name and stays. A suffix without its dot leaves "page.".
TEST(PathBasename, CutsASuffixOnlyWhenTheNameIsLonger) {
  EXPECT_EQ(path_basename("/a/page.html", ".html"), "page");
  EXPECT_EQ(path_basename("/a/page.html/", ".html"), "page");
  EXPECT_EQ(path_basename("/a/.html", ".html"), ".html");
  EXPECT_EQ(path_basename("/a/page.html", ".htm"), "page.html");
  EXPECT_EQ(path_basename("/a/page.html", "html"), "page.");
}

// Parts to join, the joined text, and the result of resolving the parts against the working folder
// /work/dir.
struct JoinCase {
  std::vector<std::string> parts;
  std::string joined;
  std::string resolved;  // against /work/dir
};

class JoinAndResolve : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinAndResolve, GiveTheDocumentedAnswer) {
  const auto& c = GetParam();
  EXPECT_EQ(join_paths(c.parts), c.joined);
  EXPECT_EQ(resolve_paths(c.parts, "/work/dir"), c.resolved);
}

// join normalises the whole: empty parts vanish, all-empty gives ".", and the last part's trailing
// slash stays. resolve starts again at the rightmost absolute part, gives no trailing slash and
// stops at "/": {"a/","/b/"} gives "/b", and "a","../../x" from /work/dir gives /work/x.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinAndResolve,
    ::testing::Values(JoinCase{{}, ".", "/work/dir"},
                      JoinCase{{""}, ".", "/work/dir"},
                      JoinCase{{"", ""}, ".", "/work/dir"},
                      JoinCase{{"a", "b"}, "a/b", "/work/dir/a/b"},
                      JoinCase{{"a/", "/b/"}, "a/b/", "/b"},
                      JoinCase{{"/", "a", "..", "..", "b"}, "/b", "/b"},
                      JoinCase{{"a", "../../x"}, "../x", "/work/x"},
                      JoinCase{{"/a", "/b", "c"}, "/a/b/c", "/b/c"},
                      JoinCase{{"..", "..", "..", ".."}, "../../../..", "/"},
                      JoinCase{{"./"}, "./", "/work/dir"},
                      JoinCase{{"//x//", "y//"}, "/x/y/", "/x/y"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// ---- named folders

class Folders : public ::testing::Test {
 protected:
  // The folder is unique to the process and the test, so runs and tests do not share it. Leftovers
  // are removed first. Only HOME is set, so each test adds just the variables it needs.
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("tolmi-folders-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "home" / ".config");
    env = {{"HOME", (root / "home").string()}};
  }
  void TearDown() override { fs::remove_all(root); }

  // The environment is read from the map, never from the process. The user-database home, the
  // executable, the log folder and the identifier are fixed, so every expected answer can be
  // written out.
  FolderSources sources() const {
    FolderSources s;
    s.env = [this](std::string_view name) -> std::optional<std::string> {
      const auto found = env.find(std::string(name));
      return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    s.user_database_home = "/from/passwd";
    s.executable = "/opt/tolmi/bin/tolmi";
    s.log_folder = home() + "/.local/share/app.tolmi.desktop/logs";
    s.identifier = "app.tolmi.desktop";
    return s;
  }
  std::string home() const { return (root / "home").string(); }
  // Places user-dirs.dirs in the test home's .config folder, which is where the rules look while
  // XDG_CONFIG_HOME is unset.
  void write_user_dirs(const std::string& text) const {
    std::ofstream(root / "home" / ".config" / "user-dirs.dirs") << text;
  }
  Result<std::string> folder(std::string_view name) const {
    return resolve_folder(name, sources());
  }

  fs::path root;
  std::map<std::string, std::string> env;
};

// Each entry is a suffix under the home folder: "home" maps to "" and means home itself, app
// folders add the identifier, and appLog is the log folder as given. executable is the binary's
// folder, and temp is "/tmp" while TMPDIR is unset.
TEST_F(Folders, BaseFoldersFallBackToTheHomeFolder) {
  const std::map<std::string, std::string> expected = {
      {"home", ""},
      {"data", "/.local/share"},
      {"config", "/.config"},
      {"cache", "/.cache"},
      {"state", "/.local/state"},
      {"appData", "/.local/share/app.tolmi.desktop"},
      {"appLocalData", "/.local/share/app.tolmi.desktop"},
      {"appConfig", "/.config/app.tolmi.desktop"},
      {"appCache", "/.cache/app.tolmi.desktop"},
      {"appLog", "/.local/share/app.tolmi.desktop/logs"},
  };
  for (const auto& [name, under_home] : expected) {
    auto got = folder(name);
    ASSERT_TRUE(got) << name << ": " << got.error().message;
    EXPECT_EQ(*got, home() + under_home) << name;
  }
  EXPECT_EQ(folder("executable").value(), "/opt/tolmi/bin");
  EXPECT_EQ(folder("temp").value(), "/tmp");
}

// Absolute values are normalised and lose their trailing slash, e.g. "/xdg//state" becomes
// "/xdg/state". A relative or empty value falls back to the home folder. appData builds on the
// data folder that was chosen.
TEST_F(Folders, AbsoluteVariablesWinAndRelativeOnesAreIgnored) {
  env["XDG_DATA_HOME"] = "/xdg/data/";
  env["XDG_CONFIG_HOME"] = "relative/config";
  env["XDG_CACHE_HOME"] = "";
  env["XDG_STATE_HOME"] = "/xdg//state";
  env["XDG_RUNTIME_DIR"] = "/run/user/1000";
  env["TMPDIR"] = "/var/tmp/";
  EXPECT_EQ(folder("data").value(), "/xdg/data");
  EXPECT_EQ(folder("appData").value(), "/xdg/data/app.tolmi.desktop");
  EXPECT_EQ(folder("config").value(), home() + "/.config");
  EXPECT_EQ(folder("cache").value(), home() + "/.cache");
  EXPECT_EQ(folder("state").value(), "/xdg/state");
  EXPECT_EQ(folder("runtime").value(), "/run/user/1000");
  EXPECT_EQ(folder("temp").value(), "/var/tmp");
}

// A relative HOME is skipped in favour of the user-database home, and the base folders are then
// built on that home.
TEST_F(Folders, HomeComesFromTheUserDatabaseWithoutAnAbsoluteHome) {
  env["HOME"] = "relative";
  EXPECT_EQ(folder("home").value(), "/from/passwd");
  EXPECT_EQ(folder("cache").value(), "/from/passwd/.cache");
}

// Each error says which source was missing. Names match case-sensitively, so "Desktop" is unknown.
TEST_F(Folders, UndefinedFoldersAreErrorsNotGuesses) {
  auto runtime = folder("runtime");
  ASSERT_FALSE(runtime);
  EXPECT_EQ(runtime.error().message,
            "the desktop defines no runtime folder (XDG_RUNTIME_DIR is not set)");
  auto desktop = folder("desktop");  // no user-dirs.dirs at all
  ASSERT_FALSE(desktop);
  EXPECT_EQ(desktop.error().message,
            "the desktop defines no desktop folder (no XDG_DESKTOP_DIR in user-dirs.dirs)");
  auto unknown = folder("Desktop");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "directory: unknown folder \"Desktop\"");
}

// The file shows the parsing rules: comment lines are skipped, spaces around the name and '=' are
// allowed, $HOME is expanded, backslash-escaped quotes are unescaped and a trailing slash is
// dropped.
TEST_F(Folders, UserFoldersComeFromUserDirsDirs) {
  write_user_dirs(
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Down loads\"\n"
      "  XDG_DOCUMENTS_DIR = \"/srv/docs/\"\n"
      "XDG_MUSIC_DIR=\"$HOME/My \\\"Music\\\"\"\n"
      "XDG_PICTURES_DIR=\"$HOME/\"\n"
      "XDG_PUBLICSHARE_DIR=\"relative/public\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/Vorlagen\"\n"
      "XDG_VIDEOS_DIR=\"$HOME/Videos\n");
  EXPECT_EQ(folder("desktop").value(), home() + "/Schreibtisch");
  EXPECT_EQ(folder("downloads").value(), home() + "/Down loads");
  EXPECT_EQ(folder("documents").value(), "/srv/docs");
  EXPECT_EQ(folder("music").value(), home() + "/My \"Music\"");
  EXPECT_EQ(folder("templates").value(), home() + "/Vorlagen");
  // Switched off (the home folder itself), not a valid entry, an unclosed quote.
  for (const char* off : {"pictures", "public", "videos"}) {
    EXPECT_FALSE(folder(off)) << off;
  }
}

TEST_F(Folders, EveryDocumentedNameIsKnown) {
  env["XDG_RUNTIME_DIR"] = "/run/user/1000";
  write_user_dirs(
      "XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\nXDG_DOWNLOAD_DIR=\"$HOME/c\"\n"
      "XDG_MUSIC_DIR=\"$HOME/d\"\nXDG_PICTURES_DIR=\"$HOME/e\"\nXDG_PUBLICSHARE_DIR=\"$HOME/f\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/g\"\nXDG_VIDEOS_DIR=\"$HOME/h\"\n");
  // With the runtime folder and all eight user folders defined, every one of the 21 names must
  // resolve to an absolute path.
  EXPECT_EQ(folder_names().size(), 21u);
  for (const auto name : folder_names()) {
    auto got = folder(name);
    ASSERT_TRUE(got) << name << ": " << got.error().message;
    EXPECT_TRUE(path_is_absolute(*got)) << name;
  }
}

}  // namespace
}  // namespace tolmi::shell
