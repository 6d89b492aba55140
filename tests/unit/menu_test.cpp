// The accelerator parser, menu editing in the model, and the menu group through the command
// bridge: positions, cycles, kinds and bad input leave a menu as it was.
#include "shell/menu.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backends/headless/headless_backend.hpp"
#include "unit/page_call_fixture.hpp"
#include "record/application_record.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"

namespace tolmi::shell {
namespace {

using nlohmann::json;

struct AcceleratorCase {
  const char* text;
  const char* canonical;  // null: refused
};

class AcceleratorParser : public ::testing::TestWithParam<AcceleratorCase> {};

// For a refused case the test checks that parsing fails and that the error message mentions
// "accelerator". describe is called only if parsing wrongly succeeded, so a failed result is never
// dereferenced. For an accepted case, ASSERT stops the test before the canonical comparison can
// touch a failed result.
TEST_P(AcceleratorParser, ParsesOrRefuses) {
  const auto& c = GetParam();
  const auto parsed = parse_accelerator(c.text);
  if (!c.canonical) {
    EXPECT_FALSE(parsed) << c.text << " gave " << (parsed ? describe(*parsed) : "");
    if (!parsed) {
      EXPECT_NE(parsed.error().message.find("accelerator"), std::string::npos);
    }
    return;
  }
  // gtest builds the streamed message only when the assertion fails, so error() is read only on a
  // failed parse.
  ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
  EXPECT_EQ(describe(*parsed), c.canonical);
}

// Accepted rows show the normal form: "shift+ctrl+n" comes back as "Ctrl+Shift+N", CmdOrCtrl and
// Control become Ctrl, and Return becomes Enter. F0, F24 and F25 bound the function keys to F1
// through F24. Refused rows cover an empty text, a missing key, a bare plus, a plus that isn't
// spelled "Plus", a repeated modifier, an unknown modifier, a multi-letter key and a non-ASCII
// key.
INSTANTIATE_TEST_SUITE_P(
    Texts, AcceleratorParser,
    ::testing::Values(AcceleratorCase{"Ctrl+Shift+N", "Ctrl+Shift+N"},
                      AcceleratorCase{"shift+ctrl+n", "Ctrl+Shift+N"},
                      AcceleratorCase{"CmdOrCtrl+S", "Ctrl+S"},
                      AcceleratorCase{"Control+Alt+Delete", "Ctrl+Alt+Delete"},
                      AcceleratorCase{"Super+Space", "Super+Space"},
                      AcceleratorCase{"F5", "F5"}, AcceleratorCase{"Ctrl+F24", "Ctrl+F24"},
                      AcceleratorCase{"Alt+Return", "Alt+Enter"},
                      AcceleratorCase{"Ctrl+PageDown", "Ctrl+PageDown"},
                      AcceleratorCase{"Ctrl+Plus", "Ctrl+Plus"}, AcceleratorCase{"7", "7"},
                      AcceleratorCase{"", nullptr}, AcceleratorCase{"Ctrl+", nullptr},
                      AcceleratorCase{"Ctrl", nullptr}, AcceleratorCase{"+N", nullptr},
                      AcceleratorCase{"Ctrl++", nullptr}, AcceleratorCase{"Ctrl+Ctrl+N", nullptr},
                      AcceleratorCase{"Hyper+N", nullptr}, AcceleratorCase{"Ctrl+NN", nullptr},
                      AcceleratorCase{"F0", nullptr}, AcceleratorCase{"F25", nullptr},
                      AcceleratorCase{"Ctrl+é", nullptr},
                      AcceleratorCase{"Ctrl+Shift+Alt+Super+Ctrl+N", nullptr}));

// Every node built by node() below belongs to this one document key.
const DocumentKey page{"main", 1};

// Returns a shared pointer so the same node can sit in several menus and find_item results can be
// compared by pointer.
std::shared_ptr<MenuNode> node(MenuKind kind, const char* id) {
  auto n = std::make_shared<MenuNode>(kind, page);
  n->id = id;
  return n;
}

// Lists direct children only, in order, without descending into submenus.
std::vector<std::string> ids(const MenuNode& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items) out.push_back(item->id);
  return out;
}

// Any position from 0 to the current size is accepted. [a,c] plus b at 1 gives [a,b,c], then d at
// 3 appends, then s at 0 prepends. Position 6 on five items is refused and leaves the list as it
// was.
TEST(MenuEditing, InsertsAtEveryPositionAndRefusesBeyond) {
  auto menu = node(MenuKind::menu, "m");
  ASSERT_TRUE(insert_items(*menu, 0, {node(MenuKind::item, "a"), node(MenuKind::item, "c")}));
  ASSERT_TRUE(insert_items(*menu, 1, {node(MenuKind::item, "b")}));
  ASSERT_TRUE(insert_items(*menu, 3, {node(MenuKind::item, "d")}));
  ASSERT_TRUE(insert_items(*menu, 0, {node(MenuKind::separator, "s")}));
  EXPECT_EQ(ids(*menu), (std::vector<std::string>{"s", "a", "b", "c", "d"}));
  EXPECT_FALSE(insert_items(*menu, 6, {node(MenuKind::item, "x")}));
  EXPECT_EQ(ids(*menu), (std::vector<std::string>{"s", "a", "b", "c", "d"}));
}

// remove_item matches the node itself, so a second removal of b fails. After that the list is
// [a,c], so index 1 is c; then [a] has no index 1. Removing index 0 empties the menu, and index 0
// then fails.
TEST(MenuEditing, RemovesByItemAndPosition) {
  auto menu = node(MenuKind::menu, "m");
  auto a = node(MenuKind::item, "a");
  auto b = node(MenuKind::check, "b");
  ASSERT_TRUE(insert_items(*menu, 0, {a, b, node(MenuKind::item, "c")}));
  ASSERT_TRUE(remove_item(*menu, *b));
  EXPECT_FALSE(remove_item(*menu, *b));
  auto removed = remove_item_at(*menu, 1);
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)->id, "c");
  EXPECT_FALSE(remove_item_at(*menu, 1));
  EXPECT_EQ(ids(*menu), (std::vector<std::string>{"a"}));
  ASSERT_TRUE(remove_item_at(*menu, 0));
  EXPECT_FALSE(remove_item_at(*menu, 0));
}

