/*
 * Starts a shell program as a child process with a home of its own on the test desktop, and judges
 * its state through its probe socket and X clients. The constructor builds the child's environment
 * from the desktop session's, points HOME, every XDG folder and the probe socket into the home,
 * and sends output to program.log. wait_ready polls the probe through wait_page_ready and keeps
 * the window id that the X helpers use. restart_from_page marks the page, asks it to restart, then
 * waits for the mark to vanish and for readiness again. DesktopTest gives each test a fresh home
 * folder, removed at teardown.
 */
#include "e2e/shell_fixture.hpp"

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace tolmi::e2e {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// The start page forwards here when nothing else is stored; a test cannot reach it, so its failed
// load counts as the page having settled.
const std::string sign_in_address = std::string("https://") + TOLMI_PRODUCT_DOMAIN + "/login";
const std::string start_page = "zirel://localhost/index.html";
}  // namespace

ShellProgram::ShellProgram(const std::string& executable, const fs::path& home,
                           std::vector<std::string> args,
                           std::map<std::string, std::string> extra_env,
                           const std::vector<std::string>& unset)
    : home_(home), probe_((home / "probe.sock").string()) {
  auto* desktop = DesktopSession::get();
  ChildProcess::Options options;
  if (desktop) options.env = desktop->environment();
  // The XDG base-directory spec expects the runtime folder to be the user's own with mode 0700.
  fs::create_directories(home_ / "runtime");
  fs::permissions(home_ / "runtime", fs::perms::owner_all);
  options.env["HOME"] = home_.string();
  options.env["XDG_DATA_HOME"] = (home_ / "data").string();
  options.env["XDG_CACHE_HOME"] = (home_ / "cache").string();
  options.env["XDG_CONFIG_HOME"] = (home_ / "config").string();
  options.env["XDG_RUNTIME_DIR"] = (home_ / "runtime").string();
  options.env["TOLMI_PROBE_SOCKET"] = (home_ / "probe.sock").string();
  // Extra variables are applied after the defaults, so they can override HOME, the XDG folders or
  // the probe socket.
  for (auto& [key, value] : extra_env) options.env[key] = value;
  // WAYLAND_DISPLAY and GTK_THEME are dropped in every case; each name in unset is both erased
  // from the map and listed for the child to drop, so it goes even when set above, HOME included.
  options.unset = {"WAYLAND_DISPLAY", "GTK_THEME"};
  for (const auto& name : unset) {
    options.env.erase(name);
    options.unset.push_back(name);
  }
  options.output_path = (home_ / "program.log").string();
  // The executable also becomes argv[0].
  args.insert(args.begin(), executable);
  process_ = ChildProcess(executable, args, options);
}

// Destruction stops the child, so resetting a test's pointer ends the program before its home is
// removed.
ShellProgram::~ShellProgram() { process_.stop(); }

bool ShellProgram::wait_ready() {
  // The child's liveness ends the wait early when it dies; xid_ changes only on success and keeps
  // 0 otherwise.
  const auto id = wait_page_ready(probe_, [&] { return process_.running(); });
  if (id) xid_ = *id;
  return id.has_value();
}

bool ShellProgram::restart_from_page(std::chrono::milliseconds limit) {
  // A fresh page lacks this window property, which is how the new program's page is told apart
  // from the old one.
  if (!eval("window.before_restart = true; return true;")) return false;
  (void)eval("window.__bridge.invoke('plugin:process|restart').catch(() => {}); return true;");
  const bool fresh = wait_for(
      [&] {
        // eval gives nothing while no page answers, so this holds only once a page answers that
        // the marker is undefined.
        auto marked = eval("return typeof window.before_restart;");
        return marked && *marked == "undefined";
      },
      limit);
  if (!fresh) return false;
  // A busy machine may take longer than one wait to bring the new program up.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (wait_ready()) return true;
  } while (process_.running() && std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string ShellProgram::url() const { return page_url(probe_); }

bool ShellProgram::saw_load(const std::string& what, const std::string& uri) const {
  return saw_page_load(probe_, what, uri);
}

std::optional<std::uint64_t> wait_page_ready(const ProbeClient& probe,
                                             const std::function<bool()>& alive) {
  std::uint64_t xid = 0;
  const bool up = wait_for(
      [&] {
        // A dead process ends polling at once; the alive() check after the wait then turns this
        // into nothing.
        if (!alive()) return true;
        const auto loaded = probe.value({{"op", "loaded"}});
        if (!loaded || *loaded != true) return false;
        const auto id = probe.value({{"op", "xid"}});
        if (!id || !id->is_number_unsigned()) return false;
        xid = id->get<std::uint64_t>();
        const auto shown = x_run({"xwininfo", "-id", std::to_string(xid)});
        // The window must be mapped, which xwininfo reports as "IsViewable".
        if (shown.out.find("IsViewable") == std::string::npos) return false;
        const auto idle = probe.value({{"op", "idle"}});
        if (!idle || *idle != true) return false;
        // Settled once the forward to the sign-in address has failed or the page has left the
        // start page.
        return saw_page_load(probe, "failed", sign_in_address) || page_url(probe) != start_page;
      },
      30s);
  if (!up || !alive()) return std::nullopt;
  return xid;
}

std::string page_url(const ProbeClient& probe) {
  const auto value = probe.value({{"op", "url"}});
  // An absent or non-string answer reads as an empty address.
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool saw_page_load(const ProbeClient& probe, const std::string& what, const std::string& uri) {
  const auto loads = probe.value({{"op", "loads"}});
  if (!loads) return false;
  for (const auto& load : *loads) {
    if (load["what"] == what && load["uri"] == uri) return true;
  }
  return false;
}

std::string ShellProgram::output() const {
  std::ifstream file(home_ / "program.log");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

Ran x_run(const std::vector<std::string>& argv) {
  auto* desktop = DesktopSession::get();
  // Without a desktop session the client runs with an empty environment.
  return run_to_end(argv, desktop ? desktop->environment() : std::map<std::string, std::string>{});
}

std::optional<Geometry> window_geometry(std::uint64_t xid) {
  const auto ran = x_run({"xwininfo", "-id", std::to_string(xid)});
  if (ran.status != 0) return std::nullopt;
  Geometry geometry;
  std::istringstream lines(ran.out);
  std::string line;
  while (std::getline(lines, line)) {
    // Offsets 9 and 10 are the lengths of "  Width: " and "  Height: "; a missing line leaves that
    // field at 0.
    if (line.find("  Width: ") == 0) geometry.width = std::stoi(line.substr(9));
    if (line.find("  Height: ") == 0) geometry.height = std::stoi(line.substr(10));
  }
  return geometry;
}

void DesktopTest::SetUp() {
  std::string why;
  ASSERT_NE(DesktopSession::get(&why), nullptr) << why;
  std::random_device random;
  // The pid and a random number keep homes of parallel test processes and of successive tests
  // apart.
  home_ = fs::temp_directory_path() /
          ("tolmi-e2e-" + std::to_string(getpid()) + "-" + std::to_string(random()));
  fs::create_directories(home_);
}

void DesktopTest::TearDown() {
  std::error_code ignored;
  // Removal errors are ignored so teardown never fails a test.
  fs::remove_all(home_, ignored);
}

}  // namespace tolmi::e2e
