// Menus of the page on GTK: the window's menu bar, context menus and the window's editing
// commands. GTK widgets are views of the menu model and are built again after it changes.
#include <gdk/gdkkeysyms.h>

#include <map>
#include <memory>
#include <string>

#include "backends/gtk/gobject_ptr.hpp"
#include "backends/gtk/gtk_window.hpp"
#include "shell/app.hpp"
#include "shell/builtin_groups.hpp"
#include "shell/menu.hpp"

namespace tolmi::shell::gtk {

namespace {

// Turns an accelerator's key name into a GDK keyval, and returns 0 when it finds none. A single
// character is looked up by Unicode. A name of the form "F" plus one or two more characters is
// read as a function key. Anything else goes through the table of named keys.
guint keyval_of(const std::string& key) {
  static const std::map<std::string, guint> named{
      {"Space", GDK_KEY_space},       {"Tab", GDK_KEY_Tab},         {"Enter", GDK_KEY_Return},
      {"Escape", GDK_KEY_Escape},     {"Backspace", GDK_KEY_BackSpace},
      {"Delete", GDK_KEY_Delete},     {"Insert", GDK_KEY_Insert},   {"Home", GDK_KEY_Home},
      {"End", GDK_KEY_End},           {"PageUp", GDK_KEY_Page_Up},  {"PageDown", GDK_KEY_Page_Down},
      {"Up", GDK_KEY_Up},             {"Down", GDK_KEY_Down},       {"Left", GDK_KEY_Left},
      {"Right", GDK_KEY_Right},       {"Plus", GDK_KEY_plus},       {"Minus", GDK_KEY_minus},
      {"Equal", GDK_KEY_equal},       {"Comma", GDK_KEY_comma},     {"Period", GDK_KEY_period},
      {"Slash", GDK_KEY_slash}};
  // The letter is lowercased, so "A" and "a" give the same keyval. Shift comes only from the
  // accelerator's own shift flag.
  if (key.size() == 1) {
    return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(key[0]))));
  }
  // GDK's function-key keyvals follow one another in order. For example, "F12" gives GDK_KEY_F1 +
  // (12 - 1), which is the F12 keyval.
  if (key[0] == 'F' && key.size() <= 3) return GDK_KEY_F1 + static_cast<guint>(std::stoi(key.substr(1)) - 1);
  const auto found = named.find(key);
  return found == named.end() ? 0 : found->second;
}

// Alt is GDK's MOD1 mask. An accelerator with no flags set gives an empty mask.
GdkModifierType modifiers_of(const Accelerator& a) {
  int mods = 0;
  if (a.control) mods |= GDK_CONTROL_MASK;
  if (a.shift) mods |= GDK_SHIFT_MASK;
  if (a.alt) mods |= GDK_MOD1_MASK;
  if (a.super) mods |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mods);
}

// Each activate handler owns one of these. The node is held weakly, so the widget does not keep a
// node the model has dropped. A click on such an item then does nothing.
struct Activation {
  App* app;
  std::weak_ptr<MenuNode> item;
};

void activated(GtkWidget*, gpointer data) {
  const auto* activation = static_cast<Activation*>(data);
  if (auto item = activation->item.lock()) activate_menu_item(*activation->app, *item);
}

// Runs as the closure's destroy notify when the handler goes away with its widget. It frees the
// Activation made for that connection.
void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

// An empty image gives no widget, so the row shows its label alone. The RGBA rows are width * 4
// bytes apart, and the result is scaled to 16x16. The local pixbuf references are dropped once the
// image holds its own.
GtkWidget* icon_image(const image::RgbaImage& icon) {
  if (icon.width == 0 || icon.height == 0) return nullptr;
  auto* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                           static_cast<int>(icon.width),
                                           static_cast<int>(icon.height),
                                           static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  auto* scaled = gdk_pixbuf_scale_simple(pixbuf, 16, 16, GDK_INTERP_BILINEAR);
  g_object_unref(pixbuf);
  auto* image = gtk_image_new_from_pixbuf(scaled);
  g_object_unref(scaled);
  return image;
}

// Declared ahead because fill and item_widget call each other for submenus.
GtkWidget* item_widget(App& app, const std::shared_ptr<MenuNode>& node, GtkAccelGroup* accel,
                       int depth);

// Widgets are appended in model order. A node that yields no widget leaves no gap.
void fill(GtkMenuShell* shell, App& app, const MenuNode& menu, GtkAccelGroup* accel, int depth) {
  for (const auto& node : menu.items) {
    if (auto* widget = item_widget(app, node, accel, depth)) gtk_menu_shell_append(shell, widget);
  }
}

