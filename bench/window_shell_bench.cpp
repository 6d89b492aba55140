// Start-up and bridge figures of the real program under Xvfb, beside a minimal GTK +
// WebKitGTK program (minimal_webview.cpp) as the floor, in the same run on the same display:
// - start-up: from starting the process to the start page's load-finished, median of N runs;
//   the floor also shows the program's own start page, which tells the page's share of the
//   difference from the program's;
// - peak resident memory of the UI process at that moment (VmHWM), median;
// - round trip page -> native -> page of two granted commands (plugin:event|unlisten and
//   plugin:window|is_visible) through the command bridge, ns per call over 10,000 calls,
//   beside the engine's bare script-message round trip.
// Usage: window_shell_bench TOLMI MINIMAL_WEBVIEW [RUNS]
// The program's moment of load-finished comes from one probe request answered then, so nothing
// polls its main loop while it starts.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
using Clock = std::chrono::steady_clock;
using tolmi::e2e::ChildProcess;
using tolmi::e2e::DesktopSession;
using tolmi::e2e::ShellProgram;
using tolmi::bench::file_text;
using tolmi::bench::fresh_home;

namespace {

constexpr int round_trip_calls = 10000;
constexpr auto start_deadline = 60s;

long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct Run {
  double start_ms = -1;
  long peak_kib = -1;
};

Run run_program(const std::string& tolmi) {
  const auto home = fresh_home("");
  Run run;
  {
    const auto t0 = Clock::now();
    ShellProgram program(tolmi, home);
    bool loaded = false;
    const auto deadline = t0 + start_deadline;
    while (!loaded && Clock::now() < deadline && program.running()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      const auto answer = program.probe().request({{"op", "when_loaded"}}, left);
      loaded = answer.value("ok", false) && answer.value("value", false);
      // Not listening yet, or no window yet: ask again.
      if (!loaded) std::this_thread::sleep_for(1ms);
    }
    if (loaded) {
      run.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      run.peak_kib = peak_rss_kib(program.pid());
    }
  }
  fs::remove_all(home);
  return run;
}

Run run_floor(const std::string& floor, const std::string& page = {}) {
  const auto home = fresh_home("");
  Run run;
  {
    ChildProcess::Options options;
    options.env = DesktopSession::get()->environment();
    options.env["HOME"] = home.string();
    options.env["XDG_CACHE_HOME"] = (home / "cache").string();
    options.env["XDG_DATA_HOME"] = (home / "data").string();
    options.output_path = (home / "out.log").string();
    std::vector<std::string> args{floor};
    if (!page.empty()) args.insert(args.end(), {"--page", page});
    const auto t0 = Clock::now();
    ChildProcess child(floor, args, options);
    const auto deadline = t0 + start_deadline;
    while (Clock::now() < deadline &&
           file_text(home / "out.log").find("loaded") == std::string::npos) {
      std::this_thread::sleep_for(1ms);
    }
    if (file_text(home / "out.log").find("loaded") != std::string::npos) {
      run.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      run.peak_kib = peak_rss_kib(child.pid());
    }
  }
  fs::remove_all(home);
  return run;
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? T{} : values[values.size() / 2];
}

// ns per call of `call`, a page expression awaited round_trip_calls times in a row.
double program_round_trip(const std::string& tolmi, const std::string& call) {
  const auto home = fresh_home("");
  double ns = -1;
  {
    ShellProgram program(tolmi, home);
    if (program.wait_ready()) {
      const auto result = program.probe().request(
          {{"op", "eval"},
           // A still page, as the floor's is: the start page's spinner would keep the engine
           // painting through the measurement.
           {"script",
            "document.body.replaceChildren(); const t0 = performance.now();"
            "for (let i = 0; i < " +
                std::to_string(round_trip_calls) +
                "; i++)"
                "  await " + call + ";"
                "return (performance.now() - t0) * 1e6 / " +
                std::to_string(round_trip_calls)}},
          120s);
      if (result.value("ok", false)) ns = result["value"].get<double>();
    }
  }
  fs::remove_all(home);
  return ns;
}

double floor_round_trip(const std::string& floor) {
  const auto home = fresh_home("");
  double ns = -1;
  {
    ChildProcess::Options options;
    options.env = DesktopSession::get()->environment();
    options.env["HOME"] = home.string();
    options.env["XDG_CACHE_HOME"] = (home / "cache").string();
    options.output_path = (home / "out.log").string();
    ChildProcess child(floor, {floor, "--round-trip", std::to_string(round_trip_calls)}, options);
    const auto deadline = Clock::now() + 120s;
    while (Clock::now() < deadline) {
      const auto text = file_text(home / "out.log");
      const auto at = text.find("round-trip ");
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        ns = std::stod(text.substr(at + 11));
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  fs::remove_all(home);
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TOLMI MINIMAL_WEBVIEW [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string tolmi = argv[1];
  const std::string floor = argv[2];
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  std::string why;
  if (!DesktopSession::get(&why)) {
    std::fprintf(stderr, "no virtual desktop: %s\n", why.c_str());
    return 1;
  }
  std::vector<double> program_ms, floor_ms, floor_page_ms;
  std::vector<long> program_kib, floor_kib;
  // Alternate, so all meet the same machine load.
  for (int i = 0; i < runs; ++i) {
    const auto p = run_program(tolmi);
    const auto f = run_floor(floor);
    const auto fp = run_floor(floor, TOLMI_BENCH_START_PAGE);
    program_ms.push_back(p.start_ms);
    program_kib.push_back(p.peak_kib);
    floor_ms.push_back(f.start_ms);
    floor_kib.push_back(f.peak_kib);
    floor_page_ms.push_back(fp.start_ms);
  }
  const double program_rt = program_round_trip(
      tolmi, "__bridge.invoke('plugin:event|unlisten', { event: 'b', eventId: 0 })");
  const double visible_rt =
      program_round_trip(tolmi, "__bridge.invoke('plugin:window|is_visible', {})");
  const double floor_rt = floor_round_trip(floor);
  std::printf("%-44s %12s %12s\n", "figure (median of runs)", "tolmi", "floor");
  std::printf("%-44s %12.1f %12.1f\n", "start-up to load-finished, ms", median(program_ms),
              median(floor_ms));
  std::printf("%-44s %12.2f\n", "start-up / floor's", median(program_ms) / median(floor_ms));
  std::printf("%-44s %12s %12.1f\n", "floor showing the start page, ms", "", median(floor_page_ms));
  std::printf("%-44s %12.2f\n", "start-up / floor's with the start page",
              median(program_ms) / median(floor_page_ms));
  std::printf("%-44s %12.1f %12.1f\n", "peak resident memory of UI process, MiB",
              static_cast<double>(median(program_kib)) / 1024.0,
              static_cast<double>(median(floor_kib)) / 1024.0);
  std::printf("%-44s %12.0f %12.0f\n", "page-native-page round trip, ns per call", program_rt,
              floor_rt);
  std::printf("%-44s %12.0f %12.0f\n", "window|is_visible round trip, ns per call", visible_rt,
              floor_rt);
  std::printf("%-44s %12.2f\n", "window|is_visible / bare message", visible_rt / floor_rt);
  std::printf("(%d start-up runs each; %d calls per round-trip figure)\n", runs, round_trip_calls);
  return 0;
}