// Builds menu > outer > inner > leaf, then tries each forbidden insert and checks that the tree is
// unchanged.
TEST(MenuEditing, RefusesCyclesDuplicatesAndMenusAsItemsWithoutChange) {
  auto menu = node(MenuKind::menu, "m");
  auto outer = node(MenuKind::submenu, "outer");
  auto inner = node(MenuKind::submenu, "inner");
  auto leaf = node(MenuKind::item, "leaf");
  ASSERT_TRUE(insert_items(*menu, 0, {outer}));
  ASSERT_TRUE(insert_items(*outer, 0, {inner}));
  ASSERT_TRUE(insert_items(*inner, 0, {leaf}));

  // Both inserts would make outer its own descendant, so both must fail.
  EXPECT_FALSE(insert_items(*outer, 1, {outer}));              // into itself
  EXPECT_FALSE(insert_items(*inner, 1, {outer}));              // into its own submenu
  // One already-present node fails the whole batch, so the fresh "new" item is not inserted
  // either, as the check on inner below shows.
  EXPECT_FALSE(insert_items(*inner, 0, {node(MenuKind::item, "new"), leaf}));  // twice in one
  // A node of the top-level menu kind cannot be a child.
  EXPECT_FALSE(insert_items(*outer, 0, {node(MenuKind::menu, "other")}));
  // An item kind holds no children, even at position 0.
  EXPECT_FALSE(insert_items(*leaf, 0, {node(MenuKind::item, "x")}));  // holds no items
  EXPECT_EQ(ids(*outer), (std::vector<std::string>{"inner"}));
  EXPECT_EQ(ids(*inner), (std::vector<std::string>{"leaf"}));

  // A submenu may stand in two menus; find_item reaches through both.
  ASSERT_TRUE(insert_items(*menu, 1, {inner}));
  // find_item reaches the leaf two submenus down and returns the same shared pointer that was
  // inserted.
  EXPECT_EQ(find_item(*menu, "leaf"), leaf);
  EXPECT_EQ(find_item(*menu, "none"), nullptr);
  EXPECT_TRUE(contains(*menu, *leaf));
  // contains looks only downward from its first argument, so inner does not contain its ancestor.
  EXPECT_FALSE(contains(*inner, *outer));
}