GtkWidget* item_widget(App& app, const std::shared_ptr<MenuNode>& node, GtkAccelGroup* accel,
                       int depth) {
  GtkWidget* widget = nullptr;
  // A MenuKind::menu node yields no widget. Separators return at once, with no sensitivity, name
  // or handler.
  switch (node->menu_kind()) {
    case MenuKind::menu:
      return nullptr;
    case MenuKind::separator:
      return gtk_separator_menu_item_new();
    case MenuKind::check:
      widget = gtk_check_menu_item_new_with_mnemonic(node->text.c_str());
      gtk_check_menu_item_set_active(as<GtkCheckMenuItem>(widget), node->checked ? TRUE : FALSE);
      break;
    // The label is packed at the end so it fills the row after the optional icon. Linking it to
    // the item lets it show the item's accelerator.
    case MenuKind::icon: {
      widget = gtk_menu_item_new();
      auto* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      if (node->icon) {
        if (auto* image = icon_image(*node->icon)) gtk_container_add(as<GtkContainer>(box), image);
      }
      auto* label = gtk_accel_label_new(node->text.c_str());
      gtk_label_set_use_underline(as<GtkLabel>(label), TRUE);
      gtk_label_set_xalign(as<GtkLabel>(label), 0);
      gtk_accel_label_set_accel_widget(as<GtkAccelLabel>(label), widget);
      gtk_box_pack_end(as<GtkBox>(box), label, TRUE, TRUE, 0);
      gtk_container_add(as<GtkContainer>(widget), box);
      break;
    }
    case MenuKind::item:
    case MenuKind::submenu:
      widget = gtk_menu_item_new_with_mnemonic(node->text.c_str());
      break;
  }
  // Every widget kind that reaches this line takes the node's enabled state and its id as widget
  // name.
  gtk_widget_set_sensitive(widget, node->enabled ? TRUE : FALSE);
  gtk_widget_set_name(widget, node->id.c_str());
  // Submenu items get neither an accelerator nor an activate handler of their own. At depth 64 or
  // more the item is still shown, but without its submenu.
  if (node->menu_kind() == MenuKind::submenu) {
    // The model refuses cycles; the depth bound guards a shared submenu seen very often.
    if (depth < 64) {
      auto* submenu = gtk_menu_new();
      // The submenu shares the bar's accelerator group so its items' keys work. Popups pass null
      // and install none.
      if (accel) gtk_menu_set_accel_group(as<GtkMenu>(submenu), accel);
      fill(as<GtkMenuShell>(submenu), app, *node, accel, depth + 1);
      gtk_menu_item_set_submenu(as<GtkMenuItem>(widget), submenu);
    }
    return widget;
  }
  // An accelerator needs both a group and a known key name. A keyval of 0 leaves the item without
  // one.
  if (node->accelerator && accel) {
    if (const auto key = keyval_of(node->accelerator->key); key != 0) {
      gtk_widget_add_accelerator(widget, "activate", accel, key, modifiers_of(*node->accelerator),
                                 GTK_ACCEL_VISIBLE);
    }
  }
  // Each connection gets a fresh Activation, which free_activation deletes.
  g_signal_connect_data(widget, "activate", reinterpret_cast<GCallback>(activated),
                        new Activation{&app, node}, free_activation, GConnectFlags{});
  return widget;
}

// GTK keeps a bar's own item selected rather than activated after a press and release shorter
// than half a second; a person's click on an item without a submenu is meant to choose it.
gboolean bar_item_released(GtkWidget* item, GdkEventButton*, gpointer) {
  // Acts only when the released item is the one the bar has selected. Returning TRUE keeps GTK's
  // own release handling from undoing the activation.
  auto* bar = as<GtkMenuShell>(gtk_widget_get_parent(item));
  if (gtk_menu_shell_get_selected_item(bar) != item) return FALSE;
  gtk_menu_shell_activate_item(bar, item, TRUE);
  return TRUE;
}

// Only the bar's direct items without a submenu get the release handler. The list is freed, but
// its widgets are not.
void choose_bar_items_on_click(GtkWidget* bar) {
  GList* children = gtk_container_get_children(as<GtkContainer>(bar));
  for (GList* child = children; child; child = child->next) {
    auto* widget = static_cast<GtkWidget*>(child->data);
    if (!gtk_menu_item_get_submenu(as<GtkMenuItem>(widget))) {
      connect_signal(widget, "button-release-event", bar_item_released, nullptr);
    }
  }
  g_list_free(children);
}

gboolean destroy_popup(gpointer menu) {
  gtk_widget_destroy(static_cast<GtkWidget*>(menu));
  return G_SOURCE_REMOVE;
}

// The idle source destroys the menu only after the activation has run. Destroying it here would
// drop the item before GTK activates it.
void popup_closed(GtkWidget* menu, gpointer) {
  // Later: GTK activates the chosen item after the menu closes.
  g_idle_add(destroy_popup, menu);
}

}  // namespace

