// The program installed with scripts/install into a prefix of its own, and opened as the desktop
// opens it: "tolmi" links handed to `gio open`, the handler asked with `xdg-mime`, the files
// checked with the desktop's validators; and scripts/uninstall, after which the prefix is as it
// was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/desktop_tools.hpp"
#include "e2e/shell_fixture.hpp"
#include "support/process.hpp"

namespace tolmi::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path source_root = TOLMI_SOURCE_DIR;
const fs::path build_root = TOLMI_BUILD_DIR;
const std::string entry_name = "app.tolmi.desktop.desktop";

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The value of a key in a desktop entry's main group.
std::string entry_value(const fs::path& entry, const std::string& key) {
  std::istringstream lines(read_text(entry));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

// A process that is there and not yet a zombie.
bool process_alive(pid_t pid) {
  const auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// Everything below `root` as path -> a hash of its contents ("/" for a folder).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  if (!fs::exists(root)) return entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const auto name = fs::relative(item.path(), root).string();
    entries[name] = item.is_directory()
                        ? "/"
                        : std::to_string(std::hash<std::string>{}(read_text(item.path())));
  }
  return entries;
}

class UserInstall : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    prefix_ = home() / "prefix";
    config_ = home() / "config";
    user_home_ = home() / "user";
    fs::create_directories(home() / "runtime");
    fs::permissions(home() / "runtime", fs::perms::owner_all);
    fs::create_directories(user_home_);
    // What the user had before: another program's entry, and its choices in mimeapps.list.
    fs::create_directories(prefix_ / "share" / "applications");
    std::ofstream(prefix_ / "share" / "applications" / "other-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\n"
           "MimeType=text/plain;x-scheme-handler/tolmi;\n";
    fs::create_directories(config_);
    std::ofstream(config_ / "mimeapps.list")
        << "[Default Applications]\ntext/plain=other-viewer.desktop\n"
           "x-scheme-handler/tolmi=other-viewer.desktop\n\n[Added Associations]\n"
           "text/plain=other-viewer.desktop;\n";
  }

  void TearDown() override {
    for (const pid_t pid : instances()) stop_process(pid);
    openers_.clear();
    DesktopTest::TearDown();
  }

  // The user's session: the test desktop, with the prefix as the user's data folder and first
  // among the system's. The prefix's bin is not on PATH.
  [[nodiscard]] std::map<std::string, std::string> session() const {
    auto env = DesktopSession::get()->environment();
    env["HOME"] = user_home_.string();
    env["XDG_DATA_HOME"] = (prefix_ / "share").string();
    env["XDG_DATA_DIRS"] = (prefix_ / "share").string() + ":/usr/local/share:/usr/share";
    env["XDG_CONFIG_HOME"] = config_.string();
    env["XDG_CONFIG_DIRS"] = (home() / "no-system-config").string();
    env["XDG_CACHE_HOME"] = (home() / "cache").string();
    env["XDG_RUNTIME_DIR"] = (home() / "runtime").string();
    env["TOLMI_PROBE_SOCKET"] = probe_path().string();
    return env;
  }
  [[nodiscard]] fs::path probe_path() const { return home() / "probe.sock"; }

  // A command of the session, by name on PATH, to its end.
  [[nodiscard]] tolmi::testing::ProcessResult run(std::vector<std::string> command) const {
    std::vector<std::string> args{"env", "-u", "XDG_CURRENT_DESKTOP", "-u", "WAYLAND_DISPLAY"};
    args.insert(args.end(), command.begin(), command.end());
    return tolmi::testing::run_process("/usr/bin/env", args, session(), 240);
  }

  void install() {
    const auto ran = run({(source_root / "scripts" / "install").string(), "--build-dir",
                          build_root.string(), prefix_.string()});
    ASSERT_EQ(ran.exit_status, 0) << ran.out << ran.err;
  }
  void uninstall() {
    const auto ran = run({(source_root / "scripts" / "uninstall").string(), prefix_.string()});
    ASSERT_EQ(ran.exit_status, 0) << ran.out << ran.err;
  }
  [[nodiscard]] fs::path installed_program() const { return prefix_ / "bin" / "tolmi"; }
  [[nodiscard]] fs::path installed_entry() const {
    return prefix_ / "share" / "applications" / entry_name;
  }

  // Opens a link as a browser or a file manager does; gives gio's exit status. What gio starts
  // stays in the process group of gio, which goes when the test does. Only the copy that is to
  // stay gets the probe: a later copy would take over its socket before it hands over.
  std::optional<int> open_link(const std::string& link, bool with_probe) {
    ChildProcess::Options options;
    options.env = session();
    options.unset = {"XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY", "GTK_THEME"};
    if (!with_probe) {
      options.env.erase("TOLMI_PROBE_SOCKET");
      options.unset.push_back("TOLMI_PROBE_SOCKET");
    }
    options.output_path = (home() / "opened-programs.log").string();
    openers_.emplace_back("gio", std::vector<std::string>{"gio", "open", link}, options);
    return openers_.back().wait_exit(30s);
  }

  // The running copies of the installed program.
  [[nodiscard]] std::vector<pid_t> instances() const {
    std::vector<pid_t> found;
    std::error_code failed;
    for (const auto& item : fs::directory_iterator("/proc", failed)) {
      const auto name = item.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code unreadable;
      const auto exe = fs::read_symlink(item.path() / "exe", unreadable);
      const pid_t pid = std::stoi(name);
      if (!unreadable && exe == installed_program() && process_alive(pid)) found.push_back(pid);
    }
    return found;
  }

  static void stop_process(pid_t pid) {
    kill(pid, SIGTERM);
    if (!wait_for([&] { return !process_alive(pid); }, 10s)) kill(pid, SIGKILL);
  }

  // Waits for the installed program's page; gives its main window.
  std::optional<std::uint64_t> wait_program_ready() const {
    if (!wait_for([&] { return !instances().empty(); })) return std::nullopt;
    return wait_page_ready(probe(), [&] { return !instances().empty(); });
  }
  [[nodiscard]] ProbeClient probe() const { return ProbeClient(probe_path().string()); }

  [[nodiscard]] std::string program_output() const {
    return read_text(home() / "opened-programs.log");
  }

  fs::path prefix_;
  fs::path config_;
  fs::path user_home_;
  std::vector<ChildProcess> openers_;
};

