// The updater's page commands against a loopback HTTPS release server with a test certificate
// authority, with packages packed by tar and signed by minisign. Every refusal leaves the
// installed copy byte for byte as it was.
#include "plugins/updater.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "plugins/os.hpp"
#include "support/release_fixture.hpp"
#include "unit/plugin_fixture.hpp"
#include "updater/manifest.hpp"

namespace tolmi::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::snapshot;
using namespace std::chrono_literals;

// Made once per test program: the server, its certificates and two key pairs. The server is
// stopped and the folder removed when the program ends.
struct Publisher {
  // Each step stops at the first failure and leaves the reason in why; SetUp asserts on the result
  // and prints that reason, so a missing tool or server fails each test with its cause.
  Publisher() {
    std::string pattern = (fs::temp_directory_path() / "tolmi-updater-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      why = "no temporary folder";
      return;
    }
    folder = pattern;
    server = std::make_unique<testing::ReleaseServer>(folder / "server");
    if (!server->ok()) {
      why = server->why();
      return;
    }
    // Both key pairs are made even when the first fails, so why holds the last failure; the keys
    // are copied only when both succeed, and SetUp takes an empty key.public_file as that failure.
    auto made = testing::SigningKey::make(folder / "key", &why);
    auto other = testing::SigningKey::make(folder / "other", &why);
    if (made && other) {
      key = *made;
      other_key = *other;
    }
  }
  ~Publisher() {
    // The server is stopped before its folder goes, since it serves files from inside that folder.
    server.reset();
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
  // Copying is deleted because every copy's destructor would remove the same folder.
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  fs::path folder;
  std::unique_ptr<testing::ReleaseServer> server;
  testing::SigningKey key;
  testing::SigningKey other_key;
  std::string why;
};

Publisher* publisher() {
  // A function-local static: it is built on the first call, from SetUp, and destroyed at program
  // exit, so all tests share one server and the same keys.
  static Publisher made;
  return &made;
}

// Random bytes, so the package does not shrink in the archive and arrives in several pieces.
std::string noise(std::size_t size) {
  // The fixed seed 7 gives the same bytes on every call, so every test's package has the same
  // content and size.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  // The cast keeps only the low byte of each 32-bit draw.
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

class Updater : public ::testing::Test {
 public:
  void SetUp() override {
    auto* p = publisher();
    ASSERT_TRUE(p->server && p->server->ok() && !p->key.public_file.empty()) << p->why;
    server = p->server.get();
    // mkdtemp replaces the X characters in place, which is why pattern is a writable string; each
    // test gets its own case folder under the shared one.
    std::string pattern = (p->folder / "case-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    prefix = folder / "prefix";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib" / "tolmi");
    testing::write_bytes(prefix / "bin" / "tolmi", "old program\n");
    testing::write_bytes(prefix / "lib" / "tolmi" / "web-extension.so", "old extension\n");
    // This is taken before anything touches prefix, and every refusal is compared against it:
    // paths, contents and permission bits.
    before = snapshot(prefix);

    // Each test publishes under names of its own in the shared server folder.
    name = folder.filename().string();
    const auto stage = folder / "release";
    fs::create_directories(stage / "bin");
    fs::create_directories(stage / "lib" / "tolmi");
    program = "new program\n" + noise(300'000);
    testing::write_bytes(stage / "bin" / "tolmi", program);
    testing::write_bytes(stage / "lib" / "tolmi" / "web-extension.so", "new extension\n");
    // pack writes release.tar.gz beside the stage and returns its bytes, or an empty string if tar
    // failed. With about 300 000 incompressible bytes, the archive stays above the 100 000-byte
    // limit of the size refusals and below the 1u << 20 = 1 048 576 bytes allowed below.
    package_bytes = testing::pack(stage, {"bin", "lib"});
    ASSERT_FALSE(package_bytes.empty());
    publish(package_name(), package_bytes);
    // The publishing and the signing both read package_bytes, so the signature covers exactly the
    // served bytes until a test replaces one of them.
    signature = sign(package_bytes);
    package_url = server->address("good", "/" + package_name());
    endpoint = server->address("good", "/" + name + ".json");
    options.pubkey = p->key.pubkey_base64();
    options.ca_file = server->ca_file().string();
    options.executable = prefix / "bin" / "tolmi";
    // Generous but for the size, so that a busy machine fails no transfer by time.
    options.manifest_limits = updater::TransferLimits{updater::max_manifest_bytes, 60s, 120s, 60s};
    // The first field is the byte limit, as the size refusals show by lowering it; ServerStalls
    // lowers the last one to 2s to force a timeout.
    options.package_limits = updater::TransferLimits{1u << 20, 60s, 120s, 60s};
  }
  void TearDown() override {
    app.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  [[nodiscard]] std::string package_name() const { return name + ".tar.gz"; }

  void publish(const std::string& file, const std::string& bytes) const {
    testing::write_bytes(server->root() / file, bytes);
  }

  // The signature of bytes as a manifest carries it: the minisign file in base64.
  [[nodiscard]] std::string sign(const std::string& bytes, bool other = false,
                                 bool legacy = false) const {
    // minisign signs a file, so the bytes go to folder/signed first, and the signature appears
    // beside it as signed.minisig.
    const auto file = folder / "signed";
    testing::write_bytes(file, bytes);
    const auto& by = other ? publisher()->other_key : publisher()->key;
    // The trusted comment always names this test's package, and TrustedCommentChanged edits
    // exactly this text; with legacy set, minisign gets -l.
    return testing::base64(by.sign(file, "timestamp:1 file:" + package_name(), legacy));
  }

  [[nodiscard]] json manifest() const {
    return {
        {"version", version},
        {"notes", "What is new"},
        {"pub_date", "2024-05-01T12:00:00Z"},
        {"platforms",
         {{updater::platform_key(os_arch()), {{"url", package_url}, {"signature", signature}}}}}};
  }

  // Publishes the manifest (unless a test gave its own text) and starts the plugin.
  void start() {
    // The manifest is written on every start, so changes to version, package_url or signature made
    // before start are published; manifest_text, set only by some refusals, wins over the built
    // manifest.
    publish(name + ".json", manifest_text ? *manifest_text : manifest().dump());
    // endpoint is copied here and not in SetUp, so arrange functions that point it at another
    // listener take effect.
    options.endpoint = endpoint;
    plugin = updater(options);
    // Replacing app destroys the previous one, which lets the version loop call start repeatedly.
    app = std::make_unique<testing::PluginApp>(std::vector<shell::Plugin>{plugin}, true);
    ASSERT_TRUE(app->set_up);
  }

  // Runs a command as the main window's page does and waits for its answer.
  Result<json> run(const std::string& command, json args = json::object()) {
    std::optional<Result<json>> answer;
    shell::Invocation invocation;
    // The key has the plugin:updater|command form, and page_id is the main window's current
    // document.
    invocation.key = "plugin:updater|" + command;
    invocation.window_label = "main";
    invocation.page_id = app->backend.window("main")->page_id();
    invocation.args = std::move(args);
    plugin.commands.at(command)(*app->app, invocation,
                                [&answer](Result<json> reply) { answer = std::move(reply); });
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Each round drains the backend so that work queued on it can run and deliver the reply, then
    // sleeps 2ms; 120s matches the transfer limits' longest span.
    while (!answer && std::chrono::steady_clock::now() < deadline) {
      app->backend.drain();
      if (!answer) std::this_thread::sleep_for(2ms);
    }
    // A missing reply becomes an error result, so the caller's assertion fails instead of the test
    // hanging.
    if (!answer) return make_error("no answer in time");
    return std::move(*answer);
  }

  // The check's handle, or a failed test.
  std::uint64_t check_handle() {
    auto found = run("check");
    EXPECT_TRUE(found) << found.error().message;
    // A null answer, meaning no newer release, also yields 0, but the line above records no
    // failure for it.
    if (!found || !found->is_object()) return 0;
    return found->at("handle").get<std::uint64_t>();
  }

  // The progress messages the page's callback 9 received, in order.
  [[nodiscard]] std::vector<json> progress() const {
    std::vector<json> messages;
    // Progress reaches the page as scripts that address callback 9, the onEvent number the tests
    // pass; only scripts containing this exact text count.
    const std::string head = "\"updater://progress\", [[9,0]], ";
    for (const auto& script : app->backend.window("main")->scripts) {
      const auto at = script.find(head);
      if (at == std::string::npos) continue;
      const auto start_at = at + head.size();
      // The JSON payload is the text between that prefix and the last ); of the script.
      messages.push_back(json::parse(script.substr(start_at, script.rfind(");") - start_at)));
    }
    return messages;
  }

  testing::ReleaseServer* server = nullptr;
  fs::path folder;
  fs::path prefix;
  std::map<std::string, std::string> before;
  std::string name;
  std::string program;
  std::string package_bytes;
  std::string signature;
  std::string package_url;
  std::string endpoint;
  std::string version = "1.0.2";
  std::optional<std::string> manifest_text;
  UpdaterOptions options;
  shell::Plugin plugin;
  std::unique_ptr<testing::PluginApp> app;
};

TEST_F(Updater, CheckFindsTheNewerRelease) {
  start();
  auto found = run("check");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_TRUE(found->at("handle").is_number_unsigned());
  EXPECT_EQ(found->at("version"), "1.0.2");
  EXPECT_EQ(found->at("currentVersion"), "1.0.1");
  EXPECT_EQ(found->at("date"), "2024-05-01T12:00:00Z");
  EXPECT_EQ(found->at("notes"), "What is new");
  EXPECT_EQ(snapshot(prefix), before);
}

TEST_F(Updater, DownloadAndInstallReportsProgressAndInstallsThePackage) {
  start();
  const auto handle = check_handle();
  // onEvent 9 makes the updater report to callback 9, which progress() reads back.
  auto done = run("download_and_install", {{"handle", handle}, {"onEvent", 9}});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, nullptr);

  const auto messages = progress();
  // At least Started, Finished and two Progress messages, since a package of about 300 000 bytes
  // arrives in several pieces.
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages.front(),
            (json{{"event", "Started"}, {"data", {{"contentLength", package_bytes.size()}}}}));
  EXPECT_EQ(messages.back(), (json{{"event", "Finished"}}));
  std::uint64_t total = 0;
  // Every message between the first and the last must be Progress, and their chunk lengths must
  // add up to exactly package_bytes.size().
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    ASSERT_EQ(messages[i]["event"], "Progress");
    total += messages[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, package_bytes.size());

  EXPECT_EQ(testing::read_bytes(prefix / "bin" / "tolmi"), program);
  EXPECT_EQ(testing::read_bytes(prefix / "lib" / "tolmi" / "web-extension.so"), "new extension\n");
  // The handle is used up.
  EXPECT_FALSE(run("install", {{"handle", handle}}));
}

TEST_F(Updater, DownloadKeepsTheVerifiedPackageUntilInstall) {
  start();
  const auto handle = check_handle();
  auto downloaded = run("download", {{"handle", handle}});
  ASSERT_TRUE(downloaded) << downloaded.error().message;
  EXPECT_EQ(snapshot(prefix), before);
  // What was verified is what is installed, whatever the server serves now.
  publish(package_name(), "replaced on the server");
  // Install must use the bytes kept at download, so the binary equals program although the server
  // now serves other text.
  auto installed = run("install", {{"handle", handle}});
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(testing::read_bytes(prefix / "bin" / "tolmi"), program);
}

TEST_F(Updater, LegacySignaturesAndUnannouncedLengthsAreAccepted) {
  // legacy true adds minisign's -l; the nolength path serves the package without a length, so
  // Started carries contentLength null.
  signature = sign(package_bytes, false, true);
  package_url = server->address("good", "/nolength/" + package_name());
  start();
  const auto handle = check_handle();
  auto done = run("download_and_install", {{"handle", handle}, {"onEvent", 9}});
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_FALSE(progress().empty());
  EXPECT_EQ(progress().front(),
            (json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
  EXPECT_EQ(testing::read_bytes(prefix / "bin" / "tolmi"), program);
}

TEST_F(Updater, CommandsWithoutAUsableHandleAreRefused) {
  start();
  // Handle 1 is refused before any check has run, and the message names it.
  EXPECT_EQ(run("download", {{"handle", 1}}).error().message,
            "no update has the handle 1; the latest check gives the one to use");
  const auto handle = check_handle();
  EXPECT_EQ(
      run("install", {{"handle", handle}}).error().message,
      "the update " + std::to_string(handle) + " has not been downloaded; call download first");
  // A string handle and a string callback each fail argument parsing, with the argument and the
  // command named.
  EXPECT_EQ(run("download", {{"handle", "one"}}).error().message,
            "invalid args `handle` for command `download`: the unsigned integer that check "
            "answered is required");
  EXPECT_EQ(run("download", {{"handle", handle}, {"onEvent", "f"}}).error().message,
            "invalid args `onEvent` for command `download`: a callback number from "
            "transformCallback is required");
  // A later check replaces the earlier offer.
  const auto later = check_handle();
  // Each check answers a new handle, and an earlier one is no longer accepted.
  EXPECT_NE(later, handle);
  EXPECT_FALSE(run("download", {{"handle", handle}}));
  EXPECT_EQ(snapshot(prefix), before);
}

TEST_F(Updater, TheSameVersionOlderOnesAndItsPreReleasesAreNoUpdate) {
  // Under semantic versioning, build metadata is ignored and a pre-release ranks below its
  // release, so against 1.0.1 none of these is newer and check answers null.
  for (const char* release : {"1.0.1", "1.0.1+build.2", "1.0.0", "0.9.0", "1.0.1-rc.1"}) {
    version = release;
    start();
    auto found = run("check");
    ASSERT_TRUE(found) << release << ": " << found.error().message;
    EXPECT_EQ(*found, nullptr) << release;
  }
  EXPECT_EQ(snapshot(prefix), before);
}

enum class Stage { check, download };

// name labels the case, arrange edits the fixture, and error is a piece the refusal message must
// contain.
struct Refusal {
  const char* name;
  std::function<void(Updater&)> arrange;
  Stage stage;
  const char* error;
};

// googletest calls PrintTo to describe a parameter, so failures show the case name.
void PrintTo(const Refusal& value, std::ostream* out) { *out << value.name; }

class Refusals : public Updater, public ::testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, LeaveTheInstallAsItWas) {
  const auto& refusal = GetParam();
  // arrange runs before start, so its edits reach the published manifest and the plugin's options.
  refusal.arrange(*this);
  start();
  auto found = run("check");
  // For check-stage cases, the check's own answer is the refusal under test.
  Result<json> answer = found;
  if (refusal.stage == Stage::download) {
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(found->is_object()) << found->dump();
    answer = run("download_and_install", {{"handle", found->at("handle")}, {"onEvent", 9}});
  }
  ASSERT_FALSE(answer) << answer->dump();
  EXPECT_NE(answer.error().message.find(refusal.error), std::string::npos)
      << answer.error().message;
  EXPECT_EQ(snapshot(prefix), before);
  // Nothing of it is kept: a later install has no package to install.
  if (refusal.stage == Stage::download) {
    // The same handle must then fail to install, showing that the failed download kept no package.
    EXPECT_FALSE(run("install", {{"handle", found->at("handle")}}));
  }
}

std::string flip(std::string bytes) {
  // XOR with 0x01 flips the lowest bit of the middle byte; the manifest keeps the original's
  // signature, so verification must fail.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
  return bytes;
}

std::string with_changed_trusted_comment(const std::string& base64_file) {
  auto text = *updater::decode_base64(base64_file);
  // 18 is the length of the searched text, newline included, so at is the position just after
  // "trusted comment: ".
  const auto at = text.find("\ntrusted comment: ") + 18;
  // This turns "timestamp:1 file:…" into "changed timestamp:1 file:…", which the signature no
  // longer covers.
  text.insert(at, "changed ");
  return testing::base64(text);
}

// The last argument names each instance after its Refusal, so a case shows as
// Cases/Refusals.LeaveTheInstallAsItWas/HttpEndpoint.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        Refusal{"HttpEndpoint",
                [](Updater& u) { u.endpoint = u.server->address("plain", "/" + u.name + ".json"); },
                Stage::check, "is not an https address"},
        Refusal{"EndpointRedirectsToHttp",
                [](Updater& u) {
                  u.endpoint = u.server->address(
                      "good", "/redirect?to=" + u.server->address("plain", "/" + u.name + ".json"));
                },
                Stage::check, "redirect to an address that is not https is refused"},
        Refusal{"SelfSignedCertificate",
                [](Updater& u) {
                  u.endpoint = u.server->address("self_signed", "/" + u.name + ".json");
                },
                Stage::check, "certificate is refused"},
        Refusal{"UnknownAuthority",
                [](Updater& u) {
                  u.endpoint = u.server->address("unknown_ca", "/" + u.name + ".json");
                },
                Stage::check, "certificate is refused"},
        Refusal{"WrongHostName",
                [](Updater& u) {
                  u.endpoint = u.server->address("wrong_host", "/" + u.name + ".json");
                },
                Stage::check, "certificate is refused"},
        Refusal{"ManifestNotJson", [](Updater& u) { u.manifest_text = "<html>Bad Gateway</html>"; },
                Stage::check, "not valid JSON"},
        Refusal{"ManifestLacksThePlatform",
                [](Updater& u) {
                  auto m = u.manifest();
                  // The only platform key becomes windows-x86_64, carrying the real entry, so the
                  // running platform has no release; the expected text assumes a Linux host.
                  m["platforms"] = {{"windows-x86_64", m["platforms"].begin().value()}};
                  u.manifest_text = m.dump();
                },
                Stage::check, "no release for linux-"},
        Refusal{"ManifestOverTheSizeLimit",
                [](Updater& u) {
                  auto m = u.manifest();
                  // The notes alone are as long as the limit, so the dumped manifest exceeds 1 048
                  // 576 bytes.
                  m["notes"] = std::string(updater::max_manifest_bytes, 'n');
                  u.manifest_text = m.dump();
                },
                Stage::check, "larger than the limit of 1048576 bytes"},
        Refusal{"VersionNotValid", [](Updater& u) { u.version = "1.0.2.0"; }, Stage::check,
                "not a semantic version"},
        Refusal{"ManifestMissing",
                [](Updater& u) { u.endpoint = u.server->address("good", "/missing.json"); },
                Stage::check, "404"},
        Refusal{
            "HttpPackage",
            [](Updater& u) { u.package_url = u.server->address("plain", "/" + u.package_name()); },
            Stage::check, "is not an https address"},
        Refusal{"SignatureNotBase64", [](Updater& u) { u.signature = "untrusted comment: x"; },
                Stage::check, "not base64"},
        Refusal{"PackageRedirectsToHttp",
                [](Updater& u) {
                  u.package_url = u.server->address(
                      "good", "/redirect?to=" + u.server->address("plain", "/" + u.package_name()));
                },
                Stage::download, "redirect to an address that is not https is refused"},
        Refusal{"SignedByAnotherKey",
                [](Updater& u) { u.signature = u.sign(u.package_bytes, true); }, Stage::download,
                "is signed with key"},
        Refusal{"TrustedCommentChanged",
                [](Updater& u) { u.signature = with_changed_trusted_comment(u.signature); },
                Stage::download, "trusted comment does not match"},
        Refusal{"OneFlippedByte",
                [](Updater& u) { u.publish(u.package_name(), flip(u.package_bytes)); },
                Stage::download, "does not match its signature"},
        Refusal{"TruncatedDownload",
                [](Updater& u) {
                  u.package_url = u.server->address("good", "/truncate/" + u.package_name());
                },
                Stage::download, "ended before the whole answer arrived"},
        Refusal{"ServerStalls",
                [](Updater& u) {
                  u.options.package_limits = updater::TransferLimits{1u << 20, 60s, 120s, 2s};
                  u.package_url = u.server->address("good", "/stall/" + u.package_name());
                },
                Stage::download, "timed out"},
        Refusal{"PackageOverTheSizeLimit",
                [](Updater& u) {
                  // 100 000 bytes is below the package of about 300 000.
                  u.options.package_limits = updater::TransferLimits{100'000, 60s, 120s, 60s};
                },
                Stage::download, "larger than the limit of 100000 bytes"},
        Refusal{"PackageOverTheLimitWithoutALength",
                [](Updater& u) {
                  u.options.package_limits = updater::TransferLimits{100'000, 60s, 120s, 60s};
                  // Without an announced length, the limit must still stop the transfer as the
                  // bytes arrive.
                  u.package_url = u.server->address("good", "/nolength/" + u.package_name());
                },
                Stage::download, "larger than the limit of 100000 bytes"},
        Refusal{"PackageMissing",
                [](Updater& u) { u.package_url = u.server->address("good", "/missing.tar.gz"); },
                Stage::download, "404"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Updater, RedirectedHttpAddressesAreNeverRequested) {
  endpoint =
      server->address("good", "/redirect?to=" + server->address("plain", "/" + name + ".json"));
  start();
  ASSERT_FALSE(run("check"));
  for (const auto& request : server->requests()) {
    // No logged request may start with the plain listener's name: the redirect target must be
    // refused before it is requested.
    EXPECT_NE(request.rfind("plain ", 0), 0u) << request;
  }
}

TEST_F(Updater, ProgressGoesOnlyToTheDocumentThatAsked) {
  start();
  const auto handle = check_handle();
  // The page navigates away while the download runs; its callback is gone with it.
  std::optional<Result<json>> answer;
  shell::Invocation invocation;
  invocation.key = "plugin:updater|download";
  invocation.window_label = "main";
  invocation.page_id = app->backend.window("main")->page_id();
  invocation.args = {{"handle", handle}, {"onEvent", 9}};
  // The invocation keeps the page id from before navigation, so the command belongs to a document
  // that is gone when it runs.
  ASSERT_TRUE(app->backend.window("main")->navigate(url::parse("https://a.example/").value()));
  plugin.commands.at("download")(*app->app, invocation,
                                 [&answer](Result<json> reply) { answer = std::move(reply); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!answer && std::chrono::steady_clock::now() < deadline) {
    app->backend.drain();
    // Only some answer is required, success or not.
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(answer);
  // No progress script may reach the window's new document.
  EXPECT_TRUE(progress().empty());
}

}  // namespace
}  // namespace tolmi::plugins
