// What the setup hook leaves on the desktop once the real program has started: a main window
// without a frame showing the embedded icon, and the start address of "--url" loaded.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/desktop_tools.hpp"
#include "e2e/http_fixture.hpp"
#include "e2e/shell_fixture.hpp"

namespace tolmi::e2e {
namespace {

using nlohmann::json;

const std::string start_url = "zirel://localhost/index.html";

// The icon artwork's 256-pixel image, decoded apart from the program, as _NET_WM_ICON holds it.
std::vector<std::uint32_t> reference_icon_argb() {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(TOLMI_ICON_256, &error);
  if (!pixbuf) {
    ADD_FAILURE() << TOLMI_ICON_256 << ": " << (error ? error->message : "?");
    if (error) g_error_free(error);
    return {};
  }
  std::vector<std::uint32_t> argb;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const std::uint32_t alpha = channels == 4 ? p[3] : 0xffu;
      argb.push_back(alpha << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
    }
  }
  g_object_unref(pixbuf);
  return argb;
}

class ShellSetup : public DesktopTest {
 protected:
  void TearDown() override {
    program.reset();
    DesktopTest::TearDown();
  }
  void start(std::vector<std::string> args = {}) {
    program = std::make_unique<ShellProgram>(TOLMI_EXECUTABLE, home(), std::move(args));
    ASSERT_TRUE(program->wait_ready()) << start_report(*program);
  }
  [[nodiscard]] std::string xprop(const std::string& property) const {
    return x_run({"xprop", "-id", program->xid_text(), property}).out;
  }

  std::unique_ptr<ShellProgram> program;
};

TEST_F(ShellSetup, MainWindowHasNoFrameOrTitleBar) {
  start();
  // The Motif hints GTK sets for an undecorated window: decorations given, and none of them.
  EXPECT_EQ(xprop("_MOTIF_WM_HINTS"),
            "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0\n");
  // The window manager drew nothing around it.
  EXPECT_EQ(xprop("_NET_FRAME_EXTENTS"), "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0\n");
}

TEST_F(ShellSetup, MainWindowShowsTheEmbeddedIcon) {
  start();
  const auto expected = reference_icon_argb();
  ASSERT_EQ(expected.size(), 256u * 256u);
  const auto icons = window_icons(program->xid());
  const auto large = std::find_if(icons.begin(), icons.end(), [](const WindowIcon& icon) {
    return icon.width == 256 && icon.height == 256;
  });
  ASSERT_NE(large, icons.end()) << icons.size() << " icons, none of 256 by 256";
  EXPECT_TRUE(large->argb == expected) << "the 256-pixel icon differs from the artwork";
}

// Addresses whose own host is trusted: a built-in host, and one trusted only as the start
// address's host (an IPv4-mapped IPv6 address of the fixture).
struct TrustedStart {
  const char* name;
  const char* written_host;
  const char* parsed_host;
  std::uint16_t port;  // 0: any free port
};
void PrintTo(const TrustedStart& row, std::ostream* out) { *out << row.name; }

class TrustedStartAddress : public ShellSetup,
                            public ::testing::WithParamInterface<TrustedStart> {};

TEST_P(TrustedStartAddress, IsLoadedInTheWindow) {
  HttpFixture app({{"/workspace/home.html",
                    {"text/html", "<!doctype html><title>workspace</title><p>signed in</p>"}}},
                  GetParam().port);
  ASSERT_NE(app.port(), 0) << "port " << GetParam().port << " stayed taken";
  if (GetParam().written_host == std::string(mapped_loopback_written)) {
    ASSERT_TRUE(mapped_loopback_reaches(app.port())) << "IPv4-mapped IPv6 loopback unusable";
  }
  RecordingBrowser browser(home());
  const auto port = ":" + std::to_string(app.port());
  start({"--url",
         "http://" + std::string(GetParam().written_host) + port + "/workspace/home.html?tab=1"});
  const auto expected =
      "http://" + std::string(GetParam().parsed_host) + port + "/workspace/home.html?tab=1";
  EXPECT_TRUE(
      wait_for([&] { return program->eval("return document.title") == json("workspace"); }));
  EXPECT_EQ(program->url(), expected);
  EXPECT_EQ(app.requested(), std::vector<std::string>{"/workspace/home.html?tab=1"});
  EXPECT_TRUE(browser.opened().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, TrustedStartAddress,
    ::testing::Values(TrustedStart{"DevelopmentServer", "localhost", "localhost", 3000},
                      TrustedStart{"StartAddressHostOnly", mapped_loopback_written,
                                   mapped_loopback_parsed, 0}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tolmi::e2e
