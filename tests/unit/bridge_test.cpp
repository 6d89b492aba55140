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
#include "shell/page_json.hpp"

namespace tolmi::shell {
namespace {

using nlohmann::json;

// URL under the shell's own scheme and host. page_origin_of classifies it as a LocalPage, so calls
// sent from it get the local page's grants.
const std::string local_page = "zirel://localhost/index.html";

// A message as the backend hands it over: the relay's envelope around the page's text.
struct Sent {
  // Defaults describe a top-level frame on the local start page, so raw() only has to supply the
  // text.
  std::string url = local_page;
  bool top = true;
  std::string text;
};

// Turns a call object into the page's wire text with page_call_text. Tests can then write calls as
// JSON while the bridge receives the same text the page script sends. url and top let a test vary
// the origin and whether the sender is a subframe.
Sent envelope(const json& call, const std::string& url = local_page, bool top = true) {
  return {url, top, page_call_text(call["id"], call["cmd"].get<std::string>(), call["args"])};
}
// Sends text exactly as given, for messages that page_call_text could not produce.
Sent raw(std::string text) { return {local_page, true, std::move(text)}; }

// Builds an {id, cmd, args} object. args defaults to an empty object, which the decoder accepts.
json call(std::uint64_t id, const std::string& key, json args = json::object()) {
  return json{{"id", id}, {"cmd", key}, {"args", std::move(args)}};
}

// A running application on the headless backend; extra plugins may bring commands.
class Bridge : public ::testing::Test {
 protected:
  // Builds the application record from the embedded assets, then creates the App over the headless
  // backend with the given plugins and no window listeners. Finally it opens the windows. SetUp
  // calls this with no plugins, and tests that need plugins call it again, which replaces app.
  void start(std::vector<Plugin> plugins = {}) {
    auto record = record::build_application_record(record::embedded_assets());
    ASSERT_TRUE(record) << record.error().message;
    app = std::make_unique<App>(std::move(record.value()), backend, std::move(plugins),
                                std::vector<WindowEventListener>{});
    ASSERT_TRUE(app->create_windows());
  }
  void SetUp() override { start(); }

  // Dereferences the backend's "main" window, so it needs create_windows to have made that window.
  headless::HeadlessWindow& main() { return *backend.window("main"); }

  // Sends a message as the main window's current page and collects what comes back.
  void send(const Sent& sent) {
    // The source names window and webview "main" and the window's current page id, so replies can
    // be tied to the document that sent the call. Each reply is parsed and appended to replies in
    // arrival order.
    app->bridge().receive(*app, MessageSource{"main", "main", main().page_id()},
                          Envelope{sent.url, sent.top, sent.text},
                          [this](std::string reply) { replies.push_back(json::parse(reply)); });
  }

