// The embedded start page in a real WebKitGTK view on a private Xvfb display. The page is served
// from the "zirel" scheme out of the generated asset table, as the program serves it; every
// navigation it starts is recorded in decide-policy and, unless a test lets it through, dropped.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "record/generated.hpp"
#include "support/process.hpp"
#include "support/xvfb.hpp"

namespace tolmi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kStartUrl = "zirel://localhost/index.html";
constexpr const char* kBlankUrl = "zirel://localhost/blank.html";
constexpr const char* kNextUrl = "zirel://localhost/next.html";
const std::string kSignInUrl = std::string("https://") + TOLMI_PRODUCT_DOMAIN + "/login";

template <class T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

template <class Function>
void connect(gpointer instance, const char* signal, Function* handler, gpointer data) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                        GConnectFlags{});
}

// How long any awaited condition may take on a busy machine: generous, since a test that
// waits less than the condition needs only tells that the machine was busy.
constexpr auto kDeadline = 60s;

// Runs the main loop until `done` holds or the time is up; says whether it holds.
bool spin_until(const std::function<bool()>& done, Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  // Wakes the loop now and then so the deadline is seen even when nothing else happens.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// One Xvfb for the test program, started before GTK is.
class XvfbDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() / ("tolmi-start-page-" + std::to_string(getpid()));
    fs::create_directories(scratch_ / "runtime");
    fs::permissions(scratch_ / "runtime", fs::perms::owner_all);
    // Keep the engine's caches and the toolkit's settings out of the user's home.
    setenv("XDG_RUNTIME_DIR", (scratch_ / "runtime").c_str(), 1);
    setenv("XDG_CACHE_HOME", (scratch_ / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch_ / "config").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    unsetenv("GTK_THEME");

    display_ = xvfb_.start("1280x800x24");
    ASSERT_FALSE(display_.empty()) << "Xvfb (Debian package xvfb) did not start";
    setenv("DISPLAY", display_.c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display at " << display_;
  }

  void TearDown() override {
    xvfb_.stop();
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }

 private:
  testing::Xvfb xvfb_;
  std::string display_;
  fs::path scratch_;
};

[[maybe_unused]] ::testing::Environment* const kDisplay =
    ::testing::AddGlobalTestEnvironment(new XvfbDisplay);

// A TCP port on the loopback interface where nothing listens.
int closed_port() {
  const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(socket_fd);
  return port;
}

struct ViewState {
  std::string loading;  // computed display of the loading view
  std::string offline;  // computed display of the offline view
  double page_time;     // milliseconds since the start page's navigation began
};

class StartPage : public ::testing::Test {
 protected:
  void SetUp() override {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    context_.reset(webkit_web_context_new_ephemeral());
    webkit_web_context_register_uri_scheme(context_.get(), "zirel", &StartPage::serve, this,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context_.get()), "zirel");

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(reinterpret_cast<GtkWindow*>(window_), 1280, 800);
    gtk_window_move(reinterpret_cast<GtkWindow*>(window_), 0, 0);
    GtkWidget* view = webkit_web_view_new_with_context(context_.get());
    view_ = reinterpret_cast<WebKitWebView*>(view);
    gtk_container_add(reinterpret_cast<GtkContainer*>(window_), view);
    connect(view_, "decide-policy", &StartPage::decide_policy, this);
    connect(view_, "load-changed", &StartPage::load_changed, this);
    connect(view_, "load-failed", &StartPage::load_failed, this);
    connect(view_, "resource-load-started", &StartPage::resource_load_started, this);
    connect(view_, "web-process-terminated", &StartPage::web_process_terminated, this);
    // A shown window, so the engine neither throttles the page's timer nor skips layout.
    gtk_widget_show_all(window_);
    ASSERT_TRUE(spin_until([this] { return gtk_widget_get_mapped(window_) != FALSE; }, kDeadline));
  }

  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    spin_until([] { return false; }, 50ms);
  }

  // Opens the start page with `stored` (or nothing) under "tolmi_server_url" in the storage
  // of the page's origin, and waits until the page has loaded. The page that seeds the storage
  // is replaced, so the start page is the only entry of the history.
  void open_start_page(const std::optional<std::string>& stored) {
    load_own(kBlankUrl);
    evaluate(stored ? "localStorage.setItem('tolmi_server_url', " + json(*stored).dump() + ")"
                    : std::string("localStorage.clear()"));
    navigations_.clear();
    resources_.clear();
    load_own(kStartUrl, [this] { evaluate(std::string("location.replace('") + kStartUrl + "')"); });
  }

  void load_own(const std::string& url, const std::function<void()>& start = {}) {
    own_load_ = url;
    finished_uri_.clear();
    if (start) {
      start();
    } else {
      webkit_web_view_load_uri(view_, url.c_str());
    }
    ASSERT_TRUE(spin_until([&] { return finished_uri_ == url; }, kDeadline)) << url << " did not load";
  }

  // The page's navigations once `count` of them have arrived (or the time is up).
  std::vector<std::string> navigations(std::size_t count) {
    spin_until([&] { return navigations_.size() >= count; }, count == 0 ? 300ms : kDeadline);
    return navigations_;
  }

  // The script's result as JSON; a script that throws or a view that fails is a test failure.
  json evaluate(const std::string& script) {
    struct Call {
      bool done = false;
      std::optional<std::string> result;
      std::string error;
    } call;
    const std::string wrapped = "JSON.stringify((() => " + script + ")() ?? null)";
    webkit_web_view_evaluate_javascript(
        view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto& out = *static_cast<Call*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(
              reinterpret_cast<WebKitWebView*>(source), result, &error);
          if (value != nullptr) {
            char* text = jsc_value_to_string(value);
            out.result = text;
            g_free(text);
            g_object_unref(value);
          } else {
            out.error = error != nullptr ? error->message : "no result";
            g_clear_error(&error);
          }
          out.done = true;
        },
        &call);
    const bool done = spin_until([&] { return call.done; }, kDeadline);
    EXPECT_TRUE(done) << "no answer to " << script;
    EXPECT_TRUE(call.result.has_value()) << script << ": " << call.error;
    if (!call.result) return nullptr;
    return json::parse(*call.result, nullptr, false);
  }

  ViewState state() {
    const json s = evaluate(
        "({loading: getComputedStyle(document.getElementById('loading-view')).display,"
        "  offline: getComputedStyle(document.getElementById('offline-view')).display,"
        "  now: performance.now()})");
    if (!s.is_object()) return {"?", "?", -1};
    return {s.value("loading", "?"), s.value("offline", "?"), s.value("now", -1.0)};
  }

  // Samples the view state until `until` holds for a sample or the deadline passes.
  std::vector<ViewState> watch(const std::function<bool(const ViewState&)>& until,
                               Clock::duration limit) {
    std::vector<ViewState> samples;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      samples.push_back(state());
      if (until(samples.back())) break;
      spin_until([] { return false; }, 100ms);
    }
    return samples;
  }

  // A real click (or `times` clicks) of the X pointer at the centre of the element with `id`.
  void click(const std::string& id, int times = 1) {
    const json box = evaluate("(() => { const r = document.getElementById('" + id +
                              "').getBoundingClientRect();"
                              " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()");
    ASSERT_TRUE(box.is_object());
    gint left = 0;
    gint top = 0;
    gdk_window_get_origin(gtk_widget_get_window(window_), &left, &top);
    pointer({"mousemove", std::to_string(left + box["x"].get<int>()),
             std::to_string(top + box["y"].get<int>()), "click", "--repeat", std::to_string(times),
             "1"});
  }

  // Runs xdotool with `args` on the test display.
  void pointer(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const auto result = testing::run_process("/usr/bin/xdotool", args, {}, 10);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    spin_until([] { return false; }, 200ms);
  }

  std::vector<std::string> navigations_;  // every navigation the page started, in order
  std::vector<std::string> resources_;    // every resource the view requested
  std::vector<std::string> failed_;       // navigations that failed
  std::function<bool(const std::string&)> allow_ = [](const std::string&) { return false; };
  WebKitWebView* view_ = nullptr;

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    std::string body;
    if (path == "/index.html") {
      const auto page = record::generated::asset_table().lookup_asset("/index.html");
      if (page) body.assign(page->begin(), page->end());
    } else if (path == "/blank.html" || path == "/next.html") {
      body = "<!DOCTYPE html><title>" + path + "</title>";
    }
    if (body.empty()) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        g_memdup2(body.data(), body.size()), static_cast<gssize>(body.size()), g_free));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(body.size()),
                                     "text/html");
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto& self = *static_cast<StartPage*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
    const std::string uri =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == self.own_load_) {
      self.own_load_.clear();
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    self.navigations_.push_back(uri);
    if (self.allow_(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& self = *static_cast<StartPage*>(data);
    if (event == WEBKIT_LOAD_FINISHED) self.finished_uri_ = webkit_web_view_get_uri(view);
  }

  // Keeps the current page instead of the engine's error page, as the shell does.
  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer data) {
    static_cast<StartPage*>(data)->failed_.push_back(uri);
    return TRUE;
  }

  static void resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                                    gpointer data) {
    static_cast<StartPage*>(data)->resources_.push_back(webkit_web_resource_get_uri(resource));
  }

  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
    ADD_FAILURE() << "the web process ended";
  }

  GObjectPtr<WebKitWebContext> context_;
  GtkWidget* window_ = nullptr;
  std::string own_load_;
  std::string finished_uri_;
};

