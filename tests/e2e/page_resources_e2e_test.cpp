// The image, path and resources commands in the real program: from a page of the development
// server each of the fourteen answers as page authors are told, a page of an origin without a
// grant is refused, and images a page forgets go with the page.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "e2e/http_fixture.hpp"
#include "e2e/shell_fixture.hpp"

namespace tolmi::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The program's resident memory in bytes, as the kernel counts it.
std::uint64_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

const std::string start_page = "zirel://localhost/index.html";
const std::string icon_png = read_file(fs::path(TOLMI_SOURCE_DIR) / "icons" / "32x32.png");

class PageResources : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(home() / "config");
    std::ofstream(home() / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    fs::create_directories(home() / "pictures");
    std::ofstream(home() / "pictures" / "icon.png", std::ios::binary) << icon_png;
    std::ofstream(home() / "pictures" / "notes.txt") << "private words";
    program = std::make_unique<ShellProgram>(TOLMI_EXECUTABLE, home());
    ASSERT_TRUE(program->wait_ready()) << program->output();
  }

  // The pages on the development server's port, which other tests want too: taken only once
  // the program is up, and waited for as long as the test may run.
  void serve(std::uint16_t port = 3000) {
    site = std::make_unique<HttpFixture>(
        std::map<std::string, HttpFixture::Page>{
            {"/app.html", {"text/html", "<!doctype html><title>app</title>"}},
            {"/next.html", {"text/html", "<!doctype html><title>next</title>"}},
            {"/icon.png", {"image/png", icon_png}}},
        port, 240s);
    ASSERT_NE(site->port(), 0) << "port " << port << " stayed taken";
  }

  void TearDown() override {
    program.reset();
    site.reset();
    DesktopTest::TearDown();
  }

  void open(const std::string& address) {
    ASSERT_TRUE(program->probe().value({{"op", "navigate"}, {"url", address}}));
    ASSERT_TRUE(wait_for([&] {
      return program->url() == address && program->probe().value({{"op", "idle"}}) == json(true);
    })) << program->url();
  }

  // The text a page call settles with: "resolved: <json>" or "rejected: <text>". Bytes that
  // arrive as a Uint8Array show as {"Uint8Array": [...]}.
  std::string settle(const std::string& call) const {
    const auto result = program->eval(
        "const show = (v) => JSON.stringify(v, (k, x) => x instanceof Uint8Array ?"
        " { Uint8Array: Array.from(x) } : x);"
        "try { return 'resolved: ' + show(await " + call + "); }"
        " catch (e) { return 'rejected: ' + e; }");
    return result && result->is_string() ? result->get<std::string>() : "no answer";
  }
  std::string invoke(const std::string& key, const std::string& args) const {
    return settle("__bridge.invoke('" + key + "', " + args + ")");
  }
  std::string path_in_home(const std::string& rest) const { return (home() / rest).string(); }

  std::unique_ptr<HttpFixture> site;
  std::unique_ptr<ShellProgram> program;
};

TEST_F(PageResources, ImageCommandsAnswerAsDocumented) {
  serve();
  open("http://localhost:3000/app.html");
  const auto made = program->eval(
      "return await __bridge.invoke('plugin:image|new',"
      " { rgba: new Uint8Array([1, 2, 3, 4, 250, 251, 252, 253]), width: 2, height: 1 })");
  ASSERT_TRUE(made && made->is_number_unsigned()) << made.value_or("none");
  const auto rid = std::to_string(made->get<std::uint64_t>());
  EXPECT_EQ(invoke("plugin:image|size", "{ rid: " + rid + " }"),
            R"(resolved: {"height":1,"width":2})");
  EXPECT_EQ(invoke("plugin:image|rgba", "{ rid: " + rid + " }"),
            R"(resolved: {"Uint8Array":[1,2,3,4,250,251,252,253]})");

  // Encoded bytes as the page fetched them, as an ArrayBuffer.
  const auto decoded = program->eval(R"(
      const bytes = await (await fetch('/icon.png')).arrayBuffer();
      const rid = await __bridge.invoke('plugin:image|from_bytes', { bytes });
      const size = await __bridge.invoke('plugin:image|size', { rid });
      const rgba = await __bridge.invoke('plugin:image|rgba', { rid });
      return [size, rgba instanceof Uint8Array, rgba.length];)");
  EXPECT_EQ(decoded, json::array({{{"width", 32}, {"height", 32}}, true, 32 * 32 * 4}));

  const auto from_file = program->eval(
      "const rid = await __bridge.invoke('plugin:image|from_path', { path: " +
      json(path_in_home("pictures/icon.png")).dump() +
      " });"
      "return await __bridge.invoke('plugin:image|size', { rid });");
  EXPECT_EQ(from_file, json({{"width", 32}, {"height", 32}}));
  EXPECT_EQ(invoke("plugin:image|from_path",
                   "{ path: " + json(path_in_home("pictures/notes.txt")).dump() + " }"),
            "rejected: path: " + path_in_home("pictures/notes.txt") +
                ": not an image in a known format (PNG, JPEG or ICO)");
  EXPECT_EQ(invoke("plugin:image|from_path",
                   "{ path: " + json(path_in_home("pictures/gone.png")).dump() + " }"),
            "rejected: path: " + path_in_home("pictures/gone.png") +
                ": No such file or directory");

  EXPECT_EQ(invoke("plugin:resources|close", "{ rid: " + rid + " }"), "resolved: null");
  EXPECT_EQ(invoke("plugin:image|size", "{ rid: " + rid + " }"),
            "rejected: rid: resource " + rid + " does not exist in this document");
  EXPECT_EQ(invoke("plugin:resources|close", "{ rid: " + rid + " }"),
            "rejected: rid: resource " + rid + " does not exist in this document");
  EXPECT_EQ(invoke("plugin:image|new", "{ rgba: new Uint8Array(3), width: 1, height: 1 }"),
            "rejected: rgba: holds 3 bytes, 4 expected");
  EXPECT_TRUE(program->running());
}

