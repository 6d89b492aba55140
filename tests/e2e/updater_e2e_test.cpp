// Self-update as a page drives it: the real program at 1.0.1, installed with scripts/install,
// on its own desktop; a page on the development server checks, downloads and installs a signed
// release from a loopback HTTPS server, restarts into it and asks for the version running.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/http_fixture.hpp"
#include "e2e/shell_fixture.hpp"
#include "plugins/os.hpp"
#include "support/process.hpp"
#include "support/release_fixture.hpp"
#include "updater/manifest.hpp"

namespace tolmi::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The page the program is started on; start() waits until the program reports this address, and
// the test serves it from a local HTTP fixture bound to port 3000.
const std::string page = "http://localhost:3000/updates.html";

// Set-up order matters: the base desktop set-up, a release server, a signing key, an installed
// 1.0.1 made by scripts/install, then a packed and signed 1.0.2 with its manifest published.
// start() is left to each test so that it can bring up the page server first.
class SelfUpdate : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // A fatal failure in the base set-up ends set-up here, since every later step writes under
    // home().
    if (HasFatalFailure()) return;
    server = std::make_unique<testing::ReleaseServer>(home() / "release");
    ASSERT_TRUE(server->ok()) << server->why();
    std::string why;
    // The key is made under home() and copied into the fixture. Its public half is later handed to
    // the program, and its signature over the package goes into the manifest.
    auto made = testing::SigningKey::make(home() / "key", &why);
    ASSERT_TRUE(made) << why;
    key = *made;

    // The user's install of this build, as scripts/install makes it.
    prefix = home() / "local";
    // The install goes into prefix, and the script's config and data folders also lie under
    // home(), so the user's own install is left alone.
    const auto ran = run_script("install", {"--build-dir", TOLMI_BUILD_DIR, prefix.string()});
    ASSERT_EQ(ran.exit_status, 0) << ran.out << ran.err;

    // The next release, packed and signed as a release is: its program, its window shell and
    // the web processes' module.
    const auto stage = home() / "stage";
    fs::create_directories(stage / "bin");
    fs::create_directories(stage / "lib" / "tolmi");
    fs::copy_file(TOLMI_NEXT_RELEASE, stage / "bin" / "tolmi");
    fs::copy_file(web_extension(), stage / "lib" / "tolmi" / web_extension().filename());
    fs::copy_file(TOLMI_SHELL_MODULE,
                  stage / "lib" / "tolmi" / fs::path(TOLMI_SHELL_MODULE).filename());
    // An empty archive counts as a failed pack. package_size is kept so the test can check the
    // Started event's contentLength and the sum of the chunk lengths.
    const auto package = testing::pack(stage, {"bin/tolmi", "lib/tolmi"});
    ASSERT_FALSE(package.empty());
    package_size = package.size();
    const auto package_file = server->root() / "tolmi-1.0.2.tar.gz";
    testing::write_bytes(package_file, package);
    // The signed comment names the same file the manifest points to. The base64 text of the key's
    // signature becomes the manifest's signature field.
    signature = testing::base64(key.sign(package_file, "timestamp:1 file:tolmi-1.0.2.tar.gz"));
    ASSERT_FALSE(signature.empty());
    // Publishing 1.0.2 makes the release newer than the installed 1.0.1, so the first check
    // reports it.
    publish("1.0.2");
  }
  // The program goes first, then the release server, and both are released before the base
  // tear-down runs.
  void TearDown() override {
    program.reset();
    server.reset();
    DesktopTest::TearDown();
  }

  [[nodiscard]] static fs::path web_extension() {
    return fs::path(TOLMI_BUILD_DIR) / "lib" / "tolmi" / "tolmi-web-extension.so";
  }

  // scripts/install or scripts/uninstall for the test's user, whose folders are all in home().
  [[nodiscard]] testing::ProcessResult run_script(const std::string& script,
                                                  std::vector<std::string> args) const {
    args.insert(args.begin(), (fs::path(TOLMI_SOURCE_DIR) / "scripts" / script).string());
    return testing::run_process(args.front(), args,
                                {{"HOME", home().string()},
                                 {"XDG_CONFIG_HOME", (home() / "config").string()},
                                 {"XDG_DATA_HOME", (prefix / "share").string()}},
                                120);
  }

  // The manifest holds a single platform entry, keyed by this machine's OS and architecture. Its
  // URL points at the package on the server's "good" address.
  void publish(const std::string& version) const {
    const json manifest = {
        {"version", version},
        {"notes", "Release " + version},
        {"pub_date", "2024-05-01T12:00:00Z"},
        {"platforms",
         {{updater::platform_key(plugins::os_arch()),
           {{"url", server->address("good", "/tolmi-1.0.2.tar.gz")}, {"signature", signature}}}}}};
    testing::write_bytes(server->root() / "latest.json", manifest.dump());
  }

  // The three TOLMI_TEST_UPDATER variables point the installed program's updater at the loopback
  // server, its CA file and the test's public key. The function returns only after the program is
  // ready and showing the page.
  void start() {
    program = std::make_unique<ShellProgram>(
        (prefix / "bin" / "tolmi").string(), home(), std::vector<std::string>{"--url", page},
        std::map<std::string, std::string>{
            {"TOLMI_TEST_UPDATER_ENDPOINT", server->address("good", "/latest.json")},
            {"TOLMI_TEST_UPDATER_CA", server->ca_file().string()},
            {"TOLMI_TEST_UPDATER_PUBKEY", key.pubkey_base64()}});
    ASSERT_TRUE(program->wait_ready()) << program->output();
    ASSERT_TRUE(wait_for([&] { return program->url() == page; })) << program->output();
  }

  // What a page call settles with: {"ok": true, "value": v} or {"ok": false, "error": text}.
  json settle(const std::string& call) const {
    // The call is awaited inside a try, so a resolved value and a rejection both come back as one
    // JSON object. If eval gives no answer, that is turned into an ok:false object as well.
    const auto result = program->eval("try { return {ok: true, value: await " + call +
                                      "}; }"
                                      " catch (e) { return {ok: false, error: String(e)}; }");
    return result ? *result : json{{"ok", false}, {"error", "no answer from the probe"}};
  }

  std::unique_ptr<testing::ReleaseServer> server;
  testing::SigningKey key;
  fs::path prefix;
  std::string signature;
  std::size_t package_size = 0;
  std::unique_ptr<ShellProgram> program;
};