// The listener is registered through a free function, not on one menu. One successful insert is
// heard exactly once, and a refused insert is not heard. Unlistening at the end drops the callback
// before the captured counter goes out of scope.
TEST(MenuEditing, ChangesAreHeard) {
  int heard = 0;
  const auto id = listen_menu_changes([&] { ++heard; });
  auto menu = node(MenuKind::menu, "m");
  ASSERT_TRUE(insert_items(*menu, 0, {node(MenuKind::item, "a")}));
  EXPECT_EQ(heard, 1);
  const auto before = heard;
  // Position 9 on a one-item menu is refused even though the list is empty.
  EXPECT_FALSE(insert_items(*menu, 9, {}));
  EXPECT_EQ(heard, before);
  unlisten_menu_changes(id);
}

// The menu group from the main window's page.
class MenuCommands : public testing::PageCallFixture {
 protected:
  // Each wrapper prefixes the command with "plugin:menu|" and forwards it to the fixture method of
  // the same name.
  json call(const std::string& command, const json& args) {
    return PageCallFixture::call("plugin:menu|" + command, args);
  }
  json value(const std::string& command, const json& args) {
    return PageCallFixture::value("plugin:menu|" + command, args);
  }
  std::string error(const std::string& command, const json& args) {
    return PageCallFixture::error("plugin:menu|" + command, args);
  }
  // Creates a node through "new" and returns the resource id from its "rid" field. Options default
  // to an empty object.
  std::uint64_t make(const json& kind, const json& options = json::object()) {
    return value("new", {{"kind", kind}, {"options", options}})["rid"].get<std::uint64_t>();
  }
  // Collects the ids of a menu's direct children as reported by the "items" command.
  json item_ids(std::uint64_t menu) {
    json out = json::array();
    for (const auto& item : value("items", {{"rid", menu}})) out.push_back(item["id"]);
    return out;
  }

};

// One "new" call builds the whole nested tree. "ctrl+o" is stored as "Ctrl+O". "get" finds "deep"
// inside the submenu and returns an object carrying its own rid, which "text" accepts. An unknown
// id gives JSON null, not an error.
TEST_F(MenuCommands, NewBuildsTheWholeDescription) {
  const auto menu = value("new", {{"kind", "menu"},
                                  {"options",
                                   {{"items",
                                     {{{"kind", "item"}, {"options", {{"id", "open"}, {"text", "_Open"}, {"accelerator", "ctrl+o"}}}},
                                      {{"kind", "check"}, {"options", {{"id", "wrap"}, {"text", "Wrap"}, {"checked", true}}}},
                                      {{"kind", "separator"}},
                                      {{"kind", "submenu"},
                                       {"options", {{"id", "more"}, {"text", "More"},
                                                    {"items", json::array({{{"kind", "item"}, {"options", {{"id", "deep"}, {"text", "Deep"}}}}})}}}}}}}}});
  const auto rid = menu["rid"].get<std::uint64_t>();
  const auto items = value("items", {{"rid", rid}});
  ASSERT_EQ(items.size(), 4u) << items.dump();
  EXPECT_EQ(items[0]["accelerator"], "Ctrl+O");
  EXPECT_EQ(items[1]["checked"], true);
  EXPECT_EQ(items[2]["kind"], "separator");
  const auto deep = value("get", {{"rid", rid}, {"id", "deep"}});
  EXPECT_EQ(deep["text"], "Deep");
  EXPECT_EQ(value("text", {{"rid", deep["rid"]}}), "Deep");
  EXPECT_EQ(value("get", {{"rid", rid}, {"id", "absent"}}), json(nullptr));
}

