#pragma once

// Test builds only (TOLMI_TEST_PROBE): a Unix socket, named by $TOLMI_PROBE_SOCKET, through
// which end-to-end tests and benchmarks look into the running program. One JSON request a
// line, one JSON answer a line, served from the main loop. Requests ("window" defaults to
// "main"):
//   {"op":"eval","script":body[,"world":name]}  runs body as an async function in the page
//   {"op":"url"} {"op":"loaded"} {"op":"xid"}   the committed address, first load done, X id
//   {"op":"idle"}                               no main-frame load under way
//   {"op":"navigate","url":u}                   ShellWindow::navigate
//   {"op":"load_uri","uri":text}                the engine's load of text as it stands
//   {"op":"window","name":op[,"on":b][,"width":w,"height":h,"bytes":n][,"script":s]}
//   {"op":"emit","event":e,"payload":json[,"target":label]}  App::emit_page_event[_to]
//   {"op":"listen","event":e} {"op":"heard"}    a native listener and what it heard
//   {"op":"events"}                             the window events delivered so far
//   {"op":"loads"}                              main-frame loads: [{"what","uri"}...]
// Answers: {"ok":true,"value":...} or {"ok":false,"error":text}.

#include <memory>

namespace tolmi::shell {
class App;
}

namespace tolmi::shell::gtk {

class GtkBackend;

class TestProbe {
 public:
  // Nothing when $TOLMI_PROBE_SOCKET is unset or the socket cannot be made.
  static std::unique_ptr<TestProbe> start(GtkBackend& backend, App& app);
  ~TestProbe();
  TestProbe(const TestProbe&) = delete;
  TestProbe& operator=(const TestProbe&) = delete;

  struct State;

 private:
  explicit TestProbe(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tolmi::shell::gtk
