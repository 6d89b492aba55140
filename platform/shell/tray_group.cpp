/*
 * Implements the page's tray commands. They create status icons, find and remove them by a text id
 * scoped to one document, choose the folder for icon files, and set each setting. Each icon lives
 * in the app's resource table, which owns it. TrayState, made on first use and kept by the App,
 * holds only weak pointers for lookups by id, plus an optional folder override. Each command
 * checks its arguments first, then writes the TrayIcon's fields and calls changed() so the backend
 * shows them.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "shell/app.hpp"
#include "shell/builtin_groups.hpp"
#include "shell/command_args.hpp"
#include "shell/image_resource.hpp"
#include "shell/tray.hpp"

namespace tolmi::shell {

namespace {

using nlohmann::json;

DocumentKey owner_of(const Invocation& call) { return {call.window_label, call.page_id}; }

// What the tray group keeps for the whole program.
struct TrayState {
  std::optional<std::filesystem::path> icon_folder;  // set_temp_dir_path's, when given
  // Weak, so that the table alone frees a closed icon; find_by_id prunes the expired entries.
  std::vector<std::weak_ptr<TrayIcon>> icons;
};

TrayState& state(App& app) {
  // Made lazily on the first tray command and owned by the App from then on.
  if (!app.state<TrayState>()) app.manage(std::make_shared<TrayState>());
  return *app.state<TrayState>();
}

// A folder for icon files that only this user can write: made with mode 0700 when missing, and
// refused when it is a link, not a folder, another user's, or writable by others.
Status check_private_folder(const std::filesystem::path& folder) {
  const auto text = folder.string();
  // An existing path is accepted here; the checks below decide what it is.
  if (::mkdir(text.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error(text + ": " + std::strerror(errno));
  }
  struct stat info {};
  // lstat, not stat, so a symbolic link is seen as itself rather than followed to some other
  // folder.
  if (::lstat(text.c_str(), &info) != 0) return make_error(text + ": " + std::strerror(errno));
  if (S_ISLNK(info.st_mode)) return make_error(text + ": is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return make_error(text + ": not a folder");
  if (info.st_uid != ::geteuid()) return make_error(text + ": belongs to another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return make_error(text + ": others may write to it");
  }
  return {};
}

Result<std::filesystem::path> icon_folder(App& app) {
  auto& tray = state(app);
  // A folder given through set_temp_dir_path was checked when it was given and is used as is.
  if (tray.icon_folder) return *tray.icon_folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is refused too, rather than resolved against the working directory.
  if (!runtime || runtime[0] != '/') return make_error("XDG_RUNTIME_DIR is not set");
  const std::filesystem::path folder = std::filesystem::path(runtime) / "tolmi-tray";
  // Checked on every call, so a folder removed since the last call is made again.
  if (auto ok = check_private_folder(folder); !ok) return ok.error();
  return folder;
}

Result<std::shared_ptr<TrayIcon>> tray_of(App& app, const Invocation& call) {
  auto id = unsigned_arg(call, "rid");
  if (!id) return id.error();
  auto icon = app.resources().get<TrayIcon>(owner_of(call), *id);
  if (!icon) return make_error("rid: " + icon.error().message);
  return icon;
}

std::shared_ptr<TrayIcon> find_by_id(App& app, const DocumentKey& owner, std::string_view id) {
  auto& tray = state(app);
  // Drops the icons the table has freed before searching, so the list does not grow with closed
  // icons.
  std::erase_if(tray.icons, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : tray.icons) {
    auto icon = weak.lock();
    // Ids are compared only within one document; two documents may each use the same id.
    if (icon && icon->owner() == owner && icon->id == id) return icon;
  }
  return nullptr;
}

Result<std::shared_ptr<const image::RgbaImage>> image_field(App& app, const Invocation& call,
                                                            const json& value, const char* name) {
  // Null means no image: an empty pointer, which clears the icon when a setter receives it.
  if (value.is_null()) return std::shared_ptr<const image::RgbaImage>();
  if (!value.is_number_unsigned()) return make_error(std::string(name) + ": expected an image id");
  auto image = app.resources().get<ImageResource>(owner_of(call), value.get<ResourceId>());
  if (!image) return make_error(std::string(name) + ": " + image.error().message);
  const auto& held = image.value();
  // An aliasing pointer: it points at the pixels but shares ownership of the ImageResource, so the
  // image outlives a close of its resource id while the tray still uses it.
  return std::shared_ptr<const image::RgbaImage>(held, &held->image());
}

Result<std::shared_ptr<MenuNode>> menu_field(App& app, const Invocation& call, const json& value) {
  if (value.is_null()) return std::shared_ptr<MenuNode>();
  if (!value.is_number_unsigned()) return make_error("menu: expected a menu id");
  auto menu = app.resources().get<MenuNode>(owner_of(call), value.get<ResourceId>());
  if (!menu) return make_error("menu: " + menu.error().message);
  // The kind comes from the resource itself, so the error reads "menu: <kind> holds no items".
  if (!(*menu)->holds_items()) return make_error("menu: " + std::string((*menu)->kind()) + " holds no items");
  return menu;
}

Result<std::string> optional_text(const json& value, const char* name) {
  // Null gives an empty text, so clearing a tooltip or a title needs no separate command.
  if (value.is_null()) return std::string();
  if (!value.is_string()) return make_error(std::string(name) + ": expected a text or null");
  return value.get<std::string>();
}

json arg(const Invocation& call, const char* name) {
  const auto found = call.args.find(name);
  // A missing argument reads the same as an explicit null.
  return found == call.args.end() ? json(nullptr) : *found;
}

Result<json> new_tray(App& app, const Invocation& call) {
  // The options object is optional as a whole; without it, every setting takes its default.
  const auto options = call.args.contains("options") ? call.args["options"] : json::object();
  if (!options.is_object()) return make_error("options: expected an object");
  auto get = [&](const char* name) {
    const auto found = options.find(name);
    return found == options.end() ? json(nullptr) : *found;
  };
  const auto owner = owner_of(call);
  std::string id;
  // Without an id, the icon later takes its rid as text; for example, rid 7 gives the id "7".
  if (!get("id").is_null()) {
    if (!get("id").is_string() || get("id").get_ref<const std::string&>().empty()) {
      return make_error("id: expected a non-empty text");
    }
    id = get("id").get<std::string>();
    // A duplicate is refused only among this document's live icons.
    if (find_by_id(app, owner, id)) return make_error("id: there is a tray icon \"" + id + "\" already");
  }
  auto icon = image_field(app, call, get("icon"), "icon");
  if (!icon) return icon.error();
  auto menu = menu_field(app, call, get("menu"));
  if (!menu) return menu.error();
  auto tooltip = optional_text(get("tooltip"), "tooltip");
  if (!tooltip) return tooltip.error();
  auto title = optional_text(get("title"), "title");
  if (!title) return title.error();
  bool on_left = true;
  if (!get("menuOnLeftClick").is_null()) {
    if (!get("menuOnLeftClick").is_boolean()) return make_error("menuOnLeftClick: expected true or false");
    on_left = get("menuOnLeftClick").get<bool>();
  }
  // The folder is checked before anything is made, so a failure here leaves no backend icon
  // behind.
  auto folder = icon_folder(app);
  if (!folder) return make_error("icon folder: " + folder.error().message);
  // Checked with zero bytes, so only the document's count limit applies; this runs before the
  // backend makes anything.
  if (auto room = app.resources().check_room(owner, 0); !room) return room.error();

  auto made = app.backend().create_tray_icon(app, owner);
  if (!made) return made.error();
  // Every checked value is written before the icon enters the table and before changed(), so the
  // backend first sees a complete icon.
  auto tray = made.value();
  tray->icon = std::move(icon.value());
  tray->menu = std::move(menu.value());
  tray->tooltip = std::move(*tooltip);
  tray->title = std::move(*title);
  tray->menu_on_left_click = on_left;
  tray->icon_folder = *folder;
  auto rid = app.resources().add(owner, tray);
  if (!rid) return rid.error();
  tray->rid = *rid;
  // The rid is known only after add, so the default id can only be set here.
  tray->id = id.empty() ? std::to_string(*rid) : id;
  state(app).icons.push_back(tray);
  tray->changed();
  return json{{"rid", tray->rid}, {"id", tray->id}};
}

Result<json> get_by_id(App& app, const Invocation& call) {
  auto id = text_arg(call, "id");
  if (!id) return id.error();
  const auto icon = find_by_id(app, owner_of(call), *id);
  // The reply is null, not an error, when no icon of this document has the id.
  return icon ? json(icon->rid) : json(nullptr);
}

Result<json> remove_by_id(App& app, const Invocation& call) {
  auto id = text_arg(call, "id");
  if (!id) return id.error();
  const auto icon = find_by_id(app, owner_of(call), *id);
  if (!icon) return make_error("id: there is no tray icon \"" + *id + "\"");
  // Closing through the table frees the icon; its weak entry then expires and is pruned on the
  // next lookup.
  if (auto closed = app.resources().close(owner_of(call), icon->rid); !closed) return closed.error();
  return json(nullptr);
}

// A setter: reads the tray icon, applies `set`, and tells the backend.
template <class F>
CommandHandler setter(F set) {
  return [set](App& app, const Invocation& call, const CommandReply& reply) {
    auto tray = tray_of(app, call);
    // Each failure becomes the reply and ends the handler; changed() runs only after set
    // succeeded.
    if (!tray) return reply(tray.error());
    if (auto done = set(app, call, **tray); !done) return reply(done.error());
    (*tray)->changed();
    reply(json(nullptr));
  };
}

Result<json> set_temp_dir_path(App& app, const Invocation& call) {
  const auto value = arg(call, "path");
  // A missing or null path returns to the folder under XDG_RUNTIME_DIR.
  if (value.is_null()) {
    state(app).icon_folder.reset();
    return json(nullptr);
  }
  auto path = path_arg(call, "path");
  if (!path) return path.error();
  // Only absolute paths are accepted, so the folder does not depend on the working directory.
  if (path->empty() || path->front() != '/') return make_error("path: expected an absolute path");
  // Creates the folder when it is missing, as is done for the default folder.
  if (auto ok = check_private_folder(*path); !ok) return make_error("path: " + ok.error().message);
  // Applies to icons made afterwards; existing icons keep the folder they were given in new_tray.
  state(app).icon_folder = std::filesystem::path(*path);
  return json(nullptr);
}

}  // namespace

CommandGroup tray_command_group() {
  CommandGroup group;
  group.name = "tray";
  group.handlers["new"] = replying(new_tray);
  group.handlers["get_by_id"] = replying(get_by_id);
  group.handlers["remove_by_id"] = replying(remove_by_id);
  group.handlers["set_temp_dir_path"] = replying(set_temp_dir_path);
  group.handlers["set_icon"] = setter([](App& app, const Invocation& call, TrayIcon& tray) -> Status {
    auto icon = image_field(app, call, arg(call, "icon"), "icon");
    if (!icon) return icon.error();
    tray.icon = std::move(icon.value());
    return {};
  });
  group.handlers["set_icon_with_as_template"] =
      setter([](App& app, const Invocation& call, TrayIcon& tray) -> Status {
        // Both arguments are read before either field is written, so a bad asTemplate leaves the
        // icon unchanged.
        auto icon = image_field(app, call, arg(call, "icon"), "icon");
        if (!icon) return icon.error();
        auto as_template = bool_arg(call, "asTemplate");
        if (!as_template) return as_template.error();
        tray.icon = std::move(icon.value());
        tray.icon_as_template = *as_template;
        return {};
      });
  group.handlers["set_icon_as_template"] =
      setter([](App&, const Invocation& call, TrayIcon& tray) -> Status {
        auto as_template = bool_arg(call, "asTemplate");
        if (!as_template) return as_template.error();
        tray.icon_as_template = *as_template;
        return {};
      });
  group.handlers["set_menu"] = setter([](App& app, const Invocation& call, TrayIcon& tray) -> Status {
    // Null takes the menu away; a menu id that belongs to another document is unknown here.
    auto menu = menu_field(app, call, arg(call, "menu"));
    if (!menu) return menu.error();
    tray.menu = std::move(menu.value());
    return {};
  });
  group.handlers["set_tooltip"] = setter([](App&, const Invocation& call, TrayIcon& tray) -> Status {
    auto text = optional_text(arg(call, "tooltip"), "tooltip");
    if (!text) return text.error();
    tray.tooltip = std::move(*text);
    return {};
  });
  group.handlers["set_title"] = setter([](App&, const Invocation& call, TrayIcon& tray) -> Status {
    auto text = optional_text(arg(call, "title"), "title");
    if (!text) return text.error();
    tray.title = std::move(*text);
    return {};
  });
  group.handlers["set_visible"] = setter([](App&, const Invocation& call, TrayIcon& tray) -> Status {
    auto on = bool_arg(call, "visible");
    if (!on) return on.error();
    tray.visible = *on;
    return {};
  });
  group.handlers["set_show_menu_on_left_click"] =
      setter([](App&, const Invocation& call, TrayIcon& tray) -> Status {
        auto on = bool_arg(call, "onLeft");
        if (!on) return on.error();
        tray.menu_on_left_click = *on;
        return {};
      });
  return group;
}

}  // namespace tolmi::shell