// The window holds the menu weakly. One change listener is registered per window, on the first
// non-null menu. Changes that arrive before the idle callback runs set menu_rebuild_pending_ once
// and lead to a single rebuild.
Status GtkShellWindow::set_menu(const std::shared_ptr<MenuNode>& menu) {
  if (auto open = check_open(); !open) return open;
  menu_ = menu;
  if (menu && menu_listener_ == 0) {
    std::weak_ptr<GtkShellWindow> self = weak_from_this();
    menu_listener_ = listen_menu_changes([self] {
      auto window = self.lock();
      if (!window || window->menu_rebuild_pending_) return;
      window->menu_rebuild_pending_ = true;
      // A heap copy of the weak pointer rides with the idle source. The destroy notify deletes it
      // whether or not the window still lives.
      auto* later = new std::weak_ptr<GtkShellWindow>(self);
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            if (auto w = static_cast<std::weak_ptr<GtkShellWindow>*>(data)->lock()) {
              w->menu_rebuild_pending_ = false;
              w->rebuild_menu_bar();
            }
            return G_SOURCE_REMOVE;
          },
          later, [](gpointer data) { delete static_cast<std::weak_ptr<GtkShellWindow>*>(data); });
    });
  }
  // Rebuilds at once as well. For a null menu this removes the bar and stops listening.
  rebuild_menu_bar();
  return {};
}

std::shared_ptr<MenuNode> GtkShellWindow::menu() const { return menu_.lock(); }

void GtkShellWindow::rebuild_menu_bar() {
  // After on_destroyed clears window_ and box_, rebuilding does nothing.
  if (!window_ || !box_) return;
  if (menu_bar_) {
    gtk_widget_destroy(menu_bar_);
    menu_bar_ = nullptr;
  }
  const auto menu = menu_.lock();
  // An expired menu also ends the listening, so a later change triggers no rebuild.
  if (!menu) {
    if (menu_listener_ != 0) unlisten_menu_changes(menu_listener_);
    menu_listener_ = 0;
    return;
  }
  // The accelerator group is made once per window and reused on every rebuild. The destructor
  // releases it.
  if (!accel_) {
    accel_ = gtk_accel_group_new();
    gtk_window_add_accel_group(window_, accel_);
  }
  menu_bar_ = gtk_menu_bar_new();
  fill(as<GtkMenuShell>(menu_bar_), app_, *menu, accel_, 0);
  choose_bar_items_on_click(menu_bar_);
  // pack_start followed by a reorder to position 0 keeps the bar above the web view, which was
  // packed at the end.
  gtk_box_pack_start(as<GtkBox>(box_), menu_bar_, FALSE, FALSE, 0);
  gtk_box_reorder_child(as<GtkBox>(box_), menu_bar_, 0);
  gtk_widget_show_all(menu_bar_);
}

// Needs a window that is mapped. The menu is anchored to a 1x1 rectangle at the given page point,
// or else at the pointer.
Status GtkShellWindow::popup_menu(const std::shared_ptr<MenuNode>& menu, std::optional<Point> at) {
  if (auto open = check_open(); !open) return open;
  auto* gdk_window = gtk_widget_get_window(as<GtkWidget>(window_));
  if (!gdk_window || !gtk_widget_get_mapped(as<GtkWidget>(window_))) {
    return make_error("the window is not shown");
  }
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    // A point of the page, which sits below the menu bar when there is one.
    gtk_widget_translate_coordinates(as<GtkWidget>(view_), as<GtkWidget>(window_), at->x, at->y,
                                     &rect.x, &rect.y);
  } else {
    auto* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    gdk_window_get_device_position(gdk_window, gdk_seat_get_pointer(seat), &rect.x, &rect.y,
                                   nullptr);
  }
  auto* popup = gtk_menu_new();
  // Built without an accelerator group, so popup items show no key shortcuts.
  fill(as<GtkMenuShell>(popup), app_, *menu, nullptr, 0);
  gtk_menu_attach_to_widget(as<GtkMenu>(popup), as<GtkWidget>(window_), nullptr);
  connect_signal(popup, "deactivate", popup_closed, nullptr);
  gtk_widget_show_all(popup);
  gtk_menu_popup_at_rect(as<GtkMenu>(popup), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  // The menu stays hidden when GTK could not open it. That case is reported as an error after the
  // widget is destroyed.
  if (!gtk_widget_get_visible(popup)) {
    gtk_widget_destroy(popup);
    return make_error("the desktop did not let the menu open");
  }
  return {};
}

// Only the six names in the table are accepted; any other name is an error. The command runs in
// the page without reporting a result.
Status GtkShellWindow::edit(std::string_view command) {
  if (auto open = check_open(); !open) return open;
  static const std::map<std::string_view, const char*> commands{
      {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO},
      {"cut", WEBKIT_EDITING_COMMAND_CUT},   {"copy", WEBKIT_EDITING_COMMAND_COPY},
      {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
  const auto found = commands.find(command);
  if (found == commands.end()) return make_error("no editing command \"" + std::string(command) + "\"");
  webkit_web_view_execute_editing_command(view_, found->second);
  return {};
}

}  // namespace tolmi::shell::gtk