TEST_F(UserInstall, XdgMimeNamesTheEntryAsTheHandlerOfTolmiLinks) {
  ASSERT_NO_FATAL_FAILURE(install());
  const auto ran = run({"xdg-mime", "query", "default", "x-scheme-handler/tolmi"});
  EXPECT_EQ(ran.exit_status, 0) << ran.err;
  EXPECT_EQ(ran.out, entry_name + "\n");
}

TEST_F(UserInstall, InstalledEntryAndMetainfoPassTheirValidators) {
  ASSERT_NO_FATAL_FAILURE(install());
  const auto metainfo = prefix_ / "share" / "metainfo" / "app.tolmi.desktop.metainfo.xml";
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"desktop-file-validate", installed_entry().string()},
           {"appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()}}) {
    const auto ran = run(command);
    EXPECT_EQ(ran.exit_status, 0) << command[0] << ": " << ran.out << ran.err;
  }
  EXPECT_EQ(entry_value(installed_entry(), "Exec"), installed_program().string() + " %u");
}

TEST_F(UserInstall, LinkOpenedWithGioStartsTheInstalledProgramWithItAsTheCurrentLink) {
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_EQ(open_link("tolmi://open/item?id=7", true), 0) << program_output();
  const auto xid = wait_program_ready();
  ASSERT_TRUE(xid) << program_output();
  EXPECT_EQ(instances().size(), 1u);
  EXPECT_EQ(probe().settle("window.__bridge.invoke('plugin:deep-link|get_current')"),
            R"(resolved: ["tolmi://open/item?id=7"])");
  // The start page is granted the app group: the copy knows how it was installed.
  EXPECT_EQ(probe().settle("window.__bridge.invoke('plugin:app|bundle_type')"),
            R"(resolved: "user")");
  // The panel groups the window under the entry whose StartupWMClass is the window's class.
  const auto wm_class = x_run({"xprop", "-id", std::to_string(*xid), "WM_CLASS"});
  EXPECT_NE(wm_class.out.find(", \"" + entry_value(installed_entry(), "StartupWMClass") + "\"\n"),
            std::string::npos)
      << wm_class.out;
}

TEST_F(UserInstall, SecondLinkReachesTheRunningInstanceAndBringsItToTheFront) {
  ASSERT_NO_FATAL_FAILURE(install());
  OtherWindow other;
  ASSERT_TRUE(other.mapped());
  ASSERT_EQ(open_link("tolmi://open/item?id=7", true), 0) << program_output();
  const auto xid = wait_program_ready();
  ASSERT_TRUE(xid) << program_output();
  const auto first = instances();
  ASSERT_TRUE(probe().listen("deep-link://new-url"));
  ASSERT_TRUE(other.activate());
  ASSERT_TRUE(wait_for([&] { return !is_in_front(*xid, other.xid()); }));

  ASSERT_EQ(open_link("tolmi://open/other", false), 0) << program_output();
  EXPECT_TRUE(wait_for([&] {
    return probe().heard() == json::array({json::array({"tolmi://open/other"})});
  })) << probe().heard().dump();
  EXPECT_TRUE(wait_for([&] { return is_in_front(*xid, other.xid()); }));
  // The second copy handed its link over and ended; the first one runs on.
  EXPECT_TRUE(wait_for([&] { return instances() == first; })) << instances().size();
}

TEST_F(UserInstall, InstallRefusesToReplaceAFileItDidNotPutThere) {
  fs::create_directories(prefix_ / "bin");
  std::ofstream(prefix_ / "bin" / "tolmi") << "someone else's\n";
  const auto before = snapshot(home());
  const auto ran = run({(source_root / "scripts" / "install").string(), "--build-dir",
                        build_root.string(), prefix_.string()});
  EXPECT_NE(ran.exit_status, 0);
  EXPECT_NE(ran.err.find((prefix_ / "bin" / "tolmi").string()), std::string::npos) << ran.err;
  EXPECT_EQ(snapshot(home()), before);
}

class UninstallAfter : public UserInstall, public ::testing::WithParamInterface<int> {};

TEST_P(UninstallAfter, LeavesThePrefixAndTheUsersChoicesAsTheyWere) {
  const auto before_prefix = snapshot(prefix_);
  const auto before_config = snapshot(config_);
  for (int i = 0; i < GetParam(); ++i) ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_NE(snapshot(prefix_), before_prefix);
  ASSERT_NO_FATAL_FAILURE(uninstall());
  EXPECT_EQ(snapshot(prefix_), before_prefix);
  EXPECT_EQ(snapshot(config_), before_config);
}

INSTANTIATE_TEST_SUITE_P(Installs, UninstallAfter, ::testing::Values(1, 2),
                         [](const auto& test) { return std::to_string(test.param) + "Installs"; });

}  // namespace
}  // namespace tolmi::e2e
