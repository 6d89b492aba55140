// The command bridge without a browser: decoding, the access check, dispatch and replies, and
// page events, against the headless backend and the program's real access table.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "backends/headless/headless_backend.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"
#include "shell/page_bridge.hpp"

namespace tolmi::shell {
namespace {

using nlohmann::json;

const std::string local_page = "zirel://localhost/index.html";

std::string envelope(const json& call, const std::string& url = local_page, bool top = true) {
  return json{{"url", url}, {"top", top}, {"message", call.dump()}}.dump();
}

json call(std::uint64_t id, const std::string& key, json args = json::object()) {
  return json{{"id", id}, {"cmd", key}, {"args", std::move(args)}};
}

// A running application on the headless backend; extra plugins may bring commands.
class Bridge : public ::testing::Test {
 protected:
  void start(std::vector<Plugin> plugins = {}) {
    auto record = record::build_application_record(record::embedded_assets());
    ASSERT_TRUE(record) << record.error().message;
    app = std::make_unique<App>(std::move(record.value()), backend, std::move(plugins),
                                std::vector<WindowEventListener>{});
    ASSERT_TRUE(app->create_windows());
  }
  void SetUp() override { start(); }

  headless::HeadlessWindow& main() { return *backend.window("main"); }

  // Sends raw as the main window's current page and collects what comes back.
  void send(const std::string& raw) {
    app->bridge().receive(*app, MessageSource{"main", "main", main().page_id()}, raw,
                          [this](std::string reply) { replies.push_back(json::parse(reply)); });
  }