TEST_F(StartPage, PicksItsTargetFromLocalStorageAndGoesThereAtOnce) {
  const struct {
    const char* name;
    std::optional<std::string> stored;
    std::string target;      // the page's targetUrl
    std::string navigation;  // the address the engine was asked to load
  } cases[] = {
      {"nothing stored", std::nullopt, kSignInUrl, kSignInUrl},
      {"empty text stored", "", kSignInUrl, kSignInUrl},
      {"server address stored", "http://localhost:3000/workspace?team=7#top",
       "http://localhost:3000/workspace?team=7#top", "http://localhost:3000/workspace?team=7#top"},
      // Taken as it stands: the engine's URL parser, not the page, drops the spaces.
      {"untrimmed text stored", "  https://other.example/a  ", "  https://other.example/a  ",
       "https://other.example/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open_start_page(c.stored);
    EXPECT_EQ(evaluate("targetUrl"), c.target);
    EXPECT_EQ(navigations(1), std::vector<std::string>{c.navigation});
  }
}

TEST_F(StartPage, WithoutLocalStorageGoesToTheSignInAddress) {
  webkit_settings_set_enable_html5_local_storage(webkit_web_view_get_settings(view_), FALSE);
  load_own(kStartUrl);
  EXPECT_EQ(evaluate("targetUrl"), kSignInUrl);
  EXPECT_EQ(navigations(1), std::vector<std::string>{kSignInUrl});
}

// location.replace() throws on such a text; the page must still wire up its retry and timer.
TEST_F(StartPage, StoredTextThatIsNoUrlStillLeavesAWorkingPage) {
  open_start_page("http://[");
  EXPECT_EQ(evaluate("targetUrl"), "http://[");
  EXPECT_TRUE(navigations(0).empty());
  evaluate("document.getElementById('retry-btn').click()");
  EXPECT_EQ(evaluate("document.getElementById('loading-view').style.display"), "block");
}

TEST_F(StartPage, RequestsNothingButItself) {
  open_start_page(std::nullopt);
  spin_until([] { return false; }, 500ms);
  EXPECT_EQ(resources_, std::vector<std::string>{kStartUrl});
}

TEST_F(StartPage, GoingBackNeverReturnsToTheStartPage) {
  allow_ = [](const std::string& uri) { return uri == kNextUrl; };
  open_start_page(kNextUrl);
  ASSERT_TRUE(
      spin_until([this] { return webkit_web_view_get_uri(view_) == std::string(kNextUrl); }, kDeadline));
  EXPECT_FALSE(webkit_web_view_can_go_back(view_));
}

TEST_F(StartPage, ShowsTheOfflineViewAtEightSecondsWhenTheServerIsUnreachable) {
  const int port = closed_port();
  ASSERT_GT(port, 0);
  const std::string server = "http://127.0.0.1:" + std::to_string(port) + "/";
  allow_ = [&](const std::string& uri) { return uri == server; };
  open_start_page(server);

  const auto samples = watch([](const ViewState& s) { return s.offline != "none"; }, kDeadline);
  ASSERT_FALSE(samples.empty());
  EXPECT_EQ(navigations(1), std::vector<std::string>{server});
  EXPECT_EQ(failed_, std::vector<std::string>{server}) << "the navigation was not tried";
  EXPECT_EQ(webkit_web_view_get_uri(view_), std::string(kStartUrl));

  const ViewState& last = samples.back();
  ASSERT_EQ(last.offline, "block") << "no offline view by " << last.page_time << " ms";
  EXPECT_EQ(last.loading, "none");
  EXPECT_GE(last.page_time, 8000);
  // A sample can come late on a busy machine; the loading view seen late cannot.
  double latest_loading = 0;
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    EXPECT_EQ(samples[i].loading, "block") << samples[i].page_time;
    EXPECT_EQ(samples[i].offline, "none") << samples[i].page_time;
    EXPECT_LT(samples[i].page_time, 9500) << "the offline view came late";
    latest_loading = samples[i].page_time;
  }
  EXPECT_GE(latest_loading, 7500) << "the loading view was not watched up to the timer";
}

