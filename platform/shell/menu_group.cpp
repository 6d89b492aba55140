/*
 * Runs the "menu" command group. Each command finds its menus, items and images in the resource
 * table under the calling window and page, checks every argument, then edits MenuNode fields or
 * calls the menu editing functions and calls notify_menu_changed. `new` and `create_default` turn
 * a JSON description into a tree of fresh nodes, collected in a Building, and enter them into the
 * table together only once the whole tree is valid. activate_menu_item is the path back: it flips
 * a check item, runs the window action of a create_default item, and sends a "menu-event" to the
 * page that owns the item.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/builtin_groups.hpp"
#include "shell/command_args.hpp"
#include "shell/image_resource.hpp"
#include "shell/menu.hpp"

namespace tolmi::shell {

namespace {

using nlohmann::json;

// Deeper descriptions than this are refused before anything is made.
constexpr int max_menu_depth = 32;

// Every lookup and every new node in this file uses this key, so each command only sees resources
// under the calling window label and page id.
DocumentKey owner_of(const Invocation& call) { return {call.window_label, call.page_id}; }

// A missing kind reaches here as a null value. A non-string value and an unknown name both get the
// same error.
Result<MenuKind> kind_of(const json& value) {
  static const std::pair<const char*, MenuKind> kinds[] = {
      {"menu", MenuKind::menu},   {"submenu", MenuKind::submenu}, {"item", MenuKind::item},
      {"check", MenuKind::check}, {"icon", MenuKind::icon},       {"separator", MenuKind::separator}};
  if (value.is_string()) {
    for (const auto& [name, kind] : kinds) {
      if (value == name) return kind;
    }
  }
  return make_error(
      "kind: expected \"menu\", \"submenu\", \"item\", \"check\", \"icon\" or \"separator\"");
}

std::string_view kind_name(MenuKind kind) {
  switch (kind) {
    case MenuKind::menu: return "menu";
    case MenuKind::submenu: return "submenu";
    case MenuKind::item: return "item";
    case MenuKind::check: return "check";
    case MenuKind::icon: return "icon";
    case MenuKind::separator: return "separator";
  }
  // Reached only by a value outside the enumerators.
  return "item";
}

// Menus and separators report only rid, id and kind. Submenus add text and enabled but no
// accelerator. Only check items report checked. An item with no accelerator reports null, not an
// absent key.
json describe_node(const MenuNode& node) {
  json out{{"rid", node.rid}, {"id", node.id}, {"kind", kind_name(node.menu_kind())}};
  if (node.menu_kind() == MenuKind::menu || node.menu_kind() == MenuKind::separator) return out;
  out["text"] = node.text;
  out["enabled"] = node.enabled;
  if (node.menu_kind() == MenuKind::check) out["checked"] = node.checked;
  if (node.menu_kind() != MenuKind::submenu) {
    out["accelerator"] = node.accelerator ? json(describe(*node.accelerator)) : json(nullptr);
  }
  return out;
}

// The id must be an unsigned argument. A failed lookup keeps the table's message, prefixed with
// the argument name, for example "item: ...".
Result<std::shared_ptr<MenuNode>> node_arg(App& app, const Invocation& call,
                                           std::string_view name) {
  auto id = unsigned_arg(call, name);
  if (!id) return id.error();
  auto node = app.resources().get<MenuNode>(owner_of(call), *id);
  if (!node) return make_error(std::string(name) + ": " + node.error().message);
  return node;
}

// Only menus and submenus pass. Any other kind is refused with an error naming its rid and kind.
Result<std::shared_ptr<MenuNode>> container_arg(App& app, const Invocation& call) {
  auto node = node_arg(app, call, "rid");
  if (!node) return node;
  if (!(*node)->holds_items()) {
    return make_error("rid: " + std::to_string((*node)->rid) + " is " +
                      std::string((*node)->kind()) + ", which holds no items");
  }
  return node;
}

// The aliasing constructor shares ownership of the whole ImageResource while pointing at its
// image. An icon therefore keeps the image alive for as long as the node holds it.
Result<std::shared_ptr<const image::RgbaImage>> icon_of(App& app, const Invocation& call,
                                                        const json& value) {
  if (!value.is_number_unsigned()) return make_error("icon: expected an image id");
  auto image = app.resources().get<ImageResource>(owner_of(call), value.get<ResourceId>());
  if (!image) return make_error("icon: " + image.error().message);
  const auto& held = image.value();
  return std::shared_ptr<const image::RgbaImage>(held, &held->image());
}

// An absent or null field gives the fallback. Any value other than true or false is an error.
Result<bool> bool_field(const json& options, const char* name, bool fallback) {
  const auto found = options.find(name);
  if (found == options.end() || found->is_null()) return fallback;
  if (!found->is_boolean()) return make_error(std::string(name) + ": expected true or false");
  return found->get<bool>();
}

// What `new` builds before any of it enters the resource table.
struct Building {
  App& app;
  const Invocation& call;
  // Each node build_node creates, children before their parent. Existing nodes that a description
  // names by id never enter this list.
  std::vector<std::shared_ptr<MenuNode>> made;
};

// Declared ahead because build_items and build_node call each other.
Result<std::shared_ptr<MenuNode>> build_node(Building& b, const json& description, int depth);

// Each entry is either the unsigned id of an existing node of the same owner or a nested
// description, built one level deeper. The size check comes before reserve, so a huge list
// allocates nothing. Errors nest their indices, for example "items[2]: items[0]: text: expected a
// text".
Result<std::vector<std::shared_ptr<MenuNode>>> build_items(Building& b, const json& list,
                                                           int depth) {
  if (!list.is_array()) return make_error("items: expected a list");
  if (list.size() > max_menu_items) {
    return make_error("items: a menu holds at most " + std::to_string(max_menu_items) + " items");
  }
  std::vector<std::shared_ptr<MenuNode>> items;
  items.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& entry = list[i];
    // Placeholder only. Both branches below overwrite it.
    Result<std::shared_ptr<MenuNode>> item = make_error("");
    if (entry.is_number_unsigned()) {
      item = b.app.resources().get<MenuNode>(owner_of(b.call), entry.get<ResourceId>());
    } else {
      item = build_node(b, entry, depth + 1);
    }
    if (!item) return make_error("items[" + std::to_string(i) + "]: " + item.error().message);
    items.push_back(std::move(item.value()));
  }
  return items;
}

Result<std::shared_ptr<MenuNode>> build_node(Building& b, const json& description, int depth) {
  // The top description is depth 0 and each nested list adds one. A description at depth 32 is
  // built, one at depth 33 is refused.
  if (depth > max_menu_depth) {
    return make_error("items: nested deeper than " + std::to_string(max_menu_depth));
  }
  if (!description.is_object()) return make_error("expected {\"kind\": ..., \"options\": {...}}");
  const auto kind_field = description.find("kind");
  auto kind = kind_of(kind_field == description.end() ? json() : *kind_field);
  if (!kind) return kind.error();
  const auto options_field = description.find("options");
  const json options = options_field == description.end() || options_field->is_null()
                           ? json::object()
                           : *options_field;
  if (!options.is_object()) return make_error("options: expected an object");

  // On any later error this node and any already in b.made are simply dropped. The caller never
  // reaches add_built, so none of them enters the table.
  auto node = std::make_shared<MenuNode>(*kind, owner_of(b.call));
  if (const auto id = options.find("id"); id != options.end() && !id->is_null()) {
    if (!id->is_string()) return make_error("id: expected a text");
    node->id = id->get<std::string>();
  }
  // Submenu, item, check and icon nodes carry text.
  const bool has_text = *kind != MenuKind::menu && *kind != MenuKind::separator;
  if (const auto text = options.find("text"); text != options.end() && !text->is_null()) {
    if (!has_text) return make_error("text: " + std::string(node->kind()) + " has no text");
    if (!text->is_string()) return make_error("text: expected a text");
    node->text = text->get<std::string>();
  }
  auto enabled = bool_field(options, "enabled", true);
  if (!enabled) return enabled.error();
  node->enabled = *enabled;
  auto checked = bool_field(options, "checked", false);
  if (!checked) return checked.error();
  // false is accepted for every kind, but only a check item may start checked.
  if (*checked && *kind != MenuKind::check) return make_error("checked: only a check item has it");
  node->checked = *checked;
  if (const auto acc = options.find("accelerator"); acc != options.end() && !acc->is_null()) {
    // Of the kinds with text, only item, check and icon take an accelerator.
    if (!has_text || *kind == MenuKind::submenu) {
      return make_error("accelerator: " + std::string(node->kind()) + " has none");
    }
    if (!acc->is_string()) return make_error("accelerator: expected a text");
    auto parsed = parse_accelerator(acc->get_ref<const std::string&>());
    if (!parsed) return parsed.error();
    node->accelerator = std::move(parsed.value());
  }
  if (const auto icon = options.find("icon"); icon != options.end() && !icon->is_null()) {
    if (*kind != MenuKind::icon) return make_error("icon: only an icon item has one");
    auto image = icon_of(b.app, b.call, *icon);
    if (!image) return image.error();
    node->icon = std::move(image.value());
  }
  if (const auto items = options.find("items"); items != options.end() && !items->is_null()) {
    if (!node->holds_items()) return make_error("items: " + std::string(node->kind()) + " holds none");
    auto built = build_items(b, *items, depth);
    if (!built) return built.error();
    // insert_items applies the menu rules (no duplicates, no nesting of a submenu in itself, the
    // item limit) to the gathered children. The node is still empty, so position 0 appends them in
    // order.
    if (auto inserted = insert_items(*node, 0, built.value()); !inserted) return inserted.error();
  }
  // Pushed after its children, so the top node is always last in made.
  b.made.push_back(node);
  return node;
}

// Every node made enters the table, or none does.
Result<json> add_built(Building& b, const std::shared_ptr<MenuNode>& top) {
  auto& table = b.app.resources();
  const auto owner = owner_of(b.call);
  // All made nodes are counted at once. For example, a page holding 10 resources with a limit of
  // 12 cannot take 3 new nodes: 10 + 3 > 12, and none is added.
  if (table.count(owner) + b.made.size() > table.limits().max_count) {
    return make_error("this page holds too many resources to make " +
                      std::to_string(b.made.size()) + " more");
  }
  for (const auto& node : b.made) {
    auto id = table.add(owner, node);
    if (!id) return id.error();  // cannot happen after the count check: nodes hold no bytes
    node->rid = *id;
    // A node without an id takes its resource id as text, so rid 42 gets id "42".
    if (node->id.empty()) node->id = std::to_string(*id);
  }
  // One notification for the whole tree, after every node has its rid.
  notify_menu_changed();
  return json{{"rid", top->rid}, {"id", top->id}};
}

Result<json> new_menu(App& app, const Invocation& call) {
  Building b{app, call, {}};
  json description = json::object();
  // Without a kind argument, `new` makes a top-level menu.
  description["kind"] = call.args.contains("kind") ? call.args["kind"] : json("menu");
  if (call.args.contains("options")) description["options"] = call.args["options"];
  auto top = build_node(b, description, 0);
  if (!top) return top.error();
  return add_built(b, top.value());
}

// Builds one create_default description. A null text leaves text out, which separators need, since
// they refuse it.
json item(MenuKind kind, const char* id, const char* text, const char* accelerator = nullptr) {
  json options{{"id", id}};
  if (text) options["text"] = text;
  if (accelerator) options["accelerator"] = accelerator;
  return json{{"kind", kind_name(kind)}, {"options", options}};
}

// Builds a menu bar with File, Edit and Window submenus, each item with a fixed id. Every node
// built here, the top menu included, is marked standard, so activating one also runs
// do_standard_action for its id. The top menu has no id, so add_built gives it its rid.
Result<json> create_default(App& app, const Invocation& call) {
  const json file = {{"kind", "submenu"},
                     {"options",
                      {{"id", "file"},
                       {"text", "_File"},
                       {"items", {item(MenuKind::item, "close_window", "_Close Window", "Ctrl+W"),
                                  item(MenuKind::separator, "file_separator", nullptr),
                                  item(MenuKind::item, "quit", "_Quit", "Ctrl+Q")}}}}};
  const json edit = {
      {"kind", "submenu"},
      {"options",
       {{"id", "edit"},
        {"text", "_Edit"},
        {"items",
         {item(MenuKind::item, "undo", "_Undo", "Ctrl+Z"),
          item(MenuKind::item, "redo", "_Redo", "Ctrl+Shift+Z"),
          item(MenuKind::separator, "edit_separator", nullptr),
          item(MenuKind::item, "cut", "Cu_t", "Ctrl+X"), item(MenuKind::item, "copy", "_Copy", "Ctrl+C"),
          item(MenuKind::item, "paste", "_Paste", "Ctrl+V"),
          item(MenuKind::item, "select_all", "Select _All", "Ctrl+A")}}}}};
  const json window = {{"kind", "submenu"},
                       {"options",
                        {{"id", "window"},
                         {"text", "_Window"},
                         {"items", {item(MenuKind::item, "minimize", "_Minimize"),
                                    item(MenuKind::item, "maximize", "Ma_ximize")}}}}};
  Building b{app, call, {}};
  auto top = build_node(b, {{"kind", "menu"}, {"options", {{"items", {file, edit, window}}}}}, 0);
  if (!top) return top.error();
  for (const auto& node : b.made) node->standard = true;
  return add_built(b, top.value());
}

// A single value is wrapped into a one-entry list, so "items": 5 means the same as [5]. Unlike
// build_items, only ids of existing nodes are taken, never descriptions.
Result<std::vector<std::shared_ptr<MenuNode>>> items_arg(App& app, const Invocation& call) {
  const auto found = call.args.find("items");
  if (found == call.args.end()) return make_error("items: missing");
  const json list = found->is_array() ? *found : json::array({*found});
  std::vector<std::shared_ptr<MenuNode>> items;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_number_unsigned()) {
      return make_error("items[" + std::to_string(i) + "]: expected a menu item id");
    }
    auto node = app.resources().get<MenuNode>(owner_of(call), list[i].get<ResourceId>());
    if (!node) return make_error("items[" + std::to_string(i) + "]: " + node.error().message);
    items.push_back(std::move(node.value()));
  }
  return items;
}

Result<json> insert_at(App& app, const Invocation& call, std::optional<std::size_t> position) {
  auto menu = container_arg(app, call);
  if (!menu) return menu.error();
  auto items = items_arg(app, call);
  if (!items) return items.error();
  std::size_t at = position.value_or((*menu)->items.size());
  // When a position argument is given, it overrides `position` for every caller, prepend included.
  if (call.args.contains("position")) {
    auto given = unsigned_arg(call, "position");
    if (!given) return given.error();
    // Clamping to max_menu_items + 1 keeps a huge 64-bit value from wrapping when it becomes
    // size_t. The result still lies past the end of any menu, which cannot hold more than
    // max_menu_items items.
    at = static_cast<std::size_t>(std::min<std::uint64_t>(*given, max_menu_items + 1));
  }
  if (auto inserted = insert_items(**menu, at, items.value()); !inserted) return inserted.error();
  return json(nullptr);
}

Result<json> append(App& app, const Invocation& call) { return insert_at(app, call, std::nullopt); }
Result<json> prepend(App& app, const Invocation& call) { return insert_at(app, call, 0); }
// position is required here and is read in insert_at, so nullopt only stands until then.
Result<json> insert(App& app, const Invocation& call) {
  if (!call.args.contains("position")) return make_error("position: missing");
  return insert_at(app, call, std::nullopt);
}

// Whether the item is really in the menu is left to remove_item.
Result<json> remove(App& app, const Invocation& call) {
  auto menu = container_arg(app, call);
  if (!menu) return menu.error();
  auto item = node_arg(app, call, "item");
  if (!item) return item.error();
  if (auto removed = remove_item(**menu, **item); !removed) return removed.error();
  return json(nullptr);
}

// The position is clamped as in insert_at. The removed node is only detached from this menu:
// nothing here takes it out of the resource table. The reply describes it.
Result<json> remove_at(App& app, const Invocation& call) {
  auto menu = container_arg(app, call);
  if (!menu) return menu.error();
  auto position = unsigned_arg(call, "position");
  if (!position) return position.error();
  auto removed = remove_item_at(
      **menu, static_cast<std::size_t>(std::min<std::uint64_t>(*position, max_menu_items + 1)));
  if (!removed) return removed.error();
  return describe_node(*removed.value());
}

// Describes only the direct children, not the items inside submenus.
Result<json> items(App& app, const Invocation& call) {
  auto menu = container_arg(app, call);
  if (!menu) return menu.error();
  json out = json::array();
  for (const auto& node : (*menu)->items) out.push_back(describe_node(*node));
  return out;
}

// A missing id is not an error: the reply is then null.
Result<json> get(App& app, const Invocation& call) {
  auto menu = container_arg(app, call);
  if (!menu) return menu.error();
  auto id = text_arg(call, "id");
  if (!id) return id.error();
  const auto found = find_item(**menu, *id);
  return found ? describe_node(*found) : json(nullptr);
}

// An item with the property: text and enabled for all but menus and separators.
Result<std::shared_ptr<MenuNode>> labelled(App& app, const Invocation& call) {
  auto node = node_arg(app, call, "rid");
  if (!node) return node;
  const auto kind = (*node)->menu_kind();
  if (kind == MenuKind::menu || kind == MenuKind::separator) {
    return make_error("rid: " + std::string((*node)->kind()) + " has no text or enabled state");
  }
  return node;
}

// The kind must match exactly. `what` only fills in the error message.
Result<std::shared_ptr<MenuNode>> of_kind(App& app, const Invocation& call, MenuKind kind,
                                          const char* what) {
  auto node = node_arg(app, call, "rid");
  if (!node) return node;
  if ((*node)->menu_kind() != kind) {
    return make_error("rid: " + std::string((*node)->kind()) + " has no " + what);
  }
  return node;
}

Result<json> text(App& app, const Invocation& call) {
  auto node = labelled(app, call);
  if (!node) return node.error();
  return json((*node)->text);
}

// The new text replaces the old one only after both the node and the argument check out.
Result<json> set_text(App& app, const Invocation& call) {
  auto node = labelled(app, call);
  if (!node) return node.error();
  auto text = text_arg(call, "text");
  if (!text) return text.error();
  (*node)->text = std::move(*text);
  notify_menu_changed();
  return json(nullptr);
}

Result<json> is_enabled(App& app, const Invocation& call) {
  auto node = labelled(app, call);
  if (!node) return node.error();
  return json((*node)->enabled);
}

// Accepted for every node that labelled lets through, submenus included.
Result<json> set_enabled(App& app, const Invocation& call) {
  auto node = labelled(app, call);
  if (!node) return node.error();
  auto on = bool_arg(call, "enabled");
  if (!on) return on.error();
  (*node)->enabled = *on;
  notify_menu_changed();
  return json(nullptr);
}

Result<json> is_checked(App& app, const Invocation& call) {
  auto node = of_kind(app, call, MenuKind::check, "checked state");
  if (!node) return node.error();
  return json((*node)->checked);
}

// Only check items get this far. Other kinds fail in of_kind before the argument is read.
Result<json> set_checked(App& app, const Invocation& call) {
  auto node = of_kind(app, call, MenuKind::check, "checked state");
  if (!node) return node.error();
  auto on = bool_arg(call, "checked");
  if (!on) return on.error();
  (*node)->checked = *on;
  notify_menu_changed();
  return json(nullptr);
}

// The accelerator argument must be present. Null clears the accelerator. A string that fails to
// parse leaves the old accelerator in place, because assignment happens only after parsing.
Result<json> set_accelerator(App& app, const Invocation& call) {
  auto node = labelled(app, call);
  if (!node) return node.error();
  if ((*node)->menu_kind() == MenuKind::submenu) return make_error("rid: a submenu has no accelerator");
  const auto found = call.args.find("accelerator");
  if (found == call.args.end()) return make_error("accelerator: missing");
  std::optional<Accelerator> accelerator;
  if (!found->is_null()) {
    if (!found->is_string()) return make_error("accelerator: expected a text or null");
    auto parsed = parse_accelerator(found->get_ref<const std::string&>());
    if (!parsed) return parsed.error();
    accelerator = std::move(parsed.value());
  }
  (*node)->accelerator = std::move(accelerator);
  notify_menu_changed();
  return json(nullptr);
}

// The icon argument must be present. Null clears the icon, and any other value must name an image
// of the same page.
Result<json> set_icon(App& app, const Invocation& call) {
  auto node = of_kind(app, call, MenuKind::icon, "icon");
  if (!node) return node.error();
  const auto found = call.args.find("icon");
  if (found == call.args.end()) return make_error("icon: missing");
  std::shared_ptr<const image::RgbaImage> icon;
  if (!found->is_null()) {
    auto image = icon_of(app, call, *found);
    if (!image) return image.error();
    icon = std::move(image.value());
  }
  (*node)->icon = std::move(icon);
  notify_menu_changed();
  return json(nullptr);
}

// A menu to show, or null for "none" where the command allows it.
Result<std::shared_ptr<MenuNode>> shown_menu(App& app, const Invocation& call, bool allow_null) {
  const auto found = call.args.find("rid");
  if (allow_null && found != call.args.end() && found->is_null()) return std::shared_ptr<MenuNode>();
  return container_arg(app, call);
}

Result<json> set_as_window_menu(App& app, const Invocation& call) {
  auto menu = shown_menu(app, call, true);
  if (!menu) return menu.error();
  auto window = window_arg(app, call);
  if (!window) return window.error();
  // Read before set_menu, so the reply names the menu this call replaced.
  const auto previous = (*window)->menu();
  if (auto set = (*window)->set_menu(*menu); !set) return set.error();
  return previous ? json(previous->rid) : json(nullptr);
}

// Windows are set one by one. The first failure stops the loop, and windows already set keep the
// new menu.
Result<json> set_as_app_menu(App& app, const Invocation& call) {
  auto menu = shown_menu(app, call, true);
  if (!menu) return menu.error();
  for (const auto& window : app.windows()) {
    if (auto set = window->set_menu(*menu); !set) return set.error();
  }
  return json(nullptr);
}

// No desktop of this system keeps a windows menu or a help menu apart from the menu bar.
Result<json> accepted_without_effect(App& app, const Invocation& call) {
  auto menu = container_arg(app, call);
  if (!menu) return menu.error();
  return json(nullptr);
}

// Without "at", popup_menu gets an empty position. With it, "at" must be an object, and each of x
// and y goes through coordinate_value under the name "at.x" or "at.y". A missing coordinate is
// passed as a null pointer.
Result<json> popup(App& app, const Invocation& call) {
  auto menu = container_arg(app, call);
  if (!menu) return menu.error();
  auto window = window_arg(app, call);
  if (!window) return window.error();
  std::optional<Point> at;
  if (const auto found = call.args.find("at"); found != call.args.end() && !found->is_null()) {
    if (!found->is_object()) return make_error("at: expected {\"x\": number, \"y\": number}");
    Point p;
    for (const auto& [name, field] : {std::pair{"x", &p.x}, std::pair{"y", &p.y}}) {
      const auto value = found->find(name);
      auto coordinate = coordinate_value(value == found->end() ? nullptr : &*value,
                                         std::string("at.") + name, 1e6);
      if (!coordinate) return coordinate.error();
      *field = *coordinate;
    }
    at = p;
  }
  if (auto shown = (*window)->popup_menu(*menu, at); !shown) return shown.error();
  return json(nullptr);
}

// Acts on the window named in the item's owner key, and does nothing once that window is gone. The
// window calls' results are discarded.
void do_standard_action(App& app, const MenuNode& item) {
  const auto window = app.find_window(item.owner().window_label);
  if (!window) return;
  const auto& what = item.id;
  // quit asks every window to close, not just the owner's.
  if (what == "quit") {
    for (const auto& w : app.windows()) (void)w->request_close();
  } else if (what == "close_window") {
    (void)window->request_close();
  } else if (what == "minimize") {
    (void)window->minimize();
  } else if (what == "maximize") {
    // When no states are available, the window counts as not maximized, so it gets maximized.
    const auto states = window->states();
    (void)window->set_maximized(!(states && states->maximized));
  } else {
    (void)window->edit(what);
  }
}

}  // namespace

// A check item flips before the standard action and before the event is sent, so listeners and the
// page both see the new state. The page gets a "menu-event" on every activation, standard items
// included.
void activate_menu_item(App& app, MenuNode& item) {
  if (item.menu_kind() == MenuKind::check) {
    item.checked = !item.checked;
    notify_menu_changed();
  }
  if (item.standard) do_standard_action(app, item);
  (void)app.emit_page_event_to_document(item.owner(), "menu-event",
                                        json{{"id", item.id}, {"rid", item.rid}});
}

// Each command is wrapped by `replying` and registered under its name. The two *_for_nsapp names
// only validate their menu.
CommandGroup menu_command_group() {
  CommandGroup group;
  group.name = "menu";
  const std::pair<const char*, Result<json> (*)(App&, const Invocation&)> commands[] = {
      {"new", new_menu},
      {"create_default", create_default},
      {"append", append},
      {"prepend", prepend},
      {"insert", insert},
      {"remove", remove},
      {"remove_at", remove_at},
      {"items", items},
      {"get", get},
      {"text", text},
      {"set_text", set_text},
      {"is_enabled", is_enabled},
      {"set_enabled", set_enabled},
      {"is_checked", is_checked},
      {"set_checked", set_checked},
      {"set_accelerator", set_accelerator},
      {"set_icon", set_icon},
      {"popup", popup},
      {"set_as_window_menu", set_as_window_menu},
      {"set_as_app_menu", set_as_app_menu},
      {"set_as_windows_menu_for_nsapp", accepted_without_effect},
      {"set_as_help_menu_for_nsapp", accepted_without_effect},
  };
  for (const auto& [name, command] : commands) group.handlers[name] = replying(command);
  return group;
}

}  // namespace tolmi::shell