TEST_F(PageResources, PathCommandsAnswerAsDocumented) {
  serve();
  open("http://localhost:3000/app.html");
  const std::map<std::string, std::string> answers = {
      {"'plugin:path|resolve_directory', { directory: 'appLog' }",
       json(path_in_home("data/app.tolmi.desktop/logs")).dump()},
      {"'plugin:path|resolve_directory', { directory: 'appConfig', path: 'a/../b.json' }",
       json(path_in_home("config/app.tolmi.desktop/b.json")).dump()},
      {"'plugin:path|resolve_directory', { directory: 'runtime' }",
       json(path_in_home("runtime")).dump()},
      {"'plugin:path|resolve_directory', { directory: 'downloads' }",
       json(path_in_home("Downloads")).dump()},
      {"'plugin:path|resolve', { paths: ['/srv', 'x', '../y/'] }", R"("/srv/y")"},
      {"'plugin:path|normalize', { path: '//a//b/./../c/' }", R"("/a/c/")"},
      {"'plugin:path|join', { paths: ['a', '', 'b', '..', 'c.txt'] }", R"("a/c.txt")"},
      {"'plugin:path|dirname', { path: '/a/b/c.txt' }", R"("/a/b")"},
      {"'plugin:path|extname', { path: '/a/b/c.tar.gz' }", R"(".gz")"},
      {"'plugin:path|basename', { path: '/a/b/c.txt', ext: '.txt' }", R"("c")"},
      {"'plugin:path|is_absolute', { path: 'a/b' }", "false"},
  };
  for (const auto& [call, answer] : answers) {
    EXPECT_EQ(settle("__bridge.invoke(" + call + ")"), "resolved: " + answer) << call;
  }
  EXPECT_EQ(invoke("plugin:path|resolve_directory", "{ directory: 'music' }"),
            "rejected: the desktop defines no music folder (no XDG_MUSIC_DIR in user-dirs.dirs)");
  // Relative parts resolve against the program's working directory.
  const auto here = program->eval("return await __bridge.invoke('plugin:path|resolve',"
                                  " { paths: [] })");
  ASSERT_TRUE(here && here->is_string());
  EXPECT_EQ(invoke("plugin:path|resolve", "{ paths: ['x'] }"),
            "resolved: " + json(here->get<std::string>() + "/x").dump());
}

TEST_F(PageResources, APageOfAnOriginWithoutAGrantIsRefused) {
  serve(0);
  open("http://127.0.0.1:" + std::to_string(site->port()) + "/app.html");
  for (const std::string key :
       {"plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path",
        "plugin:image|rgba", "plugin:image|size", "plugin:resources|close",
        "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize",
        "plugin:path|join", "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename",
        "plugin:path|is_absolute"}) {
    EXPECT_EQ(invoke(key, "{ path: '/a', paths: [], directory: 'home', rid: 1 }"),
              "rejected: Command " + key + " not allowed by ACL");
  }
}

// On the start page, which holds the local grant, so the test keeps the development server's
// port free for others while it runs; the page it navigates to is on a port of its own.
TEST_F(PageResources, ForgottenImagesGoWithTheirPage) {
  ASSERT_EQ(program->url(), start_page);
  serve(0);
  const auto elsewhere = "http://127.0.0.1:" + std::to_string(site->port()) + "/next.html";
  // Ten thousand 64 x 64 images, none closed; the calls go out a hundred at a time.
  const std::string make_images = R"(
      const rgba = new Uint8Array(64 * 64 * 4).fill(7);
      const ids = [];
      for (let batch = 0; batch < COUNT / 100; batch++) {
        const calls = [];
        for (let i = 0; i < 100; i++) {
          calls.push(__bridge.invoke('plugin:image|new', { rgba, width: 64, height: 64 }));
        }
        ids.push(...await Promise.all(calls));
      }
      return [ids.length, ids[0]];)";
  auto run = [&](int count) {
    auto body = make_images;
    body.replace(body.find("COUNT"), 5, std::to_string(count));
    return program->probe().request({{"op", "eval"}, {"script", body}}, 300s);
  };
  // A first round and a page change settle what the program keeps for any page.
  ASSERT_EQ(run(1000)["value"][0], json(1000));
  open(elsewhere);
  open(start_page);
  const auto before = resident_bytes(program->pid());
  ASSERT_GT(before, 0u);

  const auto made = run(10000);
  ASSERT_EQ(made["value"][0], json(10000)) << made.dump();
  const auto first = made["value"][1].dump();
  const auto full = resident_bytes(program->pid());
  // 10,000 x 16 KiB of pixels: the program holds them while the page lives.
  EXPECT_GT(full, before + (100u << 20)) << before << " then " << full;

  open(elsewhere);
  EXPECT_TRUE(wait_for([&] { return resident_bytes(program->pid()) < before + (48u << 20); },
                       30s))
      << "before " << before << ", with the images " << full << ", after "
      << resident_bytes(program->pid());
  std::printf("resident: before %llu, with the images %llu, after %llu\n",
              static_cast<unsigned long long>(before), static_cast<unsigned long long>(full),
              static_cast<unsigned long long>(resident_bytes(program->pid())));
  open(start_page);
  EXPECT_EQ(invoke("plugin:image|size", "{ rid: " + first + " }"),
            "rejected: rid: resource " + first + " does not exist in this document");
}

}  // namespace
}  // namespace tolmi::e2e