TEST_F(StartPage, RetryShowsTheLoadingViewAgainAndTheOfflineViewNeverReturns) {
  open_start_page(std::nullopt);
  const auto until_offline =
      watch([](const ViewState& s) { return s.offline == "block"; }, kDeadline).back();
  ASSERT_EQ(until_offline.offline, "block");

  click("retry-btn");
  // The click is an X event, so the page sees it some time after xdotool has sent it.
  const ViewState after_click =
      watch([](const ViewState& s) { return s.offline == "none"; }, kDeadline).back();
  EXPECT_EQ(after_click.loading, "block");
  EXPECT_EQ(after_click.offline, "none");
  EXPECT_EQ(navigations(2), (std::vector<std::string>{kSignInUrl, kSignInUrl}));

  const double horizon = after_click.page_time + 8000 + 1500;
  const auto samples =
      watch([&](const ViewState& s) { return s.offline != "none" || s.page_time > horizon; }, kDeadline);
  ASSERT_GT(samples.back().page_time, horizon) << "the page was not watched long enough";
  for (const auto& s : samples) {
    EXPECT_EQ(s.offline, "none") << s.page_time;
    EXPECT_EQ(s.loading, "block") << s.page_time;
  }
}

TEST_F(StartPage, RetryAlsoReplacesTheStartPageInHistory) {
  // The first navigation goes nowhere, so the page offers its retry.
  allow_ = [this](const std::string&) { return navigations_.size() > 1; };
  open_start_page(kNextUrl);
  ASSERT_EQ(watch([](const ViewState& s) { return s.offline == "block"; }, kDeadline).back().offline,
            "block");
  click("retry-btn");
  ASSERT_TRUE(
      spin_until([this] { return webkit_web_view_get_uri(view_) == std::string(kNextUrl); }, kDeadline));
  EXPECT_FALSE(webkit_web_view_can_go_back(view_));
}

