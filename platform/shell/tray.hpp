#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "image/rgba_image.hpp"
#include "shell/menu.hpp"
#include "shell/resources.hpp"

namespace tolmi::shell {

// A status icon of the desktop's panel that a page made. The tray group keeps its settings;
// the backend shows them, and is told through changed() after each change. Main thread only.
class TrayIcon : public Resource {
 public:
  static constexpr std::string_view kind_name = "a tray icon";

  explicit TrayIcon(DocumentKey owner) : owner_(std::move(owner)) {}
  [[nodiscard]] std::string_view kind() const override { return kind_name; }
  [[nodiscard]] const DocumentKey& owner() const { return owner_; }

  // Called after the settings below changed.
  virtual void changed() {}

  ResourceId rid = 0;
  std::string id;
  std::shared_ptr<const image::RgbaImage> icon;
  std::shared_ptr<MenuNode> menu;
  std::string tooltip;
  std::string title;
  bool visible = true;
  bool menu_on_left_click = true;
  bool icon_as_template = false;
  // Where icon files for the desktop go: a folder only this user can write.
  std::filesystem::path icon_folder;

 private:
  DocumentKey owner_;
};

}  // namespace tolmi::shell