  headless::HeadlessBackend backend;
  std::unique_ptr<App> app;
  std::vector<json> replies;
};

json ok(std::uint64_t id, json value) { return json{{"id", id}, {"ok", true}, {"value", value}}; }
json refused(std::optional<std::uint64_t> id, const std::string& error) {
  return json{{"id", id ? json(*id) : json(nullptr)}, {"ok", false}, {"error", error}};
}

// ---- decoding

struct MessageCase {
  std::string message;
  std::optional<std::uint64_t> id;
  std::string error;  // empty: decodes
};

class DecodeCall : public ::testing::TestWithParam<MessageCase> {};

TEST_P(DecodeCall, DecodesOrSaysWhy) {
  const auto& c = GetParam();
  const auto decoded = decode_call(c.message);
  EXPECT_EQ(decoded.id, c.id);
  if (c.error.empty()) {
    ASSERT_TRUE(decoded.call) << decoded.call.error().message;
  } else {
    ASSERT_FALSE(decoded.call);
    EXPECT_EQ(decoded.call.error().message, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, DecodeCall,
    ::testing::Values(
        MessageCase{R"({"id":3,"cmd":"plugin:event|emit","args":{"event":"a"}})", 3, ""},
        MessageCase{R"({"id":3,"cmd":"k"})", 3, ""},
        MessageCase{R"({"id":3,"cmd":"k","args":null})", 3, ""},
        MessageCase{R"({"id":3,"cmd":"k","args":[1]})", 3, "args of k is not an object"},
        MessageCase{R"({"id":3,"cmd":7})", 3, "message without a command key"},
        MessageCase{R"({"id":-3,"cmd":"k"})", std::nullopt,
                    "message without an unsigned integer id"},
        MessageCase{R"({"id":1.5,"cmd":"k"})", std::nullopt,
                    "message without an unsigned integer id"},
        MessageCase{R"({"cmd":"k"})", std::nullopt, "message without an unsigned integer id"},
        MessageCase{R"([1,2])", std::nullopt, "message is not an object"},
        MessageCase{R"({"id":3,)", 3, "message is not valid JSON"},
        MessageCase{"\xff\xfe", std::nullopt, "message is not valid JSON"},
        MessageCase{std::string(129, '[') + std::string(129, ']'), std::nullopt,
                    "message nests deeper than 128"},
        // The id is read before the part that fails, so the call can still be answered.
        MessageCase{R"({"id":4,"cmd":"plugin:os|arch","args":{"s":"\ud800"}})", 4,
                    "message is not valid JSON"},
        MessageCase{R"({"id":4,"cmd":"k","args":{"s":"\udc00\ud800"}})", 4,
                    "message is not valid JSON"},
        MessageCase{R"({"id":5,"cmd":"k","args":{"a":)" + std::string(200, '[') +
                        std::string(200, ']') + "}}",
                    5, "message nests deeper than 128"},
        MessageCase{R"({"id":5,"cmd":"k","args":{"a":)" + std::string(126, '[') +
                        std::string(126, ']') + "}}",
                    5, ""},
        MessageCase{R"({"cmd":"k","args":{"s":"\ud800"},"id":6})", std::nullopt,
                    "message is not valid JSON"},
        MessageCase{R"({"args":{"id":7},"cmd":)", std::nullopt, "message is not valid JSON"},
        MessageCase{R"({"id":[8],"cmd":)", std::nullopt, "message is not valid JSON"},
        MessageCase{R"({"id":8,"id":{},"cmd":)", std::nullopt, "message is not valid JSON"},
        // Brackets inside texts are not nesting.
        MessageCase{R"({"id":1,"cmd":")" + std::string(500, '[') + R"("})", 1, ""}));

TEST(DecodeEnvelope, NeedsEveryFieldAndALimitedSize) {
  EXPECT_TRUE(decode_envelope(R"({"url":"u","top":true,"message":"m"})"));
  EXPECT_EQ(decode_envelope(R"({"url":"u","top":1,"message":"m"})").error().message,
            "envelope without top");
  EXPECT_EQ(decode_envelope(R"({"top":true,"message":"m"})").error().message,
            "envelope without a url");
  EXPECT_EQ(decode_envelope(R"({"url":"u","top":true,"message":{}})").error().message,
            "message is not a text");
  EXPECT_EQ(decode_envelope(std::string(max_envelope_bytes + 1, ' ')).error().message,
            "message too large");
}

TEST(PageOrigin, LocalOnlyForTheShellsOwnSchemeAndHost) {
  EXPECT_TRUE(std::holds_alternative<record::LocalPage>(page_origin_of(local_page).value()));
  for (const char* remote : {"zirel://elsewhere/index.html", "http://localhost:3000/",
                             "https://zirel.localhost/index.html"}) {
    const auto origin = page_origin_of(remote);
    ASSERT_TRUE(origin) << remote;
    EXPECT_TRUE(std::holds_alternative<record::RemotePage>(origin.value())) << remote;
  }
  EXPECT_FALSE(page_origin_of("not a url"));
}

TEST(CommandKey, SplitsPluginKeysOnly) {
  const auto name = split_command_key("plugin:deep-link|get_current");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->group, "deep-link");
  EXPECT_EQ(name->name, "get_current");
  for (const char* bad : {"deep-link|get_current", "plugin:|x", "plugin:x|", "plugin:x"}) {
    EXPECT_FALSE(split_command_key(bad)) << bad;
  }
}

// ---- answering calls

TEST_F(Bridge, GrantedCommandRunsAndRepliesToItsOwnCall) {
  send(envelope(call(5, "plugin:event|listen", {{"event", "e"}, {"handler", 9}})));
  send(envelope(call(6, "plugin:event|listen", {{"event", "e"}, {"handler", 10}})));
  EXPECT_EQ(replies, (std::vector<json>{ok(5, 1), ok(6, 2)}));
}

TEST_F(Bridge, RefusalRejectsWithTheAclTextAndRunsNothing) {
  for (const std::string key :
       {"plugin:app|exit", "plugin:event|emit-to", "plugin:core:event|emit"}) {
    replies.clear();
    send(envelope(call(1, key)));
    EXPECT_EQ(replies, std::vector<json>{refused(1, "Command " + key + " not allowed by ACL")});
  }
}

TEST_F(Bridge, OriginDecidesTheGrant) {
  const json emit = call(2, "plugin:event|emit", {{"event", "e"}});
  send(envelope(emit, "http://localhost:3000/app?x#y"));
  send(envelope(emit, "http://localhost:3001/app"));
  send(envelope(emit, "not a url at all"));
  EXPECT_EQ(replies, (std::vector<json>{
                         ok(2, nullptr), refused(2, "Command plugin:event|emit not allowed by ACL"),
                         refused(2, "Command plugin:event|emit not allowed by ACL")}));
}

TEST_F(Bridge, SubframeNeverBorrowsTheTopPagesGrants) {
  std::vector<std::string> heard;
  app->listen("e", [&](const std::string& payload) { heard.push_back(payload); });
  send(envelope(call(4, "plugin:event|emit", {{"event", "e"}, {"payload", 1}}), local_page, false));
  EXPECT_EQ(replies, std::vector<json>{refused(4, "Command plugin:event|emit not allowed by ACL")});
  EXPECT_TRUE(heard.empty());
}

TEST_F(Bridge, GrantedCommandWithoutHandlerIsNotSupported) {
  // The OS-facts plugin is not registered here, so its granted command has no handler.
  send(envelope(call(2, "plugin:os|platform")));
  EXPECT_EQ(replies, (std::vector<json>{refused(2, "Command plugin:os|platform is not supported")}));
}

TEST_F(Bridge, ApplicationCommandFromTheStartPageFindsNoHandler) {
  send(envelope(call(1, "my_command")));
  send(envelope(call(2, "my_command"), "http://localhost:3000/"));
  EXPECT_EQ(replies, (std::vector<json>{refused(1, "command my_command not found"),
                                        refused(2, "Command my_command not allowed by ACL")}));
}

TEST_F(Bridge, PluginCommandGetsItsCallerArgumentsAndGroupScope) {
  std::optional<Invocation> seen;
  Plugin opener;
  opener.name = "opener";
  opener.commands["open_url"] = [&](App&, const Invocation& invocation, CommandReply reply) {
    seen = invocation;
    reply(json("opened"));
  };
  std::vector<Plugin> plugins;
  plugins.push_back(std::move(opener));
  start(std::move(plugins));
  send(envelope(call(8, "plugin:opener|open_url", {{"url", "https://a.example/"}})));
  EXPECT_EQ(replies, std::vector<json>{ok(8, "opened")});
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->key, "plugin:opener|open_url");
  EXPECT_EQ(seen->window_label, "main");
  EXPECT_EQ(seen->page_id, main().page_id());
  EXPECT_EQ(seen->args, json({{"url", "https://a.example/"}}));
  EXPECT_EQ(seen->allowed_scope, (std::vector<json>{{{"url", "mailto:*"}},
                                                    {{"url", "tel:*"}},
                                                    {{"url", "http://*"}},
                                                    {{"url", "https://*"}}}));
  EXPECT_TRUE(seen->denied_scope.empty());
}

// Handlers that misbehave, each as the "opener" plugin's open_url.
struct HandlerCase {
  const char* name;
  CommandHandler handler;
  json reply;
};

class MisbehavingHandler : public Bridge, public ::testing::WithParamInterface<HandlerCase> {
 protected:
  void SetUp() override {
    Plugin opener;
    opener.name = "opener";
    opener.commands["open_url"] = GetParam().handler;
    std::vector<Plugin> plugins;
    plugins.push_back(std::move(opener));
    start(std::move(plugins));
  }
};

TEST_P(MisbehavingHandler, PageGetsExactlyOneAnswer) {
  send(envelope(call(3, "plugin:opener|open_url")));
  EXPECT_EQ(replies, std::vector<json>{GetParam().reply});
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, MisbehavingHandler,
    ::testing::Values(
        HandlerCase{"Throws",
                    [](App&, const Invocation&, CommandReply) { throw std::runtime_error("boom"); },
                    refused(3, "Command plugin:opener|open_url failed: boom")},
        HandlerCase{"NeverReplies", [](App&, const Invocation&, CommandReply) {},
                    refused(3, "Command plugin:opener|open_url ended without a reply")},
        HandlerCase{"RepliesTwice",
                    [](App&, const Invocation&, CommandReply reply) {
                      reply(json(1));
                      reply(json(2));
                    },
                    ok(3, 1)},
        HandlerCase{"ThrowsAfterReplying",
                    [](App&, const Invocation&, CommandReply reply) {
                      reply(json(1));
                      throw std::runtime_error("late");
                    },
                    ok(3, 1)},
        HandlerCase{"ReadsArgumentsCarelessly",
                    [](App&, const Invocation& invocation, CommandReply reply) {
                      reply(json(invocation.args.at("missing").get<int>()));
                    },
                    refused(3,
                            "Command plugin:opener|open_url failed: "
                            "[json.exception.out_of_range.403] key 'missing' not found")}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Bridge, ReplyForADocumentThatHasGoneIsDropped) {
  CommandReply kept;
  Plugin opener;
  opener.name = "opener";
  opener.commands["open_url"] = [&](App&, const Invocation&, CommandReply reply) {
    kept = std::move(reply);
  };
  std::vector<Plugin> plugins;
  plugins.push_back(std::move(opener));
  start(std::move(plugins));
  send(envelope(call(1, "plugin:opener|open_url")));
  ASSERT_TRUE(kept);
  // The page navigates away before the command finishes.
  ASSERT_TRUE(main().navigate(url::parse("http://localhost:3000/next").value()));
  kept(json("late"));
  kept = nullptr;
  EXPECT_TRUE(replies.empty());
}

TEST_F(Bridge, MalformedMessagesGetAnAnswerOrNothingAndNeverCrash) {
  send("not json");
  send(envelope(json::array()));
  send(R"({"url":"zirel://localhost/","top":true,"message":"{\"id\":12,"})");
  send(envelope(json{{"id", 13}, {"cmd", "plugin:event|emit"}, {"args", "x"}}));
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0], refused(std::nullopt, "envelope is not valid JSON"));
  EXPECT_EQ(replies[1], refused(std::nullopt, "message is not an object"));
  EXPECT_EQ(replies[2], refused(12, "message is not valid JSON"));
  EXPECT_EQ(replies[3], refused(13, "args of plugin:event|emit is not an object"));
}

// A page call the decoder cannot take whole still settles the page's promise, under its id.
TEST_F(Bridge, CallThatFailsAfterItsIdIsAnsweredWithThatId) {
  const auto raw = [](const std::string& message) {
    return json{{"url", local_page}, {"top", true}, {"message", message}}.dump();
  };
  send(raw(R"({"id":21,"cmd":"plugin:os|arch","args":{"s":"\ud800"}})"));
  send(raw(R"({"id":22,"cmd":"plugin:os|arch","args":{"a":)" + std::string(129, '[') +
           std::string(129, ']') + "}}"));
  EXPECT_EQ(replies, (std::vector<json>{refused(21, "message is not valid JSON"),
                                        refused(22, "message nests deeper than 128")}));
}

// ---- page events

TEST_F(Bridge, EmitReachesTheListeningPageAndNativeListenersOnly) {
  send(envelope(call(1, "plugin:event|listen",
                     {{"event", "ping"}, {"target", {{"kind", "Any"}}}, {"handler", 77}})));
  std::vector<std::string> native;
  app->listen("ping", [&](const std::string& payload) { native.push_back(payload); });
  main().scripts.clear();
  ASSERT_TRUE(app->emit_page_event("ping", R"({"n": 1})"));
  ASSERT_TRUE(app->emit_page_event("pong", "2"));
  EXPECT_EQ(native, std::vector<std::string>{R"({"n": 1})"});
  EXPECT_EQ(main().scripts,
            (std::vector<std::string>{
                R"(window.__bridge && window.__bridge.deliver("ping", [[77,1]], {"n":1});)",
                R"(window.__bridge && window.__bridge.deliver("pong", [], null);)"}));
}

TEST_F(Bridge, ListenersOfAnEarlierDocumentHearNothing) {
  send(envelope(call(1, "plugin:event|listen", {{"event", "ping"}, {"handler", 5}})));
  ASSERT_TRUE(main().navigate(url::parse(local_page).value()));
  main().scripts.clear();
  ASSERT_TRUE(app->emit_page_event("ping", "true"));
  EXPECT_EQ(
      main().scripts,
      std::vector<std::string>{R"(window.__bridge && window.__bridge.deliver("ping", [], null);)"});
}

TEST_F(Bridge, UnlistenRemovesOnlyThatListener) {
  send(envelope(call(1, "plugin:event|listen", {{"event", "ping"}, {"handler", 5}})));
  send(envelope(call(2, "plugin:event|listen", {{"event", "ping"}, {"handler", 6}})));
  send(envelope(call(3, "plugin:event|unlisten", {{"event", "ping"}, {"eventId", 1}})));
  send(envelope(call(4, "plugin:event|unlisten", {{"event", "ping"}, {"eventId", 99}})));
  EXPECT_EQ(replies.at(3), ok(4, nullptr));
  main().scripts.clear();
  ASSERT_TRUE(app->emit_page_event("ping", "0"));
  EXPECT_EQ(main().scripts,
            std::vector<std::string>{
                R"(window.__bridge && window.__bridge.deliver("ping", [[6,2]], 0);)"});
}

TEST_F(Bridge, EmitToReachesListenersOfThatTargetAndOfAny) {
  send(envelope(
      call(1, "plugin:event|listen",
           {{"event", "e"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 1}})));
  send(envelope(call(
      2, "plugin:event|listen",
      {{"event", "e"}, {"target", {{"kind", "Webview"}, {"label", "other"}}}, {"handler", 2}})));
  send(envelope(call(3, "plugin:event|listen", {{"event", "e"}, {"handler", 3}})));
  main().scripts.clear();
  send(envelope(call(4, "plugin:event|emit_to",
                     {{"target", {{"kind", "WebviewWindow"}, {"label", "main"}}},
                      {"event", "e"},
                      {"payload", "hi"}})));
  EXPECT_EQ(replies.back(), ok(4, nullptr));
  EXPECT_EQ(main().scripts,
            std::vector<std::string>{
                R"(window.__bridge && window.__bridge.deliver("e", [[1,1],[3,3]], "hi");)"});
}

TEST_F(Bridge, PageEmitReachesNativeListeners) {
  std::vector<std::string> native;
  app->listen("up", [&](const std::string& payload) { native.push_back(payload); });
  send(envelope(call(1, "plugin:event|emit", {{"event", "up"}, {"payload", {{"a", "b"}}}})));
  send(envelope(call(2, "plugin:event|emit", {{"event", "up"}})));
  EXPECT_EQ(native, (std::vector<std::string>{R"({"a":"b"})", "null"}));
}

TEST_F(Bridge, NativePayloadThatIsNotJsonGoesNowhere) {
  std::vector<std::string> native;
  app->listen("e", [&](const std::string& payload) { native.push_back(payload); });
  main().scripts.clear();
  EXPECT_FALSE(app->emit_page_event("e", "1); alert(2"));
  EXPECT_TRUE(native.empty());
  EXPECT_TRUE(main().scripts.empty());
}

struct TargetCase {
  json value;
  std::optional<std::string> label;  // "*" marks an error
};

class ReadTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ReadTarget, ReadsThePagesSpellings) {
  const auto& c = GetParam();
  const auto target = read_event_target(c.value);
  if (c.label == "*") {
    EXPECT_FALSE(target) << c.value;
    return;
  }
  ASSERT_TRUE(target) << target.error().message;
  EXPECT_EQ(target->label, c.label);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ReadTarget,
    ::testing::Values(TargetCase{nullptr, std::nullopt}, TargetCase{"main", "main"},
                      TargetCase{{{"kind", "Any"}}, std::nullopt},
                      TargetCase{{{"kind", "App"}}, std::nullopt},
                      TargetCase{{{"kind", "AnyLabel"}, {"label", "main"}}, "main"},
                      TargetCase{{{"kind", "Window"}}, "*"}, TargetCase{"", "*"},
                      TargetCase{42, "*"}, TargetCase{{{"label", "main"}}, "*"},
                      TargetCase{{{"kind", "Window"}, {"label", 3}}, "*"}));

}  // namespace
}  // namespace tolmi::shell