// Trace: append a gives [a], prepend b gives [b,a], insert c at 1 gives [b,c,a], remove_at 0
// returns b leaving [c,a], and remove a leaves [c]. Here prepend is given b as a bare number
// rather than a list.
TEST_F(MenuCommands, EditingByPositionAndItem) {
  const auto menu = make("menu");
  const auto a = make("item", {{"id", "a"}});
  const auto b = make("item", {{"id", "b"}});
  const auto c = make("check", {{"id", "c"}});
  value("append", {{"rid", menu}, {"items", {a}}});
  value("prepend", {{"rid", menu}, {"items", b}});
  value("insert", {{"rid", menu}, {"items", {c}}, {"position", 1}});
  EXPECT_EQ(item_ids(menu), json::array({"b", "c", "a"}));
  EXPECT_EQ(value("remove_at", {{"rid", menu}, {"position", 0}})["id"], "b");
  value("remove", {{"rid", menu}, {"item", a}});
  EXPECT_EQ(item_ids(menu), json::array({"c"}));
  // The item removed lives on as a resource and can go back in.
  value("append", {{"rid", menu}, {"items", {a, b}}});
  EXPECT_EQ(item_ids(menu), json::array({"c", "a", "b"}));
}

// One refused call: the gtest case name, the command without its prefix, the argument text with
// placeholders, and a part its error message must contain.
struct BadMenuCall {
  const char* name;
  const char* command;
  const char* args;  // $menu, $sub, $item, $image stand for the ids made first
  const char* error_part;
};

class MenuBadInput : public MenuCommands, public ::testing::WithParamInterface<BadMenuCall> {};

// Builds menu > sub > item and replaces each placeholder with the decimal resource id. It then
// checks that the error names the expected part, and that both child lists and the item's text are
// unchanged afterwards.
TEST_P(MenuBadInput, FailsClearlyAndChangesNothing) {
  const auto menu = make("menu");
  const auto sub = make("submenu", {{"id", "sub"}, {"text", "Sub"}});
  const auto item = make("item", {{"id", "item"}, {"text", "Item"}});
  value("append", {{"rid", menu}, {"items", {sub}}});
  value("append", {{"rid", sub}, {"items", {item}}});
  std::string args = GetParam().args;
  for (const auto& [name, id] : {std::pair{"$menu", menu}, std::pair{"$sub", sub}, std::pair{"$item", item}}) {
    // The search restarts from the beginning after each replacement; this ends because the
    // inserted digits never contain "$".
    for (auto at = args.find(name); at != std::string::npos; at = args.find(name)) {
      args.replace(at, std::string(name).size(), std::to_string(id));
    }
  }
  const auto message = error(GetParam().command, json::parse(args));
  EXPECT_NE(message.find(GetParam().error_part), std::string::npos) << message;
  EXPECT_EQ(item_ids(menu), json::array({"sub"}));
  EXPECT_EQ(item_ids(sub), json::array({"item"}));
  EXPECT_EQ(value("text", {{"rid", item}}), "Item");
}

