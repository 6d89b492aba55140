// The page's menus in the real program: the window's menu bar, its items clicked and reached by
// accelerator, and context menus, seen the way the desktop sees them (xwininfo, xdotool).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "e2e/desktop_session.hpp"
#include "e2e/desktop_tools.hpp"
#include "e2e/http_fixture.hpp"
#include "e2e/probe_client.hpp"
#include "e2e/shell_fixture.hpp"

namespace tolmi::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The address the program is started with; open_page serves it from a fixture on port 3000, so
// only that exact port makes this address reach the page.
const std::string granted_page = "http://localhost:3000/app.html";

// A window's absolute position and size in screen pixels, as xwininfo gives them.
struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// xwininfo's labels have fixed widths: "  Absolute upper-left X:" is 24 characters, so substr(24)
// leaves the number with a leading space, which stoi skips. A failed run gives nullopt, and a
// label that never appears leaves its field at 0.
std::optional<Box> window_box(std::uint64_t xid) {
  const auto ran = x_run({"xwininfo", "-id", std::to_string(xid)});
  if (ran.status != 0) return std::nullopt;
  Box box;
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("  Absolute upper-left X:") == 0) box.x = std::stoi(line.substr(24));
    if (line.find("  Absolute upper-left Y:") == 0) box.y = std::stoi(line.substr(24));
    if (line.find("  Width:") == 0) box.width = std::stoi(line.substr(8));
    if (line.find("  Height:") == 0) box.height = std::stoi(line.substr(9));
  }
  return box;
}

