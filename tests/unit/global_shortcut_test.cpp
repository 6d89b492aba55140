/*
 * Tests register_hot_key through the global_shortcut plugin on a test PluginApp. Its backend logs
 * each call, fails the operations named in failing, and simulates key presses and releases through
 * press_hot_key. recorder() gives a handler that appends "<key> pressed" or "<key> released" to
 * calls, so each test compares the exact sequence of handler calls with what it expects.
 */
#include "plugins/global_shortcut.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin_fixture.hpp"
#include "plugins/plugins.hpp"

namespace tolmi::plugins {
namespace {

using shell::HotKey;
using shell::HotKeyState;

// describe() renders this key as "Ctrl+Shift+Space", the text both the backend log and calls use.
const HotKey ctrl_shift_space{.control = true, .shift = true, .code = "Space"};

class GlobalShortcut : public ::testing::Test {
 protected:
  HotKeyHandler recorder() {
    // Captures the fixture, so calls belongs to the running test.
    return [this](const HotKey& key, HotKeyState state) {
      calls.push_back(describe(key) + (state == HotKeyState::pressed ? " pressed" : " released"));
    };
  }

  testing::PluginApp fx{{global_shortcut()}};
  std::vector<std::string> calls;
};

TEST_F(GlobalShortcut, ReportsPressesAndReleasesWithTheirState) {
  ASSERT_TRUE(register_hot_key(*fx.app, ctrl_shift_space, recorder()));
  EXPECT_EQ(fx.backend.log, (std::vector<std::string>{"grab_hot_key Ctrl+Shift+Space"}));
  fx.backend.press_hot_key(ctrl_shift_space, HotKeyState::pressed);
  fx.backend.press_hot_key(ctrl_shift_space, HotKeyState::released);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"Ctrl+Shift+Space pressed", "Ctrl+Shift+Space released"}));
}

TEST_F(GlobalShortcut, FailedGrabKeepsNoHandler) {
  fx.backend.failing.insert("grab_hot_key");
  auto status = register_hot_key(*fx.app, ctrl_shift_space, recorder());
  ASSERT_FALSE(status);
  // The error message must name the key that could not be grabbed.
  EXPECT_NE(status.error().message.find("Ctrl+Shift+Space"), std::string::npos);
  fx.backend.press_hot_key(ctrl_shift_space, HotKeyState::pressed);
  EXPECT_TRUE(calls.empty());

  // Nothing was kept, so the same key can be registered once the desktop lets it go.
  fx.backend.failing.clear();
  ASSERT_TRUE(register_hot_key(*fx.app, ctrl_shift_space, recorder()));
  fx.backend.press_hot_key(ctrl_shift_space, HotKeyState::pressed);
  EXPECT_EQ(calls, (std::vector<std::string>{"Ctrl+Shift+Space pressed"}));
}

TEST_F(GlobalShortcut, SecondRegistrationOfAKeyFailsAndKeepsTheFirst) {
  ASSERT_TRUE(register_hot_key(*fx.app, ctrl_shift_space, recorder()));
  bool second_called = false;
  // A second registration of the same key is refused, and only the first handler runs, once.
  EXPECT_FALSE(register_hot_key(*fx.app, ctrl_shift_space,
                                [&](const HotKey&, HotKeyState) { second_called = true; }));
  fx.backend.press_hot_key(ctrl_shift_space, HotKeyState::pressed);
  EXPECT_FALSE(second_called);
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(GlobalShortcut, HandlerMayRegisterAnotherKey) {
  const HotKey other{.alt = true, .code = "KeyK"};
  // A handler may register another key while it runs. It records nothing itself, so only the
  // second key's press appears in calls.
  ASSERT_TRUE(register_hot_key(*fx.app, ctrl_shift_space, [&](const HotKey&, HotKeyState) {
    EXPECT_TRUE(register_hot_key(*fx.app, other, recorder()));
  }));
  fx.backend.press_hot_key(ctrl_shift_space, HotKeyState::pressed);
  fx.backend.press_hot_key(other, HotKeyState::pressed);
  EXPECT_EQ(calls, (std::vector<std::string>{"Alt+KeyK pressed"}));
}

TEST(GlobalShortcutPlugin, RegistrationWithoutThePluginFails) {
  testing::PluginApp fx({});
  // Without the plugin, registration fails before any grab reaches the backend.
  EXPECT_FALSE(register_hot_key(*fx.app, ctrl_shift_space, [](const HotKey&, HotKeyState) {}));
  EXPECT_TRUE(fx.backend.log.empty());
}

}  // namespace
}  // namespace tolmi::plugins