  // Declared before app, so the backend is destroyed after the App built over it.
  headless::HeadlessBackend backend;
  std::unique_ptr<App> app;
  std::vector<json> replies;
};

// Builds a success reply carrying its value.
json ok(std::uint64_t id, json value) { return json{{"id", id}, {"ok", true}, {"value", value}}; }
// Builds a refusal reply. An id the decoder could not read becomes JSON null, which is how the
// tests expect header failures to be answered.
json refused(std::optional<std::uint64_t> id, const std::string& error) {
  return json{{"id", id ? json(*id) : json(nullptr)}, {"ok", false}, {"error", error}};
}

// ---- decoding

struct MessageCase {
  std::string message;
  // The id the decoder must report, even when decoding fails.
  std::optional<std::uint64_t> id;
  std::string error;  // empty: decodes
};

class DecodePageCall : public ::testing::TestWithParam<MessageCase> {};

// The id is checked before success or failure, because the decoder reports the id whenever it read
// the header, even if the arguments fail.
TEST_P(DecodePageCall, DecodesOrSaysWhy) {
  const auto& c = GetParam();
  const auto decoded = decode_page_call(c.message);
  EXPECT_EQ(decoded.id, c.id);
  if (c.error.empty()) {
    ASSERT_TRUE(decoded.call) << decoded.call.error().message;
  } else {
    // A failing case must also match its message word for word.
    ASSERT_FALSE(decoded.call);
    EXPECT_EQ(decoded.call.error().message, c.error);
  }
}

// Gives n opening brackets followed by n closing ones, so nested(2) is "[[]]", an array n levels
// deep.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// A valid message is a header array holding exactly an unsigned integer id and a string key, then
// a newline, then arguments that are an object or null. A fault in the header loses the id, while
// a fault after it keeps the id. Worked limit: an args object holding nested(126) is 1 + 126 = 127
// levels, and the call adds one more for 128, which is accepted. nested(127) gives 129 and is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Messages, DecodePageCall,
    ::testing::Values(
        MessageCase{"[3,\"plugin:event|emit\"]\n{\"event\":\"a\"}", 3, ""},
        MessageCase{"[3,\"k\"]\n{}", 3, ""}, MessageCase{"[3,\"k\"]\nnull", 3, ""},
        MessageCase{"[3,\"k\"]\n[1]", 3, "args of k is not an object"},
        MessageCase{"[3,\"k\"]\n\"text\"", 3, "args of k is not an object"},
        MessageCase{"[3,7]\n{}", 3, "message without a command key"},
        MessageCase{"[-3,\"k\"]\n{}", std::nullopt, "message without an unsigned integer id"},
        MessageCase{"[1.5,\"k\"]\n{}", std::nullopt, "message without an unsigned integer id"},
        MessageCase{"[\"k\"]\n{}", std::nullopt, "message without an unsigned integer id"},
        MessageCase{"[3,\"k\",4]\n{}", std::nullopt, "message without an unsigned integer id"},
        MessageCase{"{\"id\":3,\"cmd\":\"k\"}\n{}", std::nullopt,
                    "message without an unsigned integer id"},
        MessageCase{"[3,\"k\"]", std::nullopt, "message is not valid JSON"},
        MessageCase{"", std::nullopt, "message is not valid JSON"},
        MessageCase{"\n{}", std::nullopt, "message is not valid JSON"},
        MessageCase{"[3,\n{}", std::nullopt, "message is not valid JSON"},
        MessageCase{"\xff\xfe\n{}", std::nullopt, "message is not valid JSON"},
        MessageCase{"[[3],\"k\"]\n{}", std::nullopt, "message is not valid JSON"},
        // Once the header is read, whatever is wrong with the arguments is answered under its id.
        MessageCase{"[3,\"k\"]\n", 3, "message is not valid JSON"},
        MessageCase{"[3,\"k\"]\n{\"a\":", 3, "message is not valid JSON"},
        MessageCase{"[3,\"k\"]\n{} {}", 3, "message is not valid JSON"},
        MessageCase{"[3,\"k\"]\n{\"s\":\"\xff\"}", 3, "message is not valid JSON"},
        MessageCase{"[3,\"k\"]\n{\"s\":\"a\nb\"}", 3, "message is not valid JSON"},
        MessageCase{"[4,\"plugin:os|arch\"]\n{\"s\":\"\\ud800\"}", 4, "message is not valid JSON"},
        MessageCase{"[4,\"k\"]\n{\"s\":\"\\udc00\\ud800\"}", 4, "message is not valid JSON"},
        MessageCase{"[4,\"k\"]\n{\"n\":01}", 4, "message is not valid JSON"},
        MessageCase{"[5,\"k\"]\n{\"a\":" + nested(200) + "}", 5, "message nests deeper than 128"},
        MessageCase{"[5,\"k\"]\n" + nested(1000000), 5, "message nests deeper than 128"},
        // The call is a level of its own: args and 126 levels inside them are the most.
        MessageCase{"[5,\"k\"]\n{\"a\":" + nested(126) + "}", 5, ""},
        MessageCase{"[5,\"k\"]\n{\"a\":" + nested(127) + "}", 5, "message nests deeper than 128"},
        // The slower reader of numbers past 64 bits keeps the same limit.
        MessageCase{"[5,\"k\"]\n{\"n\":1180591620717411303424,\"a\":" + nested(127) + "}", 5,
                    "message nests deeper than 128"},
        // Brackets inside texts are not nesting.
        MessageCase{
            "[1,\"" + std::string(500, '[') + "\"]\n{\"s\":\"" + std::string(500, '{') + "\"}", 1,
            ""}));

// message(size) builds a call exactly size bytes long: the header, {"p":", filler x's, then "}.
// The filler therefore has size − header − 8 characters: six for {"p":" and two for "}. At
// max_message_bytes the call decodes; one byte more is refused, but the id 6 is still reported
// because the header was read.
TEST(DecodePageCall, RefusesMoreBytesThanTheLimitUnderTheCallsId) {
  const std::string header = "[6,\"plugin:event|emit\"]\n";
  const auto message = [&](std::size_t size) {
    const std::string start = header + "{\"p\":\"";
    return start + std::string(size - start.size() - 2, 'x') + "\"}";
  };
  const auto at_limit = decode_page_call(message(max_message_bytes));
  ASSERT_TRUE(at_limit.call) << at_limit.call.error().message;
  EXPECT_EQ(at_limit.call->args["p"].get_ref<const std::string&>().size(),
            max_message_bytes - header.size() - 8);
  const auto over = decode_page_call(message(max_message_bytes + 1));
  EXPECT_EQ(over.id, 6u);
  ASSERT_FALSE(over.call);
  EXPECT_EQ(over.call.error().message, "the arguments of plugin:event|emit are too large");
}

// Types as letters, all the way down: nlohmann's == takes 3 and 3u for equal.
std::string shape(const json& value) {
  // Each value adds one letter, chosen by indexing a fixed string with its type enumerator, and
  // structured values then add their children's letters in order. As a result, a number stored as
  // unsigned rather than signed changes the shape even where == says the values are equal.
  std::string text(1, "noasbiufxd"[static_cast<int>(value.type())]);
  if (value.is_structured()) {
    for (const auto& item : value) text += shape(item);
  }
  return text;
}

// The arguments come out as nlohmann's own reader reads them, down to the kind of number.
TEST(DecodePageCall, ReadsArgumentsAsNlohmannDoes) {
  // The cases cover the signed and unsigned 64-bit extremes, a number beyond 64 bits, and one just
  // below the signed minimum. They also cover escapes, a surrogate pair, non-ASCII text, mixed
  // nesting, a duplicate key and extra whitespace. Both equality and shape must match json::parse
  // of the same text.
  for (const std::string args : {
           R"({"n":[0,3,-3,1.5,-0.25,1e300,-9223372036854775808,18446744073709551615]})",
           R"({"big":1180591620717411303424,"neg":-9223372036854775809})",
           R"({"s":["","\u0000","\n\t\"\\\/","é€😀","\ud83d\ude00","\u00e9"]})",
           R"({"a":[[],{},[[{"x":null}]],true,false]})",
           R"({"dup":1,"dup":2})",
           R"({ "spaced" : [ 1 , 2 ] })",
       }) {
    const auto decoded = decode_page_call("[1,\"k\"]\n" + args);
    ASSERT_TRUE(decoded.call) << args << ": " << decoded.call.error().message;
    const auto expected = json::parse(args);
    EXPECT_EQ(decoded.call->args, expected) << args;
    EXPECT_EQ(shape(decoded.call->args), shape(expected)) << args;
  }
}

