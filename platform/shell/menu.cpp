/*
 * Parses and prints keyboard accelerators, and edits menu trees built from shared MenuNode
 * pointers. The tree editors check every rule before they change anything, so a refused edit
 * leaves the menu as it was. Each edit that succeeds calls notify_menu_changed, and so does each
 * node's destructor. Listeners live in a process-wide map keyed by ids from a counter that starts
 * at 1, and the tree walks keep a visited set because one submenu may be shared by several
 * parents.
 */
#include "shell/menu.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <set>
#include <utility>

namespace tolmi::shell {

namespace {

// Converts through unsigned char because std::tolower needs a value that unsigned char can
// represent.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Named keys by their lower-case spellings; the value is the canonical name.
const std::map<std::string, std::string>& named_keys() {
  static const std::map<std::string, std::string> keys{
      {"space", "Space"},       {"tab", "Tab"},           {"enter", "Enter"},
      {"return", "Enter"},      {"escape", "Escape"},     {"esc", "Escape"},
      {"backspace", "Backspace"}, {"delete", "Delete"},   {"del", "Delete"},
      {"insert", "Insert"},     {"home", "Home"},         {"end", "End"},
      {"pageup", "PageUp"},     {"pagedown", "PageDown"}, {"up", "Up"},
      {"down", "Down"},         {"left", "Left"},         {"right", "Right"},
      {"plus", "Plus"},         {"minus", "Minus"},       {"equal", "Equal"},
      {"comma", "Comma"},       {"period", "Period"},     {"slash", "Slash"},
  };
  return keys;
}

// A single character must be a letter or digit and is upper-cased ("n" gives "N"); longer tokens
// must be function keys or entries of named_keys, matched without regard to case.
std::optional<std::string> key_name(std::string_view token) {
  if (token.size() == 1) {
    const auto c = static_cast<unsigned char>(token[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    return std::nullopt;
  }
  const auto name = lower(token);
  // Function keys: "f1" to "f24" pass, while "f0", "f05" and "f25" are refused; the leading zero
  // is caught by the name[1] test.
  if (name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24 && name[1] != '0') return "F" + std::to_string(n);
    return std::nullopt;
  }
  const auto& keys = named_keys();
  const auto found = keys.find(name);
  if (found == keys.end()) return std::nullopt;
  return found->second;
}

std::map<std::uint64_t, MenuChangeListener>& change_listeners() {
  // Never destroyed: a menu freed late in the process's end still notifies.
  static auto* listeners = new std::map<std::uint64_t, MenuChangeListener>;
  return *listeners;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  // Prefix for errors that quote the whole text, for example accelerator "Ctrl+Q+X": "Q" is not a
  // modifier.
  const std::string quoted = "accelerator \"" + std::string(text) + "\": ";
  if (text.empty()) return make_error("accelerator: expected a key such as \"Ctrl+N\"");
  if (text.size() > 64) return make_error("accelerator: longer than 64 characters");
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  // Splits on every '+' and keeps empty parts: "Ctrl++" gives "Ctrl", "" and "", so a plus key has
  // to be written as Plus.
  for (;;) {
    const auto plus = text.find('+', start);
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Accelerator result;
  // Every token but the last must be a modifier; "Cmd" and "Meta" set super, while "CmdOrCtrl"
  // sets control.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const auto name = lower(tokens[i]);
    bool* flag = nullptr;
    if (name == "ctrl" || name == "control" || name == "cmdorctrl" ||
        name == "commandorcontrol") {
      flag = &result.control;
    } else if (name == "shift") {
      flag = &result.shift;
    } else if (name == "alt" || name == "option") {
      flag = &result.alt;
    } else if (name == "super" || name == "meta" || name == "cmd" || name == "command") {
      flag = &result.super;
    }
    if (!flag) {
      return make_error(quoted + (name.empty() ? std::string("an empty part")
                                               : "\"" + std::string(tokens[i]) +
                                                     "\" is not a modifier"));
    }
    // A modifier named twice is refused even under two spellings, as in "Ctrl+Control+N".
    if (*flag) return make_error(quoted + "\"" + std::string(tokens[i]) + "\" twice");
    *flag = true;
  }
  const auto key = key_name(tokens.back());
  if (!key) {
    return make_error(quoted + (tokens.back().empty()
                                    ? std::string("no key after the modifiers")
                                    : "\"" + std::string(tokens.back()) + "\" is not a key"));
  }
  result.key = *key;
  return result;
}

// Always prints modifiers in the fixed order Ctrl, Shift, Alt, Super, so "shift+ctrl+a" parses and
// then prints as "Ctrl+Shift+A".
std::string describe(const Accelerator& a) {
  std::string out;
  if (a.control) out += "Ctrl+";
  if (a.shift) out += "Shift+";
  if (a.alt) out += "Alt+";
  if (a.super) out += "Super+";
  return out + a.key;
}

MenuNode::~MenuNode() { notify_menu_changed(); }

std::string_view MenuNode::kind() const {
  switch (kind_) {
    case MenuKind::menu: return "a menu";
    case MenuKind::submenu: return "a submenu";
    case MenuKind::item: return "a menu item";
    case MenuKind::check: return "a check menu item";
    case MenuKind::icon: return "an icon menu item";
    case MenuKind::separator: return "a separator";
  }
  // Reached only for a value outside the listed kinds.
  return "a menu item";
}

// True when inner is outer itself, or is any item that can be reached through nested item lists.
bool contains(const MenuNode& outer, const MenuNode& inner) {
  if (&outer == &inner) return true;
  // Iterative with a visited set: a shared submenu is walked once.
  std::vector<const MenuNode*> todo{&outer};
  std::set<const MenuNode*> seen;
  while (!todo.empty()) {
    const auto* node = todo.back();
    todo.pop_back();
    if (!seen.insert(node).second) continue;
    for (const auto& child : node->items) {
      if (child.get() == &inner) return true;
      if (child->holds_items()) todo.push_back(child.get());
    }
  }
  return false;
}

Status insert_items(MenuNode& into, std::size_t position,
                    const std::vector<std::shared_ptr<MenuNode>>& items) {
  if (!into.holds_items()) return make_error("rid: " + std::string(into.kind()) + " holds no items");
  if (position > into.items.size()) {
    return make_error("position: " + std::to_string(position) + " is out of range (0 to " +
                      std::to_string(into.items.size()) + ")");
  }
  // Written as a subtraction so the sum cannot overflow; this relies on the menu never holding
  // more than max_menu_items items, which this check keeps true.
  if (items.size() > max_menu_items - into.items.size()) {
    return make_error("items: a menu holds at most " + std::to_string(max_menu_items) + " items");
  }
  // present starts with the menu's own items, so an item that is already in the menu, or that is
  // listed twice in items, is refused.
  std::set<const MenuNode*> present;
  for (const auto& item : into.items) present.insert(item.get());
  for (const auto& item : items) {
    if (!item) return make_error("items: no item");
    if (item->menu_kind() == MenuKind::menu) {
      return make_error("items: a menu cannot stand in another menu; use a submenu");
    }
    if (!present.insert(item.get()).second) {
      return make_error("items: item " + std::to_string(item->rid) + " is already in this menu");
    }
    // Inserting submenu S into M fails when M can be reached from S, because M would then contain
    // itself.
    if (item->holds_items() && contains(*item, into)) {
      return make_error("items: submenu " + std::to_string(item->rid) +
                        " would stand inside itself");
    }
  }
  // All checks ran before this point, so a refused call leaves into.items unchanged.
  into.items.insert(into.items.begin() + static_cast<std::ptrdiff_t>(position), items.begin(),
                    items.end());
  notify_menu_changed();
  return {};
}

Status remove_item(MenuNode& from, const MenuNode& item) {
  const auto found = std::find_if(from.items.begin(), from.items.end(),
                                  [&](const auto& i) { return i.get() == &item; });
  if (found == from.items.end()) {
    return make_error("item: " + std::to_string(item.rid) + " is not in this menu");
  }
  auto keep = *found;  // freed after the menu is consistent again
  // Erased before the listeners run, so they see the menu without the item.
  from.items.erase(found);
  notify_menu_changed();
  return {};
}

Result<std::shared_ptr<MenuNode>> remove_item_at(MenuNode& from, std::size_t position) {
  if (position >= from.items.size()) {
    return make_error("position: " + std::to_string(position) + " is out of range (" +
                      (from.items.empty() ? std::string("the menu is empty")
                                          : "0 to " + std::to_string(from.items.size() - 1)) +
                      ")");
  }
  // The removed node is handed back so it stays alive after it leaves the menu.
  auto item = from.items[position];
  from.items.erase(from.items.begin() + static_cast<std::ptrdiff_t>(position));
  notify_menu_changed();
  return item;
}

// Breadth-first: every child of one menu is compared before any submenu is entered, so the
// shallowest item with the id wins.
std::shared_ptr<MenuNode> find_item(const MenuNode& in, std::string_view id) {
  std::vector<const MenuNode*> todo{&in};
  std::set<const MenuNode*> seen;
  while (!todo.empty()) {
    const auto* node = todo.front();
    todo.erase(todo.begin());
    if (!seen.insert(node).second) continue;
    for (const auto& child : node->items) {
      if (child->id == id) return child;
    }
    for (const auto& child : node->items) {
      if (child->holds_items()) todo.push_back(child.get());
    }
  }
  return nullptr;
}

// Ids come from one counter shared by all callers, so two listeners never get the same id.
std::uint64_t listen_menu_changes(MenuChangeListener listener) {
  static std::uint64_t next = 1;
  const auto id = next++;
  change_listeners()[id] = std::move(listener);
  return id;
}

// Erasing an unknown id does nothing.
void unlisten_menu_changes(std::uint64_t id) { change_listeners().erase(id); }

void notify_menu_changed() {
  // A copy: a listener may add or remove listeners.
  const auto listeners = change_listeners();
  for (const auto& [id, listener] : listeners) listener();
}

}  // namespace tolmi::shell
