// The real program on its own Xvfb desktop with openbox: the main window, its page from the
// "zirel" scheme, window events, page events, the command bridge and the web view's data.
// Looked at as a user would (xdotool, xprop, xwininfo) and through the test probe.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/http_fixture.hpp"
#include "e2e/shell_fixture.hpp"

namespace tolmi::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string start_url = "zirel://localhost/index.html";

class WindowShell : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    program = std::make_unique<ShellProgram>(TOLMI_EXECUTABLE, home());
    ASSERT_TRUE(program->wait_ready()) << program->output();
  }
  void TearDown() override {
    program.reset();
    DesktopTest::TearDown();
  }

  std::string settle(const std::string& call) const { return program->probe().settle(call); }

  std::unique_ptr<ShellProgram> program;
};

// Reads the title from _NET_WM_NAME and the size from the window's geometry, then checks for the
// 900 by 600 floor in WM_NORMAL_HINTS, the hint the window manager uses to enforce a minimum size.
TEST_F(WindowShell, MainWindowHasItsTitleAndSize) {
  const auto name = x_run({"xprop", "-id", program->xid_text(), "_NET_WM_NAME"});
  EXPECT_NE(name.out.find("= \"Tolmi\""), std::string::npos) << name.out;
  const auto geometry = window_geometry(program->xid());
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1280);
  EXPECT_EQ(geometry->height, 800);
  const auto hints = x_run({"xprop", "-id", program->xid_text(), "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.out.find("minimum size: 900 by 600"), std::string::npos) << hints.out;
}

// Resize requests go out in order: once the allowed 950 by 650 shows, the earlier 500 by 300
// request has been handled and refused. A later 400 by 200 request is then expected to come out
// clamped to 900 by 600.
TEST_F(WindowShell, CannotBeMadeSmallerThanItsMinimum) {
  x_run({"xdotool", "windowsize", program->xid_text(), "500", "300"});
  // A size it may take, so the attempt that failed has surely been handled.
  x_run({"xdotool", "windowsize", program->xid_text(), "950", "650"});
  ASSERT_TRUE(wait_for([&] {
    const auto g = window_geometry(program->xid());
    return g && g->width == 950 && g->height == 650;
  }));
  x_run({"xdotool", "windowsize", program->xid_text(), "400", "200"});
  // Waiting only for the width to leave 950 means the undersized request has been applied,
  // whatever size it produced. The exact clamped size is checked afterwards.
  ASSERT_TRUE(wait_for([&] {
    const auto g = window_geometry(program->xid());
    return g && g->width != 950;
  }));
  const auto geometry = window_geometry(program->xid());
  EXPECT_EQ(geometry->width, 900);
  EXPECT_EQ(geometry->height, 600);
}

// The scheme's page is checked three ways: the probe's view of the URL, the page's own location
// and title, and a fetch of the same asset from inside the page.
TEST_F(WindowShell, PageIsServedFromTheShellScheme) {
  EXPECT_EQ(program->url(), start_url);
  EXPECT_EQ(program->eval("return location.href"), json(start_url));
  EXPECT_EQ(program->eval("return document.title"), json("Tolmi"));
  // The asset comes with its MIME type and no content security policy.
  const auto headers = program->eval(
      "const r = await fetch('zirel://localhost/index.html');"
      "return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')]");
  // Headers.get gives null for a header that is absent, which appears here as nullptr in the JSON
  // array. This is how the test checks that no content security policy is sent.
  EXPECT_EQ(headers, json::array({200, "text/html", nullptr}));
}

// A missing asset must fail only the request that asked for it. The fetch rejects while the page
// itself keeps running.
TEST_F(WindowShell, UnknownAssetFailsThatRequestOnly) {
  EXPECT_EQ(program->eval("return fetch('zirel://localhost/missing.js').then(() => 'loaded',"
                          " () => 'failed')"),
            json("failed"));
  // A navigation to it fails too, and the page stays as it was.
  ASSERT_TRUE(program->eval("window.marker = 'kept'; return true"));
  const std::string missing = "zirel://localhost/nope.html";
  // The navigation goes through the probe rather than the page, so it is a top-level load of the
  // missing URL.
  ASSERT_TRUE(program->probe().value({{"op", "navigate"}, {"url", missing}}));
  ASSERT_TRUE(wait_for([&] { return program->saw_load("failed", missing); }));
  // A reload or replacement of the page would drop window.marker. Keeping it, together with the
  // old URL, shows the failed load left the document as it was.
  EXPECT_EQ(program->url(), start_url);
  EXPECT_EQ(program->eval("return window.marker"), json("kept"));
}

// The event list is polled and scanned whole, so events from before the resize cannot hide the
// match. Any event with the new size counts.
TEST_F(WindowShell, ResizeDeliversResizeEvent) {
  x_run({"xdotool", "windowsize", program->xid_text(), "1000", "700"});
  EXPECT_TRUE(wait_for([&] {
    const auto events = program->probe().value({{"op", "events"}});
    if (!events) return false;
    for (const auto& e : *events) {
      if (e["kind"] == "resized" && e["width"] == 1000 && e["height"] == 700) return true;
    }
    return false;
  }));
}

// Two listeners are registered, and the one for 'other' pushes a wrapped value. An event routed to
// the wrong handler would therefore show up as a different heard[0] instead of passing silently.
TEST_F(WindowShell, PageEventReachesListenerRegisteredThroughEventGroup) {
  const auto listened = program->eval(R"(
      window.heard = [];
      const ping = __bridge.transformCallback((e) => heard.push(e));
      const other = __bridge.transformCallback((e) => heard.push({ wrong: e }));
      await __bridge.invoke('plugin:event|listen', { event: 'other', target: { kind: 'Any' },
                                                     handler: other });
      return await __bridge.invoke('plugin:event|listen',
                                   { event: 'e2e-ping', target: { kind: 'Any' }, handler: ping });)");
  // listen resolves to the listener's id, which must be an unsigned integer. That id is expected
  // back inside the delivered event.
  ASSERT_TRUE(listened && listened->is_number_unsigned()) << listened.value_or("none");
  ASSERT_TRUE(
      program->probe().value({{"op", "emit"}, {"event", "e2e-ping"}, {"payload", {{"n", 1}}}}));
  // Waiting for exactly one entry also catches a second delivery to the decoy listener, because
  // the length would then jump past one.
  ASSERT_TRUE(wait_for([&] { return program->eval("return heard.length") == json(1); }));
  EXPECT_EQ(program->eval("return heard[0]"),
            json({{"event", "e2e-ping"}, {"id", *listened}, {"payload", {{"n", 1}}}}));
}

// The same callback is unlistened for e2e-ping and then listened for e2e-barrier. The ping emit is
// sent before the barrier emit, so only 'e2e-barrier' may appear in heard.
TEST_F(WindowShell, UnlistenedPageListenerHearsNoMore) {
  ASSERT_TRUE(program->eval(R"(
      window.heard = [];
      const h = __bridge.transformCallback((e) => heard.push(e.event));
      const id = await __bridge.invoke('plugin:event|listen', { event: 'e2e-ping', handler: h });
      await __bridge.invoke('plugin:event|unlisten', { event: 'e2e-ping', eventId: id });
      await __bridge.invoke('plugin:event|listen', { event: 'e2e-barrier', handler: h });
      return true;)"));
  ASSERT_TRUE(program->probe().value({{"op", "emit"}, {"event", "e2e-ping"}, {"payload", 1}}));
  ASSERT_TRUE(program->probe().value({{"op", "emit"}, {"event", "e2e-barrier"}, {"payload", 2}}));
  // Scripts run in the order they were sent: once the barrier is heard, so was any ping.
  ASSERT_TRUE(wait_for([&] { return program->eval("return heard.length") >= json(1); }));
  EXPECT_EQ(program->eval("return heard"), json::array({"e2e-barrier"}));
}

// A native listener registered through the probe receives the page's emit. Its payload arrives as
// JSON text, here {"x":2}, not as a nested object.
TEST_F(WindowShell, PageEmitReachesNativeListeners) {
  ASSERT_TRUE(program->probe().value({{"op", "listen"}, {"event", "e2e-up"}}));
  EXPECT_EQ(settle("__bridge.invoke('plugin:event|emit', { event: 'e2e-up', payload: { x: 2 } })"),
            "resolved: null");
  // The heard list is read straight after settle returns, without waiting. The test expects the
  // emit to reach native listeners before the page's promise resolves.
  const auto heard = program->probe().value({{"op", "heard"}});
  EXPECT_EQ(heard, json::array({{{"event", "e2e-up"}, {"payload", R"({"x":2})"}}}));
}

TEST_F(WindowShell, PageReachesNativeOnlyThroughTheBridgeObject) {
  // The engine's message handler lives in the relay's world; the page sees none, so it cannot
  // post an envelope with an origin of its choosing.
  EXPECT_EQ(program->eval("return typeof window.webkit"), json("undefined"));
  // Only names beginning with two underscores are listed. __bridge must be the sole such global
  // the page can see.
  EXPECT_EQ(program->eval("return Object.getOwnPropertyNames(window).filter("
                          "(n) => n.startsWith('__'))"),
            json::array({"__bridge"}));
  // Nor can it swap the object for one of its own.
  EXPECT_EQ(program->eval("const before = window.__bridge; try { window.__bridge = {}; } "
                          "catch (_) {} return window.__bridge === before"),
            json(true));
}

// A known but refused command rejects with "Command <key> not allowed by ACL". An unknown key gets
// a different, lower-case "command ... not found" text, so the two cases can be told apart.
TEST_F(WindowShell, RefusedCommandRejectsWithTheExactText) {
  for (const std::string key : {"plugin:app|exit", "plugin:window|destroy", "plugin:event|emit-to",
                                "plugin:core:window|close", "plugin:global-shortcut|register"}) {
    EXPECT_EQ(settle("__bridge.invoke('" + key + "', {})"),
              "rejected: Command " + key + " not allowed by ACL");
  }
  EXPECT_EQ(settle("__bridge.invoke('open_everything', {})"),
            "rejected: command open_everything not found");
}

// The frame is served from an HttpFixture, an origin other than the zirel page. It reports the
// outcome of its own emit to the parent through postMessage, because it cannot return a value to
// the probe directly.
TEST_F(WindowShell, SubframeOfAnotherOriginIsNotRunWithTheTopPagesGrants) {
  HttpFixture site({{"/frame.html", {"text/html", R"(<!doctype html><script>
                        window.__bridge.invoke('plugin:event|emit',
                                               { event: 'e2e-hit', payload: 'subframe' })
                          .then(() => parent.postMessage('resolved', '*'),
                                (e) => parent.postMessage('rejected: ' + e, '*'));
                      </script>)"}}});
  // A port of 0 means the fixture could not listen, and the frame could never load.
  ASSERT_NE(site.port(), 0);
  ASSERT_TRUE(program->probe().value({{"op", "listen"}, {"event", "e2e-hit"}}));
  ASSERT_TRUE(program->eval(
      "window.frameSaid = []; addEventListener('message', (e) => frameSaid.push(e.data));"
      "const f = document.createElement('iframe'); f.src = '" +
      site.origin() + "/frame.html'; document.body.appendChild(f); return true;"));
  // On timeout, the number of requests the site received and the current URL show whether the
  // frame was fetched at all.
  ASSERT_TRUE(wait_for([&] { return program->eval("return frameSaid.length") == json(1); }))
      << site.requested().size() << " " << program->url();
  EXPECT_EQ(program->eval("return frameSaid[0]"),
            json("rejected: Command plugin:event|emit not allowed by ACL"));
  // The top page itself may: the same call from it is heard.
  EXPECT_EQ(settle("__bridge.invoke('plugin:event|emit', { event: 'e2e-hit', payload: 'top' })"),
            "resolved: null");
  // Only the top page's emit reaches the native listener. The subframe's call was refused before
  // any event was sent.
  EXPECT_EQ(program->probe().value({{"op", "heard"}}),
            json::array({{{"event", "e2e-hit"}, {"payload", R"("top")"}}}));
}

// Each malformed call is expected to reject with its own text. After all of them, plus raw
// messages that go around the bridge, a normal call must still resolve and the process must still
// be running.
TEST_F(WindowShell, MalformedBridgeMessagesRejectAndTheProgramLivesOn) {
  EXPECT_EQ(settle("__bridge.invoke(42)"), "rejected: the command key must be a text");
  EXPECT_EQ(settle("__bridge.invoke('plugin:event|emit', 'not an object')"),
            "rejected: args of plugin:event|emit is not an object");
  EXPECT_EQ(settle("__bridge.invoke('plugin:event|listen', { event: 'x' })"),
            "rejected: handler: expected an unsigned integer");
  EXPECT_EQ(settle("__bridge.invoke('plugin:event|emit', { event: '' })"),
            "rejected: event: expected a non-empty text");
  // A self-referencing object cannot be turned into JSON. Only the prefix is compared, using rfind
  // from position 0, because the rest of the text comes from the engine's error.
  EXPECT_EQ(settle("(() => { const a = {}; a.self = a; return __bridge.invoke('plugin:event|emit',"
                   " a); })()")
                .rfind("rejected: the arguments of plugin:event|emit cannot be sent", 0),
            0u);
  // 16 MiB of UTF-8 at most: the page refuses more characters than that, the program more
  // bytes (two for each é), under the same text; a call just within the limit goes through.
  for (const char* payload :
       {"'y'.repeat(16 * 1024 * 1024)", "'\\u00e9'.repeat(9 * 1024 * 1024)"}) {
    // 'y' repeated 16×1024×1024 times is 16,777,216 characters, over the page's character limit.
    // 'é' repeated 9×1024×1024 times is 9,437,184 characters, within that limit, but 18,874,368
    // bytes of UTF-8, over the program's byte limit.
    EXPECT_EQ(settle(std::string("__bridge.invoke('plugin:event|emit', { event: 'x', payload: ") +
                     payload + " })"),
              "rejected: the arguments of plugin:event|emit are too large")
        << payload;
  }
  // Sixty-four characters under 16 MiB of one-byte characters is expected to leave room for the
  // rest of the arguments, so this call resolves.
  EXPECT_EQ(settle("__bridge.invoke('plugin:event|emit', { event: 'x', payload: "
                   "'y'.repeat(16 * 1024 * 1024 - 64) })"),
            "resolved: null");
  // Half of a surrogate pair, as slicing a text inside an emoji leaves it, and arguments nested
  // past what the native side reads: each call is answered at once.
  EXPECT_EQ(settle("__bridge.invoke('plugin:os|arch', { s: '\\uD800' })"),
            "rejected: the arguments of plugin:os|arch hold half of a UTF-16 surrogate pair");
  EXPECT_EQ(settle("__bridge.invoke('plugin:os|arch', { s: '\\u{1F600}'.slice(1) })"),
            "rejected: the arguments of plugin:os|arch hold half of a UTF-16 surrogate pair");
  // Two hundred nested arrays go well past the native reader's depth of 128, so the call rejects
  // at once instead of hanging.
  EXPECT_EQ(settle("__bridge.invoke('plugin:os|arch', { a: JSON.parse('['.repeat(200) + "
                   "']'.repeat(200)) })"),
            "rejected: message nests deeper than 128");
  // A whole surrogate pair passes. Only unpaired halves are refused.
  EXPECT_EQ(settle("__bridge.invoke('plugin:event|emit', { event: 'e', payload: '\\u{1F600}' })"),
            "resolved: null");
  // Raw messages that bypass the bridge object: no promise to settle, nothing may break.
  ASSERT_TRUE(program->eval(R"(
      const send = (detail) =>
          document.dispatchEvent(new CustomEvent('__bridge:call', { detail }));
      send('{"id":');
      send('['.repeat(200000));
      send(JSON.stringify({ id: -1, cmd: 'plugin:event|emit', args: {} }));
      send(JSON.stringify({ id: 7, cmd: 'plugin:event|emit', args: { event: 'a' } }).repeat(3));
      send({ id: 1 });
      send('x'.repeat(20 * 1024 * 1024));
      send('[1,"plugin:event|emit"]\n' + '['.repeat(200000));
      send('[2,"plugin:event|emit"]' + 'x'.repeat(1024 * 1024));
      return true;)"));
  // The raw sends produce no promises. A normal call that still resolves afterwards is the check
  // that the bridge kept working.
  EXPECT_EQ(settle("__bridge.invoke('plugin:event|emit', { event: 'still-alive' })"),
            "resolved: null");
  EXPECT_TRUE(program->running());
}

// HttpFixture is asked for port 3000, the development server's address. The remote page may emit
// but, like the local page, may not exit the app.
TEST_F(WindowShell, RemotePageOnTheDevelopmentServerGetsItsGrants) {
  HttpFixture app({{"/app.html", {"text/html", "<!doctype html><title>app</title>"}}}, 3000);
  // If port 3000 is already in use, the fixture ends up on another port, and the test stops here
  // with that reason.
  ASSERT_EQ(app.port(), 3000) << "port 3000 stayed taken";
  ASSERT_TRUE(
      program->probe().value({{"op", "navigate"}, {"url", "http://localhost:3000/app.html"}}));
  ASSERT_TRUE(wait_for([&] { return program->url() == "http://localhost:3000/app.html"; }));
  EXPECT_EQ(settle("__bridge.invoke('plugin:event|emit', { event: 'from-remote' })"),
            "resolved: null");
  EXPECT_EQ(settle("__bridge.invoke('plugin:app|exit', {})"),
            "rejected: Command plugin:app|exit not allowed by ACL");
}

TEST_F(WindowShell, FailedTopLevelLoadKeepsThePage) {
  ASSERT_TRUE(program->eval("window.marker = 'kept'; return true"));
  // A port nothing listens on any more: the load fails at once.
  std::string dead;
  {
    // The fixture listens only inside this block. Its origin therefore names a port that has just
    // been given up.
    HttpFixture closed({});
    dead = closed.origin();
  }
  ASSERT_TRUE(program->probe().value({{"op", "navigate"}, {"url", dead + "/gone"}}));
  // Waiting for the "failed" load event for this exact URL ensures the checks below run after the
  // navigation was decided.
  ASSERT_TRUE(wait_for([&] { return program->saw_load("failed", dead + "/gone"); }));
  EXPECT_EQ(program->url(), start_url);
  EXPECT_EQ(program->eval("return window.marker"), json("kept"));
  EXPECT_EQ(program->eval("return document.title"), json("Tolmi"));
}

TEST_F(WindowShell, NewWindowRequestOpensNoWindow) {
  // The engine lets a page open windows only from a user's click: a button over the page.
  ASSERT_TRUE(program->eval(R"(
      const b = document.createElement('button');
      b.style = 'position: fixed; inset: 0; z-index: 2147483647; opacity: 0.5';
      b.onclick = () => window.open('https://example.org/elsewhere');
      document.body.appendChild(b);
      return true;)"));
  // Coordinates 400,300 fall inside the window, so the click lands on the full-window button and
  // counts as a user's click for window.open.
  x_run({"xdotool", "mousemove", "--window", program->xid_text(), "400", "300", "click", "1"});
  ASSERT_TRUE(
      wait_for([&] { return program->saw_load("new-window", "https://example.org/elsewhere"); }));
  // With "." matching any name, every visible window is listed. The main window's id on a single
  // line means no second window appeared.
  const auto found = x_run({"xdotool", "search", "--onlyvisible", "--name", "."});
  EXPECT_EQ(found.out, program->xid_text() + "\n");
  EXPECT_EQ(program->url(), start_url);
}

TEST_F(WindowShell, ClosingTheLastWindowEndsWithStatusZeroAndDataPersists) {
  ASSERT_TRUE(program->eval("localStorage.setItem('e2e-kept', 'yes'); return true"));
  // --sync waits until the window is active, so alt+F4 goes to it and not to whatever had focus
  // before.
  x_run({"xdotool", "windowactivate", "--sync", program->xid_text()});
  x_run({"xdotool", "key", "--clearmodifiers", "alt+F4"});
  // A zero status within 15 seconds is the expected end after the last window closes. The
  // program's output is printed if not.
  EXPECT_EQ(program->wait_exit(15s), 0) << program->output();
  EXPECT_TRUE(fs::exists(home() / "data" / "app.tolmi.desktop" / "webview"));

  // The new program is given the same home(), so it opens the same web data, and the stored
  // localStorage value must be read back.
  program = std::make_unique<ShellProgram>(TOLMI_EXECUTABLE, home());
  ASSERT_TRUE(program->wait_ready()) << program->output();
  EXPECT_EQ(program->eval("return localStorage.getItem('e2e-kept')"), json("yes"));
}

TEST_F(WindowShell, TerminatedProgramEndsInOrderAndKeepsItsData) {
  ASSERT_TRUE(program->eval("localStorage.setItem('e2e-term', 'kept'); return true"));
  // stop() is expected to return status 0, and the value written just before must survive into the
  // next run.
  EXPECT_EQ(program->stop(), 0) << program->output();
  program = std::make_unique<ShellProgram>(TOLMI_EXECUTABLE, home());
  ASSERT_TRUE(program->wait_ready()) << program->output();
  EXPECT_EQ(program->eval("return localStorage.getItem('e2e-term')"), json("kept"));
}

// ---- the window operations the shell's hooks use: each answers at once and is carried out on
// the display soon after, in the order asked

class WindowOperations : public WindowShell {
 protected:
  // The request always carries "op": "window". The whole probe reply is returned, ok flag and
  // value or error, so tests compare complete replies such as done.
  json op(json request) const {
    request["op"] = "window";
    return program->probe().request(request);
  }
  // Matches the atom name anywhere in xprop's text for _NET_WM_STATE, which is the window
  // manager's view of the window.
  [[nodiscard]] bool in_state(const std::string& atom) const {
    return x_run({"xprop", "-id", program->xid_text(), "_NET_WM_STATE"}).out.find(atom) !=
           std::string::npos;
  }
  // IsViewable in xwininfo means the window is mapped and every ancestor is mapped.
  [[nodiscard]] bool viewable() const {
    return x_run({"xwininfo", "-id", program->xid_text()}).out.find("IsViewable") !=
           std::string::npos;
  }
};

// done is the reply to an operation with no result. answer wraps a boolean result in the same
// shape.
const json done = {{"ok", true}, {"value", nullptr}};
json answer(bool value) { return {{"ok", true}, {"value", value}}; }

// The operation answers before the display changes, so each visibility check waits for X first and
// only then asks is_visible.
TEST_F(WindowOperations, HideAndShow) {
  EXPECT_EQ(op({{"name", "hide"}}), done);
  EXPECT_TRUE(wait_for([&] { return !viewable(); }));
  EXPECT_EQ(op({{"name", "is_visible"}}), answer(false));
  EXPECT_EQ(op({{"name", "show"}}), done);
  EXPECT_TRUE(wait_for([&] { return viewable(); }));
  EXPECT_EQ(op({{"name", "is_visible"}}), answer(true));
}

TEST_F(WindowOperations, AlwaysOnTopOnAndOff) {
  EXPECT_EQ(op({{"name", "set_always_on_top"}, {"on", true}}), done);
  EXPECT_TRUE(wait_for([&] { return in_state("_NET_WM_STATE_ABOVE"); }));
  EXPECT_EQ(op({{"name", "set_always_on_top"}, {"on", false}}), done);
  EXPECT_TRUE(wait_for([&] { return !in_state("_NET_WM_STATE_ABOVE"); }));
}

TEST_F(WindowOperations, UnminimizeAndFocus) {
  ASSERT_EQ(op({{"name", "minimize"}}), done);
  ASSERT_TRUE(wait_for([&] { return in_state("_NET_WM_STATE_HIDDEN"); }));
  // unminimize and set_focus are sent back to back without waiting in between, relying on them
  // being carried out in the order asked.
  EXPECT_EQ(op({{"name", "unminimize"}}), done);
  EXPECT_EQ(op({{"name", "set_focus"}}), done);
  EXPECT_TRUE(wait_for([&] { return !in_state("_NET_WM_STATE_HIDDEN"); }));
  // What the window manager last said, once it has said it.
  EXPECT_TRUE(wait_for([&] { return op({{"name", "is_focused"}}) == answer(true); }));
  // Formats the id as lower-case hex with a 0x prefix, the form xprop prints in
  // _NET_ACTIVE_WINDOW.
  char id[32];
  std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(program->xid()));
  EXPECT_TRUE(wait_for([&] {
    return x_run({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).out.find(id) != std::string::npos;
  }));
}

// A 2×2 RGBA icon needs 2·2·4 = 16 bytes. 15 bytes is refused with that arithmetic in the error
// text, and 16 bytes shows up in _NET_WM_ICON.
TEST_F(WindowOperations, IconMustMatchItsSize) {
  EXPECT_EQ(op({{"name", "set_icon"}, {"width", 2}, {"height", 2}, {"bytes", 15}}),
            json({{"ok", false}, {"error", "icon data holds 15 bytes, 2x2 RGBA needs 16"}}));
  EXPECT_EQ(op({{"name", "set_icon"}, {"width", 2}, {"height", 2}, {"bytes", 16}}), done);
  const auto icon = x_run({"xprop", "-id", program->xid_text(), "_NET_WM_ICON"}).out;
  EXPECT_NE(icon.find("Icon (2 x 2)"), std::string::npos) << icon;
}

TEST_F(WindowOperations, FullscreenIsReportedWithAResize) {
  EXPECT_EQ(op({{"name", "is_fullscreen"}}), answer(false));
  ASSERT_EQ(op({{"name", "fullscreen"}, {"on", true}}), done);
  ASSERT_TRUE(wait_for([&] { return op({{"name", "is_fullscreen"}}) == answer(true); }));
  // The last resize delivered is the fullscreen size.
  EXPECT_TRUE(wait_for([&] {
    const auto events = program->probe().value({{"op", "events"}});
    if (!events) return false;
    json last;
    for (const auto& e : *events) {
      if (e["kind"] == "resized") last = e;
    }
    return !last.is_null() && last["width"] == 1920 && last["height"] == 1080;
  }));
  // The program's fullscreen listener read the state at that resize.
  EXPECT_TRUE(wait_for([&] {
    // The page marks fullscreen in a data-zirel-fullscreen attribute on the root element. The
    // attribute text "true" shows the listener saw the new state.
    return program->eval("return document.documentElement.dataset.zirelFullscreen") == json("true");
  }));
}

}  // namespace
}  // namespace tolmi::e2e