// A call the page-side script would send decodes to what it was made of.
TEST(DecodePageCall, ReadsBackWhatThePageSends) {
  // A quote, a backslash and a newline in the payload force escaping, so the round trip shows that
  // page_call_text and the decoder agree.
  const json args = {{"event", "e"},
                     {"payload", {{"text", "a\"b\\\n"}, {"n", json::array({1, -2})}}}};
  const auto decoded = decode_page_call(page_call_text(9, "plugin:event|emit", args));
  ASSERT_TRUE(decoded.call) << decoded.call.error().message;
  EXPECT_EQ(decoded.call->id, 9u);
  EXPECT_EQ(decoded.call->key, "plugin:event|emit");
  EXPECT_EQ(decoded.call->args, args);
}

// What the bridge writes for pages is what nlohmann's dump() would write, invalid UTF-8 too.
TEST(JsonText, WritesAsNlohmannDumps) {
  // The length-3 constructor keeps the embedded NUL that a C string would cut off.
  const std::string controls = std::string("a\0b", 3) + "\x01\x1f\x7f\b\f\n\r\t\"\\/";
  for (const json& value : {
           json(nullptr),
           json(true),
           json(0),
           json(-7),
           json(18446744073709551615u),
           json(0.1),
           json(1e300),
           json(controls),
           json("é€😀\u2028"),
           json("\xff\xfe half \xe2\x82"),
           json::array({1, "two", json::object(), json::array()}),
           json({{"b", 1}, {"a", {{"nested", json::array({"x", nullptr})}}}, {"\n", "key"}}),
           json::binary({1, 2, 3}),
       }) {
    // With replace, dump turns invalid UTF-8 into the replacement character instead of throwing,
    // and json_text must write the same text, including for the half-finished byte sequence case.
    EXPECT_EQ(json_text(value), value.dump(-1, ' ', false, json::error_handler_t::replace));
  }
}

// Only the shell's scheme with host localhost is local. Another host under that scheme, an http
// page on localhost and an https host ending in .localhost are all remote.
TEST(PageOrigin, LocalOnlyForTheShellsOwnSchemeAndHost) {
  EXPECT_TRUE(std::holds_alternative<record::LocalPage>(page_origin_of(local_page).value()));
  for (const char* remote : {"zirel://elsewhere/index.html", "http://localhost:3000/",
                             "https://zirel.localhost/index.html"}) {
    const auto origin = page_origin_of(remote);
    ASSERT_TRUE(origin) << remote;
    EXPECT_TRUE(std::holds_alternative<record::RemotePage>(origin.value())) << remote;
  }
  // Text that does not parse as a URL gives no origin at all, not a remote one.
  EXPECT_FALSE(page_origin_of("not a url"));
}

