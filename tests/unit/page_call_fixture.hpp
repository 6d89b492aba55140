/*
 * A test fixture that runs the shell's own command groups over the bridge on the headless backend.
 * SetUp builds the application record from the embedded assets, makes an App with no plugins and
 * no window listeners, and creates the windows; the calls below depend on it. call sends one
 * page-call text as the main window's current page at the development server address and collects
 * what the bridge replies. value and error unwrap that reply and each check its "ok" flag.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backends/headless/headless_backend.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"

namespace tolmi::shell::testing {

// The shell's own command groups, called through the bridge as the main window's page on the
// development server does, on the headless backend.
class PageCallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto record = record::build_application_record(record::embedded_assets());
    ASSERT_TRUE(record) << record.error().message;
    app = std::make_unique<App>(std::move(record.value()), backend, std::vector<Plugin>{},
                                std::vector<WindowEventListener>{});
    ASSERT_TRUE(app->create_windows());
  }

  headless::HeadlessWindow& main() { return *backend.window("main"); }

  // The reply to one call from the main window's current page.
  nlohmann::json call(const std::string& key, const nlohmann::json& args) {
    using nlohmann::json;
    // Every call uses call id 1 and the page id the main window has now. Exactly one reply must
    // have arrived by the time receive returns; with none, an empty JSON is returned after the
    // failed expectation.
    std::vector<json> replies;
    const auto message = page_call_text(1, key, args);
    app->bridge().receive(*app, MessageSource{"main", "main", main().page_id()},
                          Envelope{"http://localhost:3000/app", true, message},
                          [&](std::string reply) { replies.push_back(json::parse(reply)); });
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? json() : replies.front();
  }
  nlohmann::json value(const std::string& key, const nlohmann::json& args) {
    auto reply = call(key, args);
    EXPECT_EQ(reply["ok"], true) << key << " " << reply.dump();
    return reply["value"];
  }
  // Returns an empty string when the error reply has no "error" field.
  std::string error(const std::string& key, const nlohmann::json& args) {
    auto reply = call(key, args);
    EXPECT_EQ(reply["ok"], false) << key << " " << reply.dump();
    return reply.value("error", std::string());
  }

  headless::HeadlessBackend backend;
  std::unique_ptr<App> app;
};

}  // namespace tolmi::shell::testing
