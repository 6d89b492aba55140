// The Debian package that scripts/package makes of this build (the fixture test package_build
// makes it before these run), looked at with dpkg-deb, the desktop's validators and lintian.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "record/application_record.hpp"
#include "support/process.hpp"

namespace tolmi {
namespace {

namespace fs = std::filesystem;
using tolmi::testing::ProcessResult;

const fs::path package_folder = TOLMI_PACKAGE_DIR;

ProcessResult run(std::vector<std::string> command, int timeout_seconds = 120) {
  command.insert(command.begin(), "env");
  return tolmi::testing::run_process("/usr/bin/env", command, {}, timeout_seconds);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

class DebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::error_code missing;
    for (const auto& item : fs::directory_iterator(package_folder, missing)) {
      if (item.path().extension() == ".deb") deb_ = item.path();
    }
  }

  void SetUp() override { ASSERT_FALSE(deb_.empty()) << "no package in " << package_folder; }

  static std::string field(const std::string& name) {
    return trimmed(run({"dpkg-deb", "--field", deb_.string(), name}).out);
  }

  // The package's files as dpkg-deb lists them: "./usr/bin/tolmi", ...
  static std::set<std::string> contents() {
    std::set<std::string> paths;
    std::istringstream lines(run({"dpkg-deb", "--contents", deb_.string()}).out);
    for (std::string line; std::getline(lines, line);) {
      const auto at = line.find(" ./");
      if (at != std::string::npos) paths.insert(line.substr(at + 1));
    }
    return paths;
  }

  // The package unpacked into a scratch folder, removed with the test.
  fs::path unpack() {
    unpacked_ = fs::temp_directory_path() / ("tolmi-deb-" + std::to_string(getpid()));
    fs::remove_all(unpacked_);
    const auto ran = run({"dpkg-deb", "--extract", deb_.string(), unpacked_.string()});
    EXPECT_EQ(ran.exit_status, 0) << ran.err;
    return unpacked_;
  }
  void TearDown() override {
    if (!unpacked_.empty()) fs::remove_all(unpacked_);
  }

  static inline fs::path deb_;
  fs::path unpacked_;
};

TEST_F(DebianPackage, NameAndVersionAreTheRecordsPackageInfo) {
  auto record = record::build_application_record(record::embedded_assets());
  ASSERT_TRUE(record);
  const auto& info = record.value().package_info;
  EXPECT_EQ(field("Package"), info.package_name);
  // A pre-release sorts before its release with "~" in a Debian version; build metadata goes.
  auto version = record.value().config.version;
  version = version.substr(0, version.find('+'));
  if (const auto dash = version.find('-'); dash != std::string::npos) version[dash] = '~';
  EXPECT_EQ(field("Version"), version);
  EXPECT_NE(field("Description").find(std::string(info.description)), std::string::npos);
  EXPECT_EQ(field("Architecture"), trimmed(run({"dpkg", "--print-architecture"}).out));
}

// Computed from the libraries of the executable and its modules, so the engine and the toolkit,
// which only the window shell's module links, are among them.
TEST_F(DebianPackage, DependsOnTheLibrariesTheProgramLinks) {
  const auto depends = field("Depends");
  for (const char* package : {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libicu"}) {
    EXPECT_NE(depends.find(package), std::string::npos) << package << " missing in " << depends;
  }
}

TEST_F(DebianPackage, HoldsTheProgramItsDesktopFilesAndMaintainerScripts) {
  const auto files = contents();
  for (const char* path :
       {"./usr/bin/tolmi", "./usr/lib/tolmi/libtolmi-shell.so",
        "./usr/lib/tolmi/tolmi-web-extension.so", "./usr/lib/tolmi/install-kind",
        "./usr/share/applications/app.tolmi.desktop.desktop",
        "./usr/share/metainfo/app.tolmi.desktop.metainfo.xml",
        "./usr/share/icons/hicolor/32x32/apps/app.tolmi.desktop.png",
        "./usr/share/icons/hicolor/64x64/apps/app.tolmi.desktop.png",
        "./usr/share/icons/hicolor/128x128/apps/app.tolmi.desktop.png",
        "./usr/share/icons/hicolor/128x128@2/apps/app.tolmi.desktop.png",
        "./usr/share/icons/hicolor/256x256/apps/app.tolmi.desktop.png",
        "./usr/share/icons/hicolor/512x512/apps/app.tolmi.desktop.png",
        "./usr/share/icons/hicolor/scalable/apps/app.tolmi.desktop.svg",
        "./usr/share/doc/tolmi/copyright", "./usr/share/doc/tolmi/changelog.gz"}) {
    EXPECT_TRUE(files.count(path)) << path;
  }
  const auto info = run({"dpkg-deb", "--info", deb_.string()}).out;
  for (const char* script : {"postinst", "postrm"}) {
    EXPECT_NE(info.find(std::string(" ") + script), std::string::npos) << info;
  }
  const auto root = unpack();
  std::ifstream kind(root / "usr/lib/tolmi/install-kind");
  std::string word;
  kind >> word;
  EXPECT_EQ(word, "deb");
}

TEST_F(DebianPackage, PackagedDesktopFilesPassTheirValidators) {
  const auto root = unpack();
  const auto share = root / "usr" / "share";
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"desktop-file-validate", (share / "applications/app.tolmi.desktop.desktop").string()},
           {"appstreamcli", "validate", "--no-net", "--pedantic",
            (share / "metainfo/app.tolmi.desktop.metainfo.xml").string()}}) {
    const auto ran = run(command);
    EXPECT_EQ(ran.exit_status, 0) << command[0] << ": " << ran.out << ran.err;
  }
}

// Installed, the package's entry is in the system's desktop database, which its maintainer
// script (or dpkg's trigger) refreshes; the desktop's tools find the handler of "tolmi" links
// there when the user has chosen none.
TEST_F(DebianPackage, SystemDesktopDatabaseNamesTheEntryAsTheHandlerOfTolmiLinks) {
  const auto root = unpack();
  const auto share = root / "usr" / "share";
  ASSERT_EQ(run({"update-desktop-database", (share / "applications").string()}).exit_status, 0);
  const auto nowhere = (root / "nowhere").string();
  const auto ran = run({"-u", "XDG_CURRENT_DESKTOP", "HOME=" + nowhere,
                        "XDG_CONFIG_HOME=" + nowhere, "XDG_CONFIG_DIRS=" + nowhere,
                        "XDG_DATA_HOME=" + nowhere, "XDG_DATA_DIRS=" + share.string(), "xdg-mime",
                        "query", "default", "x-scheme-handler/tolmi"});
  EXPECT_EQ(ran.exit_status, 0) << ran.err;
  EXPECT_EQ(ran.out, "app.tolmi.desktop.desktop\n");
}

TEST_F(DebianPackage, LintianFindsNoErrors) {
  const auto ran = run({"lintian", "--fail-on", "error", deb_.string()}, 600);
  EXPECT_EQ(ran.exit_status, 0) << ran.out << ran.err;
  EXPECT_EQ(ran.out.find("E: "), std::string::npos) << ran.out;
}

}  // namespace
}  // namespace tolmi
