#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "image/rgba_image.hpp"
#include "shell/resources.hpp"

namespace tolmi::shell {

// A key combination of a menu item, as "Ctrl+Shift+N" writes it. key is the canonical name:
// an upper-case letter, a digit, "F1" to "F24", or one of the named keys parse_accelerator
// knows ("Enter", "PageUp", "Plus" ...).
struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;

  bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parse_accelerator(std::string_view text);
// The canonical text: modifiers in the order Ctrl, Shift, Alt, Super, then the key.
std::string describe(const Accelerator& accelerator);

enum class MenuKind : std::uint8_t { menu, submenu, item, check, icon, separator };

// A menu, or one of its items. Menus and submenus hold items; a submenu is itself an item of
// another menu. An item may stand in several menus, but never twice in one, and a submenu
// never inside itself. Main thread only.
class MenuNode final : public Resource {
 public:
  static constexpr std::string_view kind_name = "a menu or menu item";

  MenuNode(MenuKind kind, DocumentKey owner) : kind_(kind), owner_(std::move(owner)) {}
  ~MenuNode() override;

  [[nodiscard]] std::string_view kind() const override;
  [[nodiscard]] MenuKind menu_kind() const { return kind_; }
  [[nodiscard]] bool holds_items() const {
    return kind_ == MenuKind::menu || kind_ == MenuKind::submenu;
  }
  [[nodiscard]] const DocumentKey& owner() const { return owner_; }

  ResourceId rid = 0;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<Accelerator> accelerator;
  std::shared_ptr<const image::RgbaImage> icon;
  std::vector<std::shared_ptr<MenuNode>> items;
  // One of create_default's items: activating it also does what its id names.
  bool standard = false;

 private:
  MenuKind kind_;
  DocumentKey owner_;
};

// Menu editing. Each checks everything before it changes anything, so an error leaves the
// menu as it was.
Status insert_items(MenuNode& into, std::size_t position,
                    const std::vector<std::shared_ptr<MenuNode>>& items);
Status remove_item(MenuNode& from, const MenuNode& item);
Result<std::shared_ptr<MenuNode>> remove_item_at(MenuNode& from, std::size_t position);
// The menu's own items first, then those of its submenus; null when no item has the id.
[[nodiscard]] std::shared_ptr<MenuNode> find_item(const MenuNode& in, std::string_view id);
// Whether `inner` is `outer` or stands somewhere below it.
[[nodiscard]] bool contains(const MenuNode& outer, const MenuNode& inner);

// The most items one menu holds.
inline constexpr std::size_t max_menu_items = 16384;

// Whoever shows menus hears of every change, so a menu bar or an exported menu can follow.
// Main thread only.
using MenuChangeListener = std::function<void()>;
std::uint64_t listen_menu_changes(MenuChangeListener listener);
void unlisten_menu_changes(std::uint64_t id);
void notify_menu_changed();

}  // namespace tolmi::shell