TEST_F(StartPage, FollowsTheSystemColourScheme) {
  const struct {
    const char* name;
    gboolean prefer_dark;
    const char* background;
    const char* text;
  } cases[] = {
      {"dark", TRUE, "rgb(9, 9, 11)", "rgb(250, 250, 250)"},
      {"light", FALSE, "rgb(255, 255, 255)", "rgb(9, 9, 11)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", c.prefer_dark,
                 nullptr);
    open_start_page(std::nullopt);
    EXPECT_EQ(evaluate("getComputedStyle(document.body).backgroundColor"), c.background);
    EXPECT_EQ(evaluate("getComputedStyle(document.body).color"), c.text);
  }
}

TEST_F(StartPage, TextCannotBeSelected) {
  open_start_page(std::nullopt);
  for (const char* selector : {"body", "h1", "#status-text", "#offline-view p", ".btn"}) {
    EXPECT_EQ(evaluate(std::string("(s => s.userSelect || s.webkitUserSelect)(getComputedStyle("
                                   "document.querySelector('") +
                       selector + "')))"),
              "none")
        << selector;
  }

  // A double click on the status line, which selects a word on an ordinary page.
  click("status-text", 2);
  EXPECT_EQ(evaluate("getSelection().toString()"), "");

  evaluate(
      "document.head.insertAdjacentHTML('beforeend',"
      " '<style>* { -webkit-user-select: text !important; user-select: text !important; }"
      "</style>')");
  click("status-text", 2);
  EXPECT_NE(evaluate("getSelection().toString()"), "") << "the gesture selects nothing anyway";
}

}  // namespace
}  // namespace tolmi