// A key splits only when it has the plugin: prefix, a non-empty group, a bar and a non-empty name.
// For example, "plugin:deep-link|get_current" gives group deep-link and name get_current.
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
  // listen replies with a running counter, 1 then 2. Later tests use that value as the event id in
  // unlisten and in deliveries.
  send(envelope(call(5, "plugin:event|listen", {{"event", "e"}, {"handler", 9}})));
  send(envelope(call(6, "plugin:event|listen", {{"event", "e"}, {"handler", 10}})));
  EXPECT_EQ(replies, (std::vector<json>{ok(5, 1), ok(6, 2)}));
}

// An ungranted command, a hyphenated spelling of emit_to and a core: prefixed key are all refused
// with the same ACL wording, and no handler runs.
TEST_F(Bridge, RefusalRejectsWithTheAclTextAndRunsNothing) {
  for (const std::string key :
       {"plugin:app|exit", "plugin:event|emit-to", "plugin:core:event|emit"}) {
    replies.clear();
    send(envelope(call(1, key)));
    EXPECT_EQ(replies, std::vector<json>{refused(1, "Command " + key + " not allowed by ACL")});
  }
}

// The same emit is granted from localhost:3000 with a path, query and fragment present. It is
// refused from port 3001 and from text that is not a URL, so the grant follows the origin and not
// the command alone.
TEST_F(Bridge, OriginDecidesTheGrant) {
  const json emit = call(2, "plugin:event|emit", {{"event", "e"}});
  send(envelope(emit, "http://localhost:3000/app?x#y"));
  send(envelope(emit, "http://localhost:3001/app"));
  send(envelope(emit, "not a url at all"));
  EXPECT_EQ(replies, (std::vector<json>{
                         ok(2, nullptr), refused(2, "Command plugin:event|emit not allowed by ACL"),
                         refused(2, "Command plugin:event|emit not allowed by ACL")}));
}

// The local URL with top set to false is refused, and the native listener must not hear the
// payload. A subframe of a granted page therefore gets none of that page's grants.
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
  // This wording differs from the ACL refusal: the access check passed, and only the lookup of a
  // handler failed.
  EXPECT_EQ(replies,
            (std::vector<json>{refused(2, "Command plugin:os|platform is not supported")}));
}

// From the local page the access check passes and no handler is found, which gives the lower-case
// "not found" text. From the remote origin the access check refuses the call before any handler
// lookup.
TEST_F(Bridge, ApplicationCommandFromTheStartPageFindsNoHandler) {
  send(envelope(call(1, "my_command")));
  send(envelope(call(2, "my_command"), "http://localhost:3000/"));
  EXPECT_EQ(replies, (std::vector<json>{refused(1, "command my_command not found"),
                                        refused(2, "Command my_command not allowed by ACL")}));
}

// seen copies the invocation so the test can inspect it after the handler returns. The allowed
// scope must be the opener group's granted url patterns, in order, with no denials.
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

// Overrides Bridge's SetUp to install the case's handler as opener's open_url, so start runs only
// once and with the plugin present.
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

// Each handler must produce exactly one reply. A throw before replying becomes a failure carrying
// the exception text, and a handler that returns without replying gets "ended without a reply". A
// second reply, or a throw after the first, is dropped.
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
                      // at() on a missing key throws nlohmann's out_of_range, so its what() text
                      // becomes the failure message.
                      reply(json(invocation.args.at("missing").get<int>()));
                    },
                    refused(3,
                            "Command plugin:opener|open_url failed: "
                            "[json.exception.out_of_range.403] key 'missing' not found")}),
    [](const auto& test) { return std::string(test.param.name); });

// The handler keeps its reply callback instead of answering. After the main window navigates to a
// new document, calling the callback must send nothing.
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
  // Destroying the callback after it has replied must not send anything either, as the final check
  // shows.
  kept(json("late"));
  kept = nullptr;
  EXPECT_TRUE(replies.empty());
}