TEST_F(SelfUpdate, PageChecksInstallsAndRestartsIntoTheNewVersion) {
  HttpFixture app({{"/updates.html", {"text/html", "<!doctype html><title>updates</title>"}}},
                  3000);
  // The page address is fixed to port 3000, so the test stops if the fixture did not get that
  // port.
  ASSERT_EQ(app.port(), 3000) << "port 3000 stayed taken";
  start();

  EXPECT_EQ(settle("window.__bridge.invoke('plugin:app|version')"),
            (json{{"ok", true}, {"value", "1.0.1"}}));
  const auto found = settle("window.__bridge.invoke('plugin:updater|check')");
  ASSERT_EQ(found["ok"], true) << found.dump();
  EXPECT_EQ(found["value"]["version"], "1.0.2");
  EXPECT_EQ(found["value"]["currentVersion"], "1.0.1");
  EXPECT_EQ(found["value"]["notes"], "Release 1.0.2");
  // The handle returned by check names the found update in the later download_and_install call.
  // dump() writes it into the script as a JSON literal.
  const auto handle = found["value"]["handle"];

  // Started and left running: the page hears its progress while the probe waits.
  ASSERT_TRUE(program->eval(
      "window.progress = []; window.installed = undefined;"
      "const onEvent = window.__bridge.transformCallback((m) => window.progress.push(m.payload));"
      "window.__bridge.invoke('plugin:updater|download_and_install', {handle: " +
      handle.dump() +
      ", onEvent}).then((v) => { window.installed = {ok: true, value: v}; },"
      " (e) => { window.installed = {ok: false, error: String(e)}; });"
      "return true;"));
  json installed;
  // window.installed stays undefined until the download promise settles. Until then the eval
  // returns null and the wait keeps polling, for up to 120 seconds.
  ASSERT_TRUE(wait_for(
      [&] {
        auto value =
            program->eval("return window.installed === undefined ? null : window.installed;");
        if (!value || value->is_null()) return false;
        installed = *value;
        return true;
      },
      120s));
  ASSERT_EQ(installed["ok"], true) << installed.dump() << program->output();

  const auto progress = program->eval("return window.progress;");
  // At least three events are needed: Started, one or more chunk events, and Finished.
  ASSERT_TRUE(progress && progress->size() >= 3) << (progress ? progress->dump() : "");
  EXPECT_EQ(progress->front(),
            (json{{"event", "Started"}, {"data", {{"contentLength", package_size}}}}));
  EXPECT_EQ(progress->back(), (json{{"event", "Finished"}}));
  std::size_t received = 0;
  // The loop skips the first and last events. For example, with five events it adds the
  // chunkLength of events 1, 2 and 3, and that total must equal the package's byte count.
  for (std::size_t i = 1; i + 1 < progress->size(); ++i) {
    received += (*progress)[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, package_size);
  // After the install, the program and the web extension under prefix match the next release's
  // files byte for byte.
  EXPECT_EQ(testing::read_bytes(prefix / "bin" / "tolmi"), testing::read_bytes(TOLMI_NEXT_RELEASE));
  EXPECT_EQ(testing::read_bytes(prefix / "lib" / "tolmi" / "tolmi-web-extension.so"),
            testing::read_bytes(web_extension()));

  // On failure the message shows the program's output, its current address and the probe's answer
  // to a loads query.
  ASSERT_TRUE(program->restart_from_page(120s))
      << program->output() << "\naddress: " << program->url()
      << "\npage loads: " << program->probe().value({{"op", "loads"}}).value_or(json()).dump();
  ASSERT_TRUE(wait_for([&] { return program->url() == page; })) << program->output();

  EXPECT_EQ(settle("window.__bridge.invoke('plugin:app|version')"),
            (json{{"ok", true}, {"value", "1.0.2"}}));
  EXPECT_EQ(settle("window.__bridge.invoke('plugin:app|bundle_type')"),
            (json{{"ok", true}, {"value", "user"}}));
  // The updater agrees: the same release is no update for it.
  EXPECT_EQ(settle("window.__bridge.invoke('plugin:updater|check')"),
            (json{{"ok", true}, {"value", nullptr}}));
  // The log's account of it, on standard output as in app.log.
  for (const std::string& record : std::vector<std::string>{
           "[updater][INFO] version 1.0.2 is available",
           "[updater][INFO] downloaded version 1.0.2, its signature verified",
           "[updater][INFO] installed version 1.0.2 at " + (prefix / "bin" / "tolmi").string(),
           "[updater][INFO] no update: 1.0.2 is the latest"}) {
    // Each record is searched for anywhere in the output, so the order of the records is not
    // checked.
    EXPECT_NE(program->output().find(record), std::string::npos) << record << "\n"
                                                                 << program->output();
  }

  // The updated install still uninstalls without a trace.
  program.reset();
  // The program is reset just before this, so the uninstall runs with no instance open. The whole
  // prefix must then be gone, and the message reports how many entries snapshot still finds.
  const auto ran = run_script("uninstall", {prefix.string()});
  ASSERT_EQ(ran.exit_status, 0) << ran.out << ran.err;
  EXPECT_FALSE(fs::exists(prefix)) << testing::snapshot(prefix).size() << " entries left";
}

}  // namespace
}  // namespace tolmi::e2e