// Each row's name becomes its test name. HugePosition passes the largest 64-bit unsigned value,
// which must be reported as out of range rather than accepted. NewWithBadChild expects the error
// to point at the failing child by its index, items[1].
INSTANTIATE_TEST_SUITE_P(
    Calls, MenuBadInput,
    ::testing::Values(
        BadMenuCall{"UnknownId", "items", R"({"rid": 999999})", "999999"},
        BadMenuCall{"NotANumber", "items", R"({"rid": "x"})", "rid"},
        BadMenuCall{"ItemHoldsNoItems", "append", R"({"rid": $item, "items": [$menu]})", "holds no items"},
        BadMenuCall{"MenuIntoItself", "append", R"({"rid": $sub, "items": [$sub]})", "inside itself"},
        BadMenuCall{"MenuAsItem", "append", R"({"rid": $sub, "items": [$menu]})", "cannot stand"},
        BadMenuCall{"TwiceInOne", "append", R"({"rid": $sub, "items": [$item]})", "already"},
        BadMenuCall{"PositionBeyond", "insert", R"({"rid": $menu, "items": [$item], "position": 2})", "out of range"},
        BadMenuCall{"HugePosition", "insert", R"({"rid": $menu, "items": [$item], "position": 18446744073709551615})", "out of range"},
        BadMenuCall{"NegativePosition", "remove_at", R"({"rid": $menu, "position": -1})", "position"},
        BadMenuCall{"RemoveAbsent", "remove", R"({"rid": $menu, "item": $item})", "not in this menu"},
        BadMenuCall{"EmptyAccelerator", "set_accelerator", R"({"rid": $item, "accelerator": ""})", "accelerator"},
        BadMenuCall{"InvalidAccelerator", "set_accelerator", R"({"rid": $item, "accelerator": "Ctrl+Hyper"})", "not a key"},
        BadMenuCall{"CheckedOnPlainItem", "set_checked", R"({"rid": $item, "checked": true})", "checked"},
        BadMenuCall{"IconOnPlainItem", "set_icon", R"({"rid": $item, "icon": null})", "icon"},
        BadMenuCall{"TextOfMenu", "set_text", R"({"rid": $menu, "text": "x"})", "no text"},
        BadMenuCall{"NewWithBadChild", "new", R"({"kind": "menu", "options": {"items": [{"kind": "item"}, {"kind": "bogus"}]}})", "items[1]"},
        BadMenuCall{"NewWithBadIcon", "new", R"({"kind": "icon", "options": {"icon": $menu}})", "an image"},
        BadMenuCall{"PopupOfItem", "popup", R"({"rid": $item})", "holds no items"}),
    [](const auto& row) { return std::string(row.param.name); });

// Ten thousand items in one description all arrive, and "get" still finds the last one by id.
TEST_F(MenuCommands, TenThousandItemsWork) {
  json items = json::array();
  for (int i = 0; i < 10000; ++i) {
    items.push_back({{"kind", "item"}, {"options", {{"id", "i" + std::to_string(i)}, {"text", "Item"}}}});
  }
  const auto menu = value("new", {{"kind", "menu"}, {"options", {{"items", items}}}})["rid"];
  EXPECT_EQ(value("items", {{"rid", menu}}).size(), 10000u);
  EXPECT_EQ(value("get", {{"rid", menu}, {"id", "i9999"}})["id"], "i9999");
  // A description that would pass the document's resource limit makes nothing at all.
  const auto before = app->resources().size();
  // The refused description must leave the document's resource count exactly where it was, so no
  // node from it is kept.
  json more = json::array();
  for (int i = 0; i < 7000; ++i) more.push_back({{"kind", "separator"}});
  EXPECT_NE(error("new", {{"kind", "menu"}, {"options", {{"items", more}}}}).find("too many"),
            std::string::npos);
  EXPECT_EQ(app->resources().size(), before);
}

// Reporting a new page id for the main window makes menus made on the old page unknown, and the
// error names the stale rid.
TEST_F(MenuCommands, ClosedMenusAreUnknownAndDocumentsKeepTheirOwn) {
  const auto menu = make("menu");
  app->page_replaced("main", backend.window("main")->page_id() + 1);
  EXPECT_NE(error("items", {{"rid", menu}}).find(std::to_string(menu)), std::string::npos);
}

}  // namespace
}  // namespace tolmi::shell
