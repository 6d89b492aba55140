// A bridge round trip with a payload, in the real program under Xvfb, beside the engine's bare
// script message in a minimal GTK + WebKitGTK program (minimal_webview.cpp), at 16 B, 1 MB,
// 4 MB and 16 MB of text. Each figure is the time per call, from the page's own clock:
// - "bridge emit": plugin:event|emit with the text as payload, no listener; the reply is null.
//   Beside it "bare sink": the text as a script message, the reply null.
// - "bridge emit heard": the same call with a listener of the page that hears the payload back;
//   beside it "bare echo": the reply is the text itself.
// Both programs run through all of it; the runs are interleaved and repeated, and the median
// is the figure. Usage: bridge_payload_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.hpp"
#include "e2e/desktop_session.hpp"
#include "e2e/shell_fixture.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolmi::bench::file_text;
using tolmi::bench::fresh_home;
using tolmi::e2e::ChildProcess;
using tolmi::e2e::DesktopSession;
using tolmi::e2e::ShellProgram;

namespace {

constexpr auto run_limit = 600s;

// The same text in both programs' pages: made and flattened before the clock starts.
std::string make_text(std::size_t bytes) {
  return "const text = 'abcdefghijklmnopqrstuvwxyz0123456789'.repeat(Math.ceil(" +
         std::to_string(bytes) + " / 36)).slice(0, " + std::to_string(bytes) +
         "); text.charCodeAt(text.length - 1);";
}

class Program {
 public:
  Program() : home_(fresh_home("program-")), program_(TOLMI_EXECUTABLE, home_) {
    const auto listening = !program_.wait_ready() ? std::nullopt : program_.eval(R"(
      document.body.replaceChildren();
      window.benchHeard = null;
      const handler = __bridge.transformCallback((message) => {
        const wake = window.benchHeard;
        window.benchHeard = null;
        if (wake) wake(message.payload);
      });
      await __bridge.invoke('plugin:event|listen',
                            { event: 'bench-heard', target: { kind: 'Any' }, handler });
      return true;)");
    ready_ = listening == nlohmann::json(true);
    if (!ready_) {
      std::fprintf(stderr, "the program did not start: %s\n%s\n",
                   listening ? listening->dump().c_str() : "no answer", program_.output().c_str());
    }
  }
  ~Program() {
    (void)program_.stop();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // ns for all calls, or the page's error.
  nlohmann::json run(std::size_t bytes, long calls, bool heard) const {
    if (!ready_) return "the program did not start";
    const std::string event = heard ? "bench-heard" : "bench";
    const std::string call =
        std::string(heard ? "const back = new Promise((wake) => { window.benchHeard = wake; });"
                          : "") +
        "await __bridge.invoke('plugin:event|emit', { event: '" + event + "', payload: text });" +
        (heard ? "if ((await back).length !== text.length) throw 'cut';" : "");
    const auto answer = program_.probe().request(
        {{"op", "eval"},
         {"script", make_text(bytes) + "const t0 = performance.now(); try { for (let i = 0; i < " +
                        std::to_string(calls) + "; i++) { " + call +
                        " } } catch (e) { return 'rejected: ' + e; }"
                        "return Math.round((performance.now() - t0) * 1e6);"}},
        run_limit);
    if (!answer.value("ok", false)) return answer.value("error", std::string("no answer"));
    return answer["value"];
  }

 private:
  fs::path home_;
  ShellProgram program_;
  bool ready_ = false;
};

class Floor {
 public:
  Floor() : home_(fresh_home("floor-")) {
    int ends[2];
    if (pipe(ends) != 0) return;
    jobs_ = ends[1];
    ChildProcess::Options options;
    options.env = DesktopSession::get()->environment();
    options.env["HOME"] = home_.string();
    options.env["XDG_CACHE_HOME"] = (home_ / "cache").string();
    options.env["XDG_DATA_HOME"] = (home_ / "data").string();
    options.output_path = (home_ / "out.log").string();
    options.pass_fd = ends[0];
    child_ = ChildProcess(FLOOR_EXECUTABLE, {FLOOR_EXECUTABLE, "--jobs", std::to_string(ends[0])},
                          options);
    close(ends[0]);
  }
  ~Floor() {
    if (jobs_ >= 0) close(jobs_);
    (void)child_.stop();
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  // ns for all calls, or why there is no figure.
  nlohmann::json run(std::size_t bytes, long calls, bool echo) {
    const std::string job = std::string(echo ? "echo " : "sink ") + std::to_string(bytes) + " " +
                            std::to_string(calls) + "\n";
    if (write(jobs_, job.data(), job.size()) != static_cast<ssize_t>(job.size())) {
      return "the floor program takes no jobs";
    }
    ++done_;
    const auto deadline = std::chrono::steady_clock::now() + run_limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto text = file_text(home_ / "out.log");
      std::size_t at = 0;
      std::size_t seen = 0;
      std::size_t last = std::string::npos;
      while ((at = text.find("job ", at)) != std::string::npos) {
        if (text.find('\n', at) == std::string::npos) break;
        ++seen;
        last = at;
        at += 4;
      }
      if (seen == done_) return std::stod(text.substr(last + 4));
      std::this_thread::sleep_for(5ms);
    }
    return "the floor program gave no figure";
  }

 private:
  fs::path home_;
  ChildProcess child_;
  int jobs_ = -1;
  std::size_t done_ = 0;
};

Program& program() {
  static Program instance;
  return instance;
}

Floor& floor_program() {
  static Floor instance;
  return instance;
}

long calls_for(std::size_t bytes) {
  return std::clamp(static_cast<long>(32'000'000 / bytes), 3L, 2000L);
}

void measure(benchmark::State& state, const std::function<nlohmann::json(long)>& run) {
  const long calls = state.max_iterations;
  while (state.KeepRunningBatch(calls)) {
    const auto ns = run(calls);
    if (!ns.is_number()) {
      state.SkipWithError(ns.is_string() ? ns.get<std::string>().c_str() : "no figure");
      break;
    }
    state.SetIterationTime(ns.get<double>() * 1e-9);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!DesktopSession::get(&why)) {
    std::fprintf(stderr, "no virtual desktop: %s\n", why.c_str());
    return 1;
  }
  // Interleaved by default, so both programs meet the same machine load; flags given win.
  std::vector<char*> args{argv[0]};
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  for (const std::size_t bytes : {16UL, 1'000'000UL, 4'000'000UL, 16'000'000UL}) {
    const auto add = [&](const std::string& name, std::function<nlohmann::json(long)> run) {
      benchmark::RegisterBenchmark((name + "/" + std::to_string(bytes)).c_str(),
                                   [run](benchmark::State& state) { measure(state, run); })
          ->Iterations(calls_for(bytes))
          ->Repetitions(6)
          ->ReportAggregatesOnly(true)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    };
    add("bridge_emit", [bytes](long calls) { return program().run(bytes, calls, false); });
    add("bare_sink", [bytes](long calls) { return floor_program().run(bytes, calls, false); });
    add("bridge_emit_heard", [bytes](long calls) { return program().run(bytes, calls, true); });
    add("bare_echo", [bytes](long calls) { return floor_program().run(bytes, calls, true); });
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