// The program's open menus as the desktop sees them: its shown windows of the popup-menu kind,
// context menus and the bar's submenus alike. GTK keeps other windows of its own shown too
// (10x10 pixels, off the screen), so "a window other than the main one" is not a menu.
std::vector<Box> shown_menus(pid_t pid) {
  // --onlyvisible keeps mapped windows only; the output is one decimal window id per line.
  const auto ran = x_run({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  std::vector<Box> found;
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const auto xid = std::stoull(line);
    const auto kinds = net_wm_window_type(xid);
    if (std::find(kinds.begin(), kinds.end(), "_NET_WM_WINDOW_TYPE_POPUP_MENU") == kinds.end()) {
      continue;
    }
    if (auto box = window_box(xid)) found.push_back(*box);
  }
  return found;
}

// Each test calls open_page, which serves the page, starts the program on it and has the page
// record its menu and tray events.
class Menus : public DesktopTest {
 protected:
  void TearDown() override {
    // The program goes before the server it loads from, then the base class takes down the
    // desktop.
    program.reset();
    app.reset();
    DesktopTest::TearDown();
  }

  void open_page() {
    app = std::make_unique<HttpFixture>(
        std::map<std::string, HttpFixture::Page>{
            {"/app.html", {"text/html", "<!doctype html><title>app</title><body style='margin:0'>"}}},
        3000);
    // The fixture retries the fixed port for up to 60 s and reports 0 if it stays taken. An ASSERT
    // here returns from open_page only, which is why each test checks HasFatalFailure after
    // calling it.
    ASSERT_EQ(app->port(), 3000) << "port 3000 stayed taken";
    program = std::make_unique<ShellProgram>(TOLMI_EXECUTABLE, home(),
                                             std::vector<std::string>{"--url", granted_page});
    ASSERT_TRUE(program->wait_ready()) << start_report(*program);
    // The page keeps what it hears of its menus.
    const auto listening = program->eval(
        "window.heard = []; const h = window.__bridge.transformCallback((e) => window.heard.push("
        "e.event === 'tray-event' ? 'tray:' + e.payload.button : e.payload.id));"
        "for (const event of ['menu-event', 'tray-event']) await window.__bridge.invoke("
        "'plugin:event|listen', {event, target: {kind: 'Any'}, handler: h}); "
        "return 'ok';");
    ASSERT_EQ(listening, json("ok"));
  }

  json value(const std::string& key, const json& args = json::object()) const {
    // The call runs inside try, so a rejection comes back as {error} and fails the check
    // non-fatally while the test gets a null json and goes on. json(key).dump() turns the key into
    // a quoted JavaScript string.
    const auto result = program->eval("try { return {ok: await window.__bridge.invoke(" +
                                      json(key).dump() + ", " + args.dump() +
                                      ")}; } catch (e) { return {error: String(e)}; }");
    EXPECT_TRUE(result && result->contains("ok")) << key << ": " << (result ? result->dump() : "");
    return result && result->contains("ok") ? (*result)["ok"] : json();
  }
  [[nodiscard]] json heard() const {
    const auto got = program->eval("return window.heard;");
    return got ? *got : json();
  }
  bool wait_heard(std::size_t count) const {
    // At least count entries; the tests then compare the whole list, so an extra event still shows
    // as a failure.
    return wait_for([&] { return heard().size() >= count; });
  }
  [[nodiscard]] int inner_height() const {
    const auto got = program->eval("return window.innerHeight;");
    return got && got->is_number() ? got->get<int>() : -1;
  }
  void click(int x, int y) const {
    x_run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    x_run({"xdotool", "click", "1"});
  }
  // The one menu the program shows, once it shows it.
  [[nodiscard]] std::optional<Box> wait_menu() const {
    std::vector<Box> menus;
    // The predicate keeps the last list it saw, so the box returned is the one that made it true;
    // zero or two menus keep it waiting until wait_for gives up.
    if (!wait_for([&] { return (menus = shown_menus(program->pid())).size() == 1; })) {
      return std::nullopt;
    }
    return menus.front();
  }
  [[nodiscard]] bool wait_no_menu() const {
    return wait_for([&] { return shown_menus(program->pid()).empty(); });
  }
  // Clicks the middle of item `index` of a menu of `count` items of one height.
  void click_item(const Box& menu, int index, int count) const {
    // Item index spans height*index/count to the next boundary, and its middle is
    // (2*index+1)/(2*count) of the height. For a menu at y 100 that is 60 high with 2 items, item
    // 0 is clicked at y 115 and item 1 at y 145.
    click(menu.x + menu.width / 2, menu.y + menu.height * (2 * index + 1) / (2 * count));
  }

  std::unique_ptr<HttpFixture> app;
  std::unique_ptr<ShellProgram> program;
};

json item(const char* kind, const char* id, const char* text, const json& more = json::object()) {
  // id and text are set after more is copied, so they win over the same keys in it.
  json options = more;
  options["id"] = id;
  options["text"] = text;
  return {{"kind", kind}, {"options", options}};
}

TEST_F(Menus, MenuBarClicksAndAcceleratorsReachThePage) {
  open_page();
  if (HasFatalFailure()) return;
  const auto before = inner_height();
  const json more_items = json::array(
      {item("item", "accel", "Accelerated", {{"accelerator", "Ctrl+Shift+N"}})});
  const json items = json::array(
      {item("item", "hello", "Hello"), item("submenu", "more", "More", {{"items", more_items}})});
  const auto menu =
      value("plugin:menu|new", {{"kind", "menu"}, {"options", {{"items", items}}}});
  ASSERT_TRUE(menu.contains("rid"));
  const auto hello = value("plugin:menu|get", {{"rid", menu["rid"]}, {"id", "hello"}})["rid"];
  value("plugin:menu|set_as_window_menu", {{"rid", menu["rid"]}});

  // The bar takes its height from the page.
  ASSERT_TRUE(wait_for([&] { return inner_height() < before; })) << inner_height();
  // The height the page lost is taken as the bar's; 10 to 80 pixels bounds what a bar could be.
  const int bar = before - inner_height();
  EXPECT_GT(bar, 10);
  EXPECT_LT(bar, 80);
  const auto window = window_box(program->xid());
  ASSERT_TRUE(window);
  // The bar comes out of the page rather than being added to the window: the window's height still
  // equals the page's old height.
  EXPECT_EQ(window->height, before) << "the window kept its size";
  EXPECT_EQ(value("plugin:webview|webview_position"), (json{{"x", 0}, {"y", bar}}));

  // One click on an item of the bar itself, as quick as a person's.
  click(window->x + 12, window->y + bar / 2);
  ASSERT_TRUE(wait_heard(1)) << heard();
  EXPECT_EQ(heard(), json::array({"hello"}));

  // The accelerator belongs to an item inside the closed submenu and still reaches the page.
  x_run({"xdotool", "key", "ctrl+shift+n"});
  ASSERT_TRUE(wait_heard(2)) << heard();
  EXPECT_EQ(heard(), json::array({"hello", "accel"}));

  // A disabled item answers no click: the accelerator pressed after it is heard alone.
  value("plugin:menu|set_enabled", {{"rid", hello}, {"enabled", false}});
  EXPECT_EQ(value("plugin:menu|is_enabled", {{"rid", hello}}), json(false));
  click(window->x + 12, window->y + bar / 2);
  x_run({"xdotool", "key", "ctrl+shift+n"});
  ASSERT_TRUE(wait_heard(3)) << heard();
  EXPECT_EQ(heard(), json::array({"hello", "accel", "accel"}));

  // Another menu in the bar: its submenu drops down below the bar and its item is clicked.
  const json pick_items = json::array({item("item", "picked", "Picked")});
  const auto second = value(
      "plugin:menu|new",
      {{"kind", "menu"},
       {"options", {{"items", {item("submenu", "tools", "Tools", {{"items", pick_items}})}}}}});
  ASSERT_TRUE(second.contains("rid"));
  // Setting a new window menu answers with the resource id of the one it replaced.
  EXPECT_EQ(value("plugin:menu|set_as_window_menu", {{"rid", second["rid"]}}), menu["rid"]);
  // The same point now hits Tools, the only entry of the new bar, which drops its submenu.
  click(window->x + 12, window->y + bar / 2);
  const auto dropped = wait_menu();
  ASSERT_TRUE(dropped);
  EXPECT_NEAR(dropped->y, window->y + bar, 4);
  click_item(*dropped, 0, 1);
  ASSERT_TRUE(wait_heard(4)) << heard();
  EXPECT_EQ(heard(), json::array({"hello", "accel", "accel", "picked"}));
  EXPECT_TRUE(wait_no_menu());

  // A context menu placed at a point of the page opens that far below the bar; closing it
  // without choosing is not heard.
  const auto tools = value("plugin:menu|get", {{"rid", second["rid"]}, {"id", "tools"}})["rid"];
  value("plugin:menu|popup", {{"rid", tools}, {"at", {{"x", 40}, {"y", 60}}}});
  const auto placed = wait_menu();
  ASSERT_TRUE(placed);
  // The point is taken relative to the page, so x adds only the window's left edge while y also
  // adds the bar.
  EXPECT_NEAR(placed->x, window->x + 40, 4);
  EXPECT_NEAR(placed->y, window->y + bar + 60, 4);
  x_run({"xdotool", "key", "Escape"});
  EXPECT_TRUE(wait_no_menu());
  EXPECT_EQ(heard().size(), 4u) << heard();

  // Taking the menu away gives the page its height back.
  value("plugin:menu|set_as_window_menu", {{"rid", nullptr}});
  EXPECT_TRUE(wait_for([&] { return inner_height() == before; })) << inner_height();
}

TEST_F(Menus, ContextMenuOpensAtThePointerAndTogglesItsCheckItem) {
  open_page();
  if (HasFatalFailure()) return;
  const auto menu = value("plugin:menu|new",
                          {{"kind", "menu"},
                           {"options",
                            {{"items", {item("check", "wrap", "Wrap lines"),
                                        item("item", "other", "Other")}}}}});
  const auto wrap = value("plugin:menu|get", {{"rid", menu["rid"]}, {"id", "wrap"}})["rid"];
  const auto window = window_box(program->xid());
  ASSERT_TRUE(window);
  // A point inside the window in screen coordinates, where the pointer is sent.
  const int px = window->x + 200;
  const int py = window->y + 150;
  x_run({"xdotool", "mousemove", std::to_string(px), std::to_string(py)});
  // The popup below opens at the pointer, so the test waits until the program itself reports the
  // pointer at that screen point.
  ASSERT_TRUE(wait_for([&] {
    const auto at = value("plugin:window|cursor_position");
    return at == json{{"x", px}, {"y", py}};
  }));

  // With no "at", the menu opens at the pointer.
  value("plugin:menu|popup", {{"rid", menu["rid"]}});
  const auto shown = wait_menu();
  ASSERT_TRUE(shown);
  EXPECT_NEAR(shown->x, px, 4);
  EXPECT_NEAR(shown->y, py, 4);
  click_item(*shown, 0, 2);
  ASSERT_TRUE(wait_heard(1)) << heard();
  EXPECT_EQ(heard(), json::array({"wrap"}));
  EXPECT_EQ(value("plugin:menu|is_checked", {{"rid", wrap}}), json(true));
  ASSERT_TRUE(wait_no_menu());

  // At a point of the window, where choosing the check item again turns it back.
  value("plugin:menu|popup", {{"rid", menu["rid"]}, {"at", {{"x", 40}, {"y", 60}}}});
  const auto placed = wait_menu();
  ASSERT_TRUE(placed);
  // With no menu bar in this window, the page's point (40, 60) is also the window's own offset.
  EXPECT_NEAR(placed->x, window->x + 40, 4);
  EXPECT_NEAR(placed->y, window->y + 60, 4);
  click_item(*placed, 0, 2);
  ASSERT_TRUE(wait_heard(2)) << heard();
  EXPECT_EQ(heard(), json::array({"wrap", "wrap"}));
  EXPECT_EQ(value("plugin:menu|is_checked", {{"rid", wrap}}), json(false));
}

// The panel of the desktop, as far as the status-notifier protocol goes: it owns the watcher's
// name on the session bus, records the items that register, and reads and drives them.
class Panel {
 public:
  Panel() {
    // A connection of its own on the test desktop's session bus, separate from the program's, so
    // the bus sees a second client.
    const auto env = DesktopSession::get()->environment();
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        env.at("DBUS_SESSION_BUS_ADDRESS").c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~Panel() {
    // The object is unregistered and the name given up before the connection they live on is
    // closed.
    if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // Comes up as the watcher, the way a panel starting late does.
  void start_watcher() {
    // Declares a watcher with two register methods and two read-only properties.
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";
    auto* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* call, gpointer data) {
          // Records who registered: sender is the caller's unique bus name and service is the
          // string it passed. Every method call gets an empty reply.
          if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            // &s borrows the string from params; it is copied into the Item before the handler
            // returns.
            g_variant_get(params, "(&s)", &service);
            static_cast<Panel*>(data)->items_.push_back({sender, service});
          }
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer) -> GVariant* {
          // ProtocolVersion answers 0 and any other property, here the one about a host, answers
          // true, so items see a host present.
          return std::string(name) == "ProtocolVersion" ? g_variant_new_int32(0)
                                                         : g_variant_new_boolean(TRUE);
        },
        nullptr,
        {}};
    // this is the user data the handlers get, which is why Panel cannot be copied and its
    // destructor unregisters the object.
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // The name is owned with no callbacks, so whether it was acquired shows only in an item
    // registering.
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
  }

  // Runs what the bus has delivered; the predicates below call it while they wait.
  void pump() const {
    // Dispatches, without blocking, everything pending on the default main context, where this
    // connection delivers the watcher's method calls; until it runs, items_ does not change.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  [[nodiscard]] std::optional<std::string> registered() const {
    pump();
    if (items_.empty()) return std::nullopt;
    return items_.front().service;
  }

  GVariant* call(const std::string& service, const char* path, const char* iface,
                 const char* method, GVariant* args, const char* reply_type) const {
    GError* error = nullptr;
    // Synchronous, with a 10 s timeout and the reply checked against reply_type; an error adds a
    // non-fatal failure and returns null. The caller unrefs a non-null reply.
    auto* reply = g_dbus_connection_call_sync(bus_, service.c_str(), path, iface, method, args,
                                              G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                              10000, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    pump();
    return reply;
  }
  // A property of the item, unwrapped; the caller frees it.
  GVariant* property(const std::string& service, const char* name) const {
    auto* reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  [[nodiscard]] std::string text_property(const std::string& service, const char* name) const {
    auto* value = property(service, name);
    if (!value) return "";
    // Strings come back bare, and anything else is printed in GVariant text form, so the object
    // path /MenuBar reads as '/MenuBar' with its quotes.
    std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE("s"))
                           ? g_variant_get_string(value, nullptr)
                           : g_variant_print(value, FALSE);
    g_variant_unref(value);
    return text;
  }
  [[nodiscard]] bool has_owner(const std::string& service) const {
    // Asks the bus daemon whether any client owns the name; a failed call counts as not owned.
    auto* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", service.c_str()), "(b)");
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned != FALSE;
  }

 private:
  struct Item {
    std::string sender;
    // What the item passed to RegisterStatusNotifierItem, the name the Panel then calls it by.
    std::string service;
  };
  GDBusConnection* bus_ = nullptr;
  guint owner_ = 0;
  guint object_ = 0;
  std::vector<Item> items_;
};

TEST_F(Menus, TrayIconRegistersWithThePanelAndReachesThePage) {
  open_page();
  if (HasFatalFailure()) return;
  const auto image = value("plugin:image|new", {{"rgba", "/wAA/wD/AP8AAP///////w=="},
                                                 {"width", 2}, {"height", 2}});
  const auto menu = value("plugin:menu|new",
                          {{"kind", "menu"},
                           {"options", {{"items", {item("item", "show", "Show window"),
                                                   item("check", "mute", "Mute")}}}}});
  // No panel yet: the icon is made all the same.
  const auto tray = value("plugin:tray|new",
                          {{"options", {{"id", "main-tray"}, {"icon", image}, {"menu", menu["rid"]},
                                        {"tooltip", "Two unread"}, {"title", "Tolmi tray"}}}});
  ASSERT_TRUE(tray.contains("rid")) << tray;
  EXPECT_EQ(value("plugin:tray|get_by_id", {{"id", "main-tray"}}), tray["rid"]);

  // The watcher appears only now, after the tray exists, so the tray must register when the name
  // comes up.
  Panel panel;
  panel.start_watcher();
  std::optional<std::string> service;
  ASSERT_TRUE(wait_for([&] { return (service = panel.registered()).has_value(); }));

  EXPECT_EQ(panel.text_property(*service, "Title"), "Tolmi tray");
  EXPECT_EQ(panel.text_property(*service, "Id"), "main-tray");
  EXPECT_EQ(panel.text_property(*service, "Status"), "Active");
  EXPECT_EQ(panel.text_property(*service, "Menu"), "'/MenuBar'");
  const auto tooltip = panel.text_property(*service, "ToolTip");
  // ToolTip is a structure, so its printed form is searched for the quoted text.
  EXPECT_NE(tooltip.find("'Two unread'"), std::string::npos) << tooltip;
  // A null property has already been reported by call, so the pixel checks are skipped in that
  // case.
  if (auto* pixmaps = panel.property(*service, "IconPixmap")) {
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 width = 0;
    gint32 height = 0;
    GVariant* bytes = nullptr;
    // @ay takes the bytes as a GVariant, so they can be read as one fixed array.
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 2);
    gsize size = 0;
    const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    ASSERT_EQ(size, 16u);
    // The first pixel, opaque red, as ARGB in network order.
    EXPECT_EQ((std::vector<int>{argb[0], argb[1], argb[2], argb[3]}), (std::vector<int>{255, 255, 0, 0}));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
  }
  // The icon file for panels that load by name sits in a folder only this user may write.
  const auto folder = panel.text_property(*service, "IconThemePath");
  ASSERT_FALSE(folder.empty());
  // Masking with perms::all drops the special bits, so the folder must be exactly rwx for the
  // owner and nothing for group or others.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) /
                                      (panel.text_property(*service, "IconName") + ".png")));

  // The panel walks the menu.
  auto* layout = panel.call(*service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                            "(u(ia{sv}av))");
  ASSERT_NE(layout, nullptr);
  const std::string printed = g_variant_print(layout, FALSE);
  EXPECT_NE(printed.find("'Show window'"), std::string::npos) << printed;
  EXPECT_NE(printed.find("'checkmark'"), std::string::npos) << printed;
  // Child 1 of the reply is the root item and child 2 of that is its children, each a variant
  // holding (id, properties, children); the first one's id belongs to Show window.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  ASSERT_EQ(g_variant_n_children(children), 2u);
  GVariant* first = g_variant_get_variant(g_variant_get_child_value(children, 0));
  gint32 show_id = 0;
  g_variant_get_child(first, 0, "i", &show_id);
  g_variant_unref(layout);

  // An activation at the point (10, 20) reaches the page as a Left click.
  panel.call(*service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
             g_variant_new("(ii)", 10, 20), "()");
  ASSERT_TRUE(wait_heard(1)) << heard();
  EXPECT_EQ(heard(), json::array({"tray:Left"}));
  // The arguments are the item's id, the event name, its data and a timestamp of 0.
  panel.call(*service, "/MenuBar", "com.canonical.dbusmenu", "Event",
             g_variant_new("(isvu)", show_id, "clicked", g_variant_new_int32(0), 0u), "()");
  ASSERT_TRUE(wait_heard(2)) << heard();
  EXPECT_EQ(heard(), json::array({"tray:Left", "show"}));

  value("plugin:tray|set_visible", {{"rid", tray["rid"]}, {"visible", false}});
  // Read right after the invoke resolves, without waiting, so the new status is already on the bus
  // by then.
  EXPECT_EQ(panel.text_property(*service, "Status"), "Passive");
  value("plugin:tray|set_title", {{"rid", tray["rid"]}, {"title", "Renamed"}});
  EXPECT_EQ(panel.text_property(*service, "Title"), "Renamed");

  value("plugin:tray|remove_by_id", {{"id", "main-tray"}});
  // Removing the tray gives up its bus name, so the test waits for the name to lose its owner.
  EXPECT_TRUE(wait_for([&] { return !panel.has_owner(*service); }));
  EXPECT_EQ(value("plugin:tray|get_by_id", {{"id", "main-tray"}}), json(nullptr));
}

}  // namespace
}  // namespace tolmi::e2e