// Text that is not JSON, empty text, cut-off arguments, and args that are a string each get
// exactly one refusal. The id is null only when the header could not be read.
TEST_F(Bridge, MalformedMessagesGetAnAnswerOrNothingAndNeverCrash) {
  send(raw("not json"));
  // What the backend hands over when the relay's envelope holds no text.
  send(raw(""));
  send(raw("[12,\"plugin:event|emit\"]\n{\"event\":"));
  send(envelope(json{{"id", 13}, {"cmd", "plugin:event|emit"}, {"args", "x"}}));
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0], refused(std::nullopt, "message is not valid JSON"));
  EXPECT_EQ(replies[1], refused(std::nullopt, "message is not valid JSON"));
  EXPECT_EQ(replies[2], refused(12, "message is not valid JSON"));
  EXPECT_EQ(replies[3], refused(13, "args of plugin:event|emit is not an object"));
}

// A page call the decoder cannot take whole still settles the page's promise, under its id.
TEST_F(Bridge, CallThatFailsAfterItsIdIsAnsweredWithThatId) {
  // A lone high surrogate and 129 levels of nesting both fail after the header, so the refusals
  // keep the ids 21 and 22.
  send(raw("[21,\"plugin:os|arch\"]\n{\"s\":\"\\ud800\"}"));
  send(raw("[22,\"plugin:os|arch\"]\n{\"a\":" + nested(129) + "}"));
  EXPECT_EQ(replies, (std::vector<json>{refused(21, "message is not valid JSON"),
                                        refused(22, "message nests deeper than 128")}));
}

// ---- page events

TEST_F(Bridge, EmitReachesTheListeningPageAndNativeListenersOnly) {
  // Handler 77 listens on target Any and gets event id 1, so delivery lists the pair [77,1]. The
  // page script carries the payload rewritten as compact JSON, while native listeners get the text
  // as it was passed. Scripts are cleared first so that only the two emits are compared.
  send(envelope(call(1, "plugin:event|listen",
                     {{"event", "ping"}, {"target", {{"kind", "Any"}}}, {"handler", 77}})));
  std::vector<std::string> native;
  app->listen("ping", [&](const std::string& payload) { native.push_back(payload); });
  main().scripts.clear();
  ASSERT_TRUE(app->emit_page_event("ping", R"({"n": 1})"));
  // An event with no listeners still produces a deliver script, with an empty list and null in
  // place of the payload.
  ASSERT_TRUE(app->emit_page_event("pong", "2"));
  EXPECT_EQ(native, std::vector<std::string>{R"({"n": 1})"});
  EXPECT_EQ(main().scripts,
            (std::vector<std::string>{
                R"(window.__bridge && window.__bridge.deliver("ping", [[77,1]], {"n":1});)",
                R"(window.__bridge && window.__bridge.deliver("pong", [], null);)"}));
}

// Navigating, even to the same URL, starts a new document, so handler 5 from the earlier document
// is no longer listed. With no listeners left, the payload true is sent as null.
TEST_F(Bridge, ListenersOfAnEarlierDocumentHearNothing) {
  send(envelope(call(1, "plugin:event|listen", {{"event", "ping"}, {"handler", 5}})));
  ASSERT_TRUE(main().navigate(url::parse(local_page).value()));
  main().scripts.clear();
  ASSERT_TRUE(app->emit_page_event("ping", "true"));
  EXPECT_EQ(
      main().scripts,
      std::vector<std::string>{R"(window.__bridge && window.__bridge.deliver("ping", [], null);)"});
}

// Unlisten with id 1 removes the first listener. Id 99 matches nothing but still gets an ok reply
// with null. The remaining listener delivers as [handler 6, event id 2].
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

// An emit_to aimed at WebviewWindow main reaches the listener on Window main and the one with no
// target. It does not reach the one on Webview other. Pairs follow registration order, giving
// [[1,1],[3,3]].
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

// A page emit gives native listeners the payload as compact JSON text, and a missing payload
// arrives as "null".
TEST_F(Bridge, PageEmitReachesNativeListeners) {
  std::vector<std::string> native;
  app->listen("up", [&](const std::string& payload) { native.push_back(payload); });
  send(envelope(call(1, "plugin:event|emit", {{"event", "up"}, {"payload", {{"a", "b"}}}})));
  send(envelope(call(2, "plugin:event|emit", {{"event", "up"}})));
  EXPECT_EQ(native, (std::vector<std::string>{R"({"a":"b"})", "null"}));
}

// A payload that is not JSON text makes emit_page_event return false before any native listener
// runs or any page script is queued.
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
  // std::nullopt means the target reads successfully and has no label.
  std::optional<std::string> label;  // "*" marks an error
};

class ReadTarget : public ::testing::TestWithParam<TargetCase> {};

// Null, kind Any and kind App read as targets with no label, and a bare string reads as a label.
// AnyLabel and Window need a string label. A Window without a label, an empty string, a number, an
// object without a kind and a non-string label are all errors.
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
