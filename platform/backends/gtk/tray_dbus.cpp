// Tray icons on the desktop's status-notifier protocol, spoken through GDBus: each icon has a
// connection of its own to the session bus with a well-known name, the item object and its
// menu object, and registers with the panel's watcher whenever one is there.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backends/gtk/gtk_backend.hpp"
#include "shell/app.hpp"
#include "shell/builtin_groups.hpp"
#include "shell/tray.hpp"

namespace tolmi::shell::gtk {

namespace {

// Object paths of the exported item and menu; the item's Menu property points the panel at
// menu_path.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
// Bus name and interface of the panel's watcher, watched in start and called by on_watcher.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// interfaces[0] is the status-notifier item and interfaces[1] the menu; start relies on this order
// to pick each object path.
constexpr const char* introspection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/>
      <arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})"/><arg type="a(ias)"/>
    </signal>
  </interface>
</node>)xml";

// Parsed once on first use and kept for the process's life; every icon shares it.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
  return info;
}

class DbusTrayIcon final : public TrayIcon, public std::enable_shared_from_this<DbusTrayIcon> {
 public:
  DbusTrayIcon(App& app, DocumentKey owner) : TrayIcon(std::move(owner)), app_(app) {}
  // Stops the menu listener first so no change callback reaches a half-torn-down icon, then drops
  // the name watch and ownership, unregisters every exported object, and flushes before closing so
  // queued messages still go out. Objects exported by a start that failed partway are also
  // unregistered here, since each was pushed into objects_ as it succeeded.
  ~DbusTrayIcon() override {
    if (menu_listener_ != 0) unlisten_menu_changes(menu_listener_);
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (own_ != 0) g_bus_unown_name(own_);
    if (connection_) {
      for (auto object : objects_) g_dbus_connection_unregister_object(connection_, object);
      g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (!icon_file_.empty()) ::unlink(icon_file_.c_str());
  }

  // Opens a private connection rather than the shared session bus, so that closing it in the
  // destructor affects this icon alone. The two flags make it authenticate and say hello to the
  // bus, which gives it a unique name. Each exported object gets this as user data, so the icon
  // must outlive its registrations, which the destructor ensures.
  Status start() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return failed("no session bus", error);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection_) return failed("the session bus refused the connection", error);
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    for (auto* iface : {node_info()->interfaces[0], node_info()->interfaces[1]}) {
      const bool is_item = iface == node_info()->interfaces[0];
      const auto object = g_dbus_connection_register_object(
          connection_, is_item ? item_path : menu_path, iface, &vtable, this, nullptr, &error);
      if (object == 0) return failed("the tray object could not be exported", error);
      objects_.push_back(object);
    }
    // Process-wide and atomic, so every icon gets a distinct name; for example, pid 4321's second
    // icon becomes org.kde.StatusNotifierItem-4321-2.
    static std::atomic<int> count{0};
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
            std::to_string(++count);
    // No callbacks: a failure to own the name is not reported.
    own_ = g_bus_own_name_on_connection(connection_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                        nullptr, nullptr, nullptr, nullptr);
    // on_watcher runs each time the watcher appears, including after a panel restart, so the item
    // registers again; nothing runs when the watcher vanishes.
    watch_ = g_bus_watch_name_on_connection(connection_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            on_watcher, nullptr, this, nullptr);
    // Any menu change drops the numbering and schedules one LayoutUpdated.
    menu_listener_ = listen_menu_changes([this] { menu_changed(); });
    return {};
  }

  // The icon file is rewritten before the signals go out, so a panel that re-reads IconName and
  // IconThemePath in response finds the new file. The three argument-less signals prompt re-reads
  // of those properties; NewStatus carries the status itself.
  void changed() override {
    write_icon_file();
    if (!connection_) return;
    for (const char* signal : {"NewTitle", "NewIcon", "NewToolTip"}) {
      g_dbus_connection_emit_signal(connection_, nullptr, item_path, "org.kde.StatusNotifierItem",
                                    signal, nullptr, nullptr);
    }
    g_dbus_connection_emit_signal(connection_, nullptr, item_path, "org.kde.StatusNotifierItem",
                                  "NewStatus", g_variant_new("(s)", status()), nullptr);
    menu_changed();
  }

 private:
  // Takes ownership of error and frees it; a null error gives the bare message.
  static Error failed(const std::string& what, GError* error) {
    std::string message = "tray: " + what;
    if (error) {
      message += ": " + std::string(error->message);
      g_error_free(error);
    }
    return Error{message};
  }

  [[nodiscard]] const char* status() const { return visible ? "Active" : "Passive"; }

  // Sends this icon's bus name asynchronously with a 5 s timeout and no reply handler, so a
  // refused registration goes unnoticed.
  static void on_watcher(GDBusConnection* connection, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<DbusTrayIcon*>(data);
    g_dbus_connection_call(connection, watcher_name, "/StatusNotifierWatcher", watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", self->name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  }

  // Returns without touching icon_file_ when there is no icon, its width is 0, or there is no icon
  // folder. For rid 7 the file is tray-7.png, and IconName then reports "tray-7" with the folder
  // as the theme path. The pixel data is read as 8-bit RGBA with a row stride of four bytes per
  // pixel.
  void write_icon_file() {
    if (!icon || icon->width == 0 || icon_folder.empty()) return;
    const auto file = (icon_folder / ("tray-" + std::to_string(rid) + ".png")).string();
    auto* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                             static_cast<int>(icon->width),
                                             static_cast<int>(icon->height),
                                             static_cast<int>(icon->width * 4));
    g_bytes_unref(bytes);
    // Written beside, then renamed: a panel never reads half a file.
    const auto partial = file + ".part";
    // If either the save or the rename fails, the partial file is removed and icon_file_ keeps its
    // earlier value.
    if (gdk_pixbuf_save(pixbuf, partial.c_str(), "png", nullptr, nullptr) &&
        ::rename(partial.c_str(), file.c_str()) == 0) {
      icon_file_ = file;
    } else {
      ::unlink(partial.c_str());
    }
    g_object_unref(pixbuf);
  }

  // Yields an empty array when there is no icon.
  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (icon && icon->width > 0) {
      // ARGB32 in network byte order.
      std::vector<std::uint8_t> argb(icon->rgba.size());
      // Rotates each RGBA quad to ARGB; for example, opaque red ff 00 00 ff becomes ff ff 00 00.
      // Trailing bytes that do not form a whole pixel stay zero.
      for (std::size_t i = 0; i + 3 < icon->rgba.size(); i += 4) {
        argb[i] = icon->rgba[i + 3];
        argb[i + 1] = icon->rgba[i];
        argb[i + 2] = icon->rgba[i + 1];
        argb[i + 3] = icon->rgba[i + 2];
      }
      // g_variant_new_fixed_array copies the bytes, so argb may go out of scope afterwards.
      auto* data = g_variant_new_fixed_array(G_VARIANT_TYPE("y"), argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon->width),
                            static_cast<gint32>(icon->height), data);
    }
    return g_variant_builder_end(&list);
  }

  // Unknown names give nullptr, which on_property turns into an UnknownProperty error.
  GVariant* item_property(const std::string& name) {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(id.c_str());
    if (name == "Title") return g_variant_new_string(title.c_str());
    if (name == "Status") return g_variant_new_string(status());
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") {
      // Empty until write_icon_file has succeeded; the name matches the file written there,
      // without its .png.
      return g_variant_new_string(icon_file_.empty() ? "" : ("tray-" + std::to_string(rid)).c_str());
    }
    if (name == "IconThemePath") return g_variant_new_string(icon_file_.empty() ? "" : icon_folder.c_str());
    if (name == "IconPixmap") return pixmaps();
    // Fields are icon name (empty), pixmaps, title and body.
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps(), title.c_str(),
                           tooltip.c_str());
    }
    // True only with a menu and menu_on_left_click, which asks the panel to open the menu on a
    // primary click instead of calling Activate.
    if (name == "ItemIsMenu") return g_variant_new_boolean(menu && menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(menu_path);
    return nullptr;
  }

  GVariant* menu_property(const std::string& name) {
    // Fixed values: version 3 of the menu protocol, left-to-right, normal status, no extra icon
    // paths.
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  // Routes by interface name, since both objects share one vtable.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                               const gchar* name, GError** error, gpointer data) {
    auto* self = static_cast<DbusTrayIcon*>(data);
    GVariant* value = std::string(iface) == "com.canonical.dbusmenu" ? self->menu_property(name)
                                                                     : self->item_property(name);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no %s", name);
    return value;
  }

  // The menu's items get numbers afresh after each change; 0 is the menu itself. The panel
  // hears of changes once the program is idle, however many came together.
  void menu_changed() {
    // Moved out first: letting go of items may free menus, which tells this icon again.
    auto old = std::move(numbered_);
    numbered_.clear();
    old.clear();
    if (layout_pending_ || !connection_) return;
    layout_pending_ = true;
    // Coalesces changes: while an idle callback is pending, further calls only drop the numbering.
    // The callback holds a heap weak_ptr, so if the icon is destroyed first it does nothing; the
    // destroy notify frees that weak_ptr. weak_from_this needs the icon to be owned by a
    // shared_ptr, which create_tray_icon provides. Parent 0 in the signal tells the panel the
    // whole menu changed.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          if (auto self = static_cast<std::weak_ptr<DbusTrayIcon>*>(data)->lock()) {
            self->layout_pending_ = false;
            ++self->revision_;
            g_dbus_connection_emit_signal(self->connection_, nullptr, menu_path,
                                          "com.canonical.dbusmenu", "LayoutUpdated",
                                          g_variant_new("(ui)", self->revision_, 0), nullptr);
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<DbusTrayIcon>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<DbusTrayIcon>*>(data); });
  }

  // Numbers nodes in preorder, so a node's id is its index and its subtree is [at, end). For
  // example, a menu holding A (with child C) and then B gives menu 0 end 4, A 1 end 3, C 2 end 3,
  // B 3 end 4. A node at depth 64 is numbered but its children are not. Indexing through at rather
  // than holding a reference keeps this correct when push_back reallocates.
  void number(const std::shared_ptr<MenuNode>& node, int depth) {
    const auto at = numbered_.size();
    numbered_.push_back({node, 0});
    if (node->holds_items() && depth < 64) {
      for (const auto& child : node->items) number(child, depth + 1);
    }
    numbered_[at].end = numbered_.size();
  }

  void renumber() {
    numbered_.clear();
    if (menu) number(menu, 0);
  }

  // A separator carries only its type, and the root menu kind gets no label. Every other kind gets
  // a label, an enabled flag and visibility. Checkable items add a checkmark state, and any node
  // that holds items is marked as a submenu.
  GVariant* properties(const MenuNode& node) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (node.menu_kind() == MenuKind::separator) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else if (node.menu_kind() != MenuKind::menu) {
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(node.text.c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(node.enabled));
      g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    if (node.menu_kind() == MenuKind::check) {
      g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
      g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(node.checked ? 1 : 0));
    }
    if (node.holds_items()) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&props);
  }

  // The layout of the numbered node at index, its children down to depth_left levels.
  GVariant* layout(std::size_t index, int depth_left) {
    const auto& entry = numbered_[index];
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth_left != 0) {
      // Steps to each direct child by jumping over the previous child's subtree. In the example at
      // number, layout(0) visits 1, then numbered_[1].end = 3, then numbered_[3].end = 4, which
      // equals the root's end and stops. With depth_left 0, children are left out.
      for (auto child = index + 1; child < entry.end; child = numbered_[child].end) {
        g_variant_builder_add(&children, "v", layout(child, depth_left - 1));
      }
    }
    return g_variant_new("(i@a{sv}@av)", static_cast<gint32>(index), properties(*entry.node),
                         g_variant_builder_end(&children));
  }

  // An empty numbering, from a change or first use, is rebuilt from the current menu before any
  // lookup.
  void on_menu_method(const std::string& method, GVariant* params, GDBusMethodInvocation* call) {
    if (numbered_.empty()) renumber();
    if (method == "GetLayout") {
      gint32 parent = 0;
      gint32 depth = -1;
      g_variant_get_child(params, 0, "i", &parent);
      g_variant_get_child(params, 1, "i", &depth);
      // With no menu there is no id 0 either, so every GetLayout fails until a menu is set.
      if (numbered_.empty() || parent < 0 || static_cast<std::size_t>(parent) >= numbered_.size()) {
        return g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error",
                                                          "no such item");
      }
      // Any negative depth, as in the protocol's -1 for "all", is capped at 64 levels.
      auto* tree = layout(static_cast<std::size_t>(parent), depth < 0 ? 64 : depth);
      return g_dbus_method_invocation_return_value(call, g_variant_new("(u@(ia{sv}av))", revision_, tree));
    }
    if (method == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get_child(params, 0, "ai", &ids);
      GVariantBuilder out;
      g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 n = 0;
      // Ids outside the numbering are skipped silently instead of failing the call.
      while (g_variant_iter_next(ids, "i", &n)) {
        if (n >= 0 && static_cast<std::size_t>(n) < numbered_.size()) {
          g_variant_builder_add(&out, "(i@a{sv})", n, properties(*numbered_[static_cast<std::size_t>(n)].node));
        }
      }
      g_variant_iter_free(ids);
      return g_dbus_method_invocation_return_value(call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    }
    if (method == "GetProperty") {
      gint32 n = 0;
      const gchar* name = nullptr;
      g_variant_get(params, "(i&s)", &n, &name);
      if (n < 0 || static_cast<std::size_t>(n) >= numbered_.size()) {
        return g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error", "no such item");
      }
      auto* props = properties(*numbered_[static_cast<std::size_t>(n)].node);
      GVariant* value = g_variant_lookup_value(props, name, nullptr);
      // Sinks the floating dictionary and frees it; only the looked-up value is kept.
      g_variant_unref(g_variant_ref_sink(props));
      if (!value) return g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error", "no such property");
      return g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
    }
    if (method == "Event" || method == "EventGroup") {
      std::vector<std::pair<gint32, std::string>> events;
      if (method == "Event") {
        gint32 n = 0;
        const gchar* type = nullptr;
        g_variant_get_child(params, 0, "i", &n);
        g_variant_get_child(params, 1, "&s", &type);
        events.emplace_back(n, type);
      } else {
        GVariantIter* list = nullptr;
        g_variant_get_child(params, 0, "a(isvu)", &list);
        gint32 n = 0;
        const gchar* type = nullptr;
        GVariant* data = nullptr;
        guint32 time = 0;
        while (g_variant_iter_next(list, "(i&svu)", &n, &type, &data, &time)) {
          events.emplace_back(n, type);
          g_variant_unref(data);
        }
        g_variant_iter_free(list);
      }
      // Held: an activation may change or free the menu.
      std::vector<std::shared_ptr<MenuNode>> chosen;
      for (const auto& [n, type] : events) {
        // Only "clicked" events on an existing, enabled leaf that is not a separator activate
        // anything; id 0 (the root) and other event types are ignored.
        if (type == "clicked" && n > 0 && static_cast<std::size_t>(n) < numbered_.size()) {
          const auto& node = numbered_[static_cast<std::size_t>(n)].node;
          if (node->enabled && !node->holds_items() && node->menu_kind() != MenuKind::separator) {
            chosen.push_back(node);
          }
        }
      }
      // The reply goes out before any activation runs, so the panel is not left waiting on
      // handlers. EventGroup always reports no failed ids, even for events skipped above.
      if (method == "Event") {
        g_dbus_method_invocation_return_value(call, nullptr);
      } else {
        g_dbus_method_invocation_return_value(call, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE("i"), nullptr, 0)));
      }
      for (const auto& node : chosen) activate_menu_item(app_, *node);
      return;
    }
    if (method == "AboutToShow") {
      // false tells the panel the menu needs no update before being shown.
      return g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
    }
    if (method == "AboutToShowGroup") {
      return g_dbus_method_invocation_return_value(
          call, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE("i"), nullptr, 0),
                              g_variant_new_array(G_VARIANT_TYPE("i"), nullptr, 0)));
    }
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
  }

  void on_item_method(const std::string& method, GVariant* params, GDBusMethodInvocation* call) {
    gint32 x = 0;
    gint32 y = 0;
    // Scroll carries (is), not (ii), so its arguments are not read.
    if (method != "Scroll") g_variant_get(params, "(ii)", &x, &y);
    g_dbus_method_invocation_return_value(call, nullptr);
    // Activate maps to Left, SecondaryActivate to Middle and ContextMenu to Right. Scroll and
    // anything else stop after the reply.
    const char* button = method == "Activate" ? "Left" : method == "SecondaryActivate" ? "Middle"
                         : method == "ContextMenu" ? "Right" : nullptr;
    if (!button) return;
    // Holds the icon alive in case the page's handler drops it while the event is delivered.
    const auto keep = shared_from_this();
    (void)app_.emit_page_event_to_document(
        owner(), "tray-event",
        nlohmann::json{{"id", id}, {"rid", rid}, {"type", "Click"}, {"button", button},
                       {"position", {{"x", x}, {"y", y}}}});
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                        gpointer data) {
    auto* self = static_cast<DbusTrayIcon*>(data);
    if (std::string(iface) == "com.canonical.dbusmenu") {
      self->on_menu_method(method, params, call);
    } else {
      self->on_item_method(method, params, call);
    }
  }

  App& app_;
  GDBusConnection* connection_ = nullptr;
  std::vector<guint> objects_;
  guint own_ = 0;
  guint watch_ = 0;
  std::string name_;
  std::string icon_file_;
  std::uint64_t menu_listener_ = 0;
  // Sent with each LayoutUpdated and GetLayout reply; it goes up by one per emitted layout change.
  guint32 revision_ = 1;
  bool layout_pending_ = false;
  struct Numbered {
    std::shared_ptr<MenuNode> node;
    std::size_t end;  // the number after its last descendant
  };
  std::vector<Numbered> numbered_;
};

}  // namespace

// make_shared is required because menu_changed and on_item_method use weak_from_this and
// shared_from_this. When start fails, the icon is dropped here and its destructor undoes whatever
// start had set up.
Result<std::shared_ptr<TrayIcon>> GtkBackend::create_tray_icon(App& app, const DocumentKey& owner) {
  auto icon = std::make_shared<DbusTrayIcon>(app, owner);
  if (auto started = icon->start(); !started) return started.error();
  return std::shared_ptr<TrayIcon>(icon);
}

}  // namespace tolmi::shell::gtk
