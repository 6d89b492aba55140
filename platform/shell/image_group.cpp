/*
 * Implements the page's image commands and the resources close command on top of the App's
 * resource table, using the calling window and document as owner. Images arrive as raw RGBA with
 * given dimensions, as encoded bytes, or as a file path. Encoded input is first inspected for its
 * header and checked against page_image_limits and the document's remaining room, and only then
 * decoded and stored. Stored images are read back by id, and replying turns each function that
 * returns a Result into a handler that settles the reply with it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "image/codec.hpp"
#include "shell/app.hpp"
#include "shell/builtin_groups.hpp"
#include "shell/bytes.hpp"
#include "shell/command_args.hpp"
#include "shell/image_resource.hpp"

namespace tolmi::shell {

namespace {

using nlohmann::json;

// An image file larger than this is refused before it is read.
constexpr std::size_t max_image_file_bytes = std::size_t{64} << 20;

// The calling window and document; every resource call in this file passes this as the owner.
DocumentKey owner_of(const Invocation& call) { return {call.window_label, call.page_id}; }

// Computed in 64 bits because width * height * 4 can exceed 32 bits; 100 by 50 gives 20000.
std::uint64_t rgba_size(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height * 4;
}

Result<json> add_image(App& app, const Invocation& call, image::RgbaImage image) {
  auto id = app.resources().add(owner_of(call), std::make_shared<ImageResource>(std::move(image)));
  if (!id) return id.error();
  return json(*id);
}

// Decodes after the size the header claims has passed the limits and the document has room.
Result<json> add_encoded(App& app, const Invocation& call, std::span<const std::uint8_t> bytes) {
  auto header = image::inspect_image(bytes);
  if (!header) return header.error();
  const auto& limits = image::page_image_limits;
  if (auto size = image::check_image_size(header->width, header->height, limits); !size) {
    return size.error();
  }
  // Room is checked against the decoded RGBA size, not the encoded length, because that is what
  // the stored image's bytes() reports.
  const auto room = app.resources().check_room(owner_of(call),
                                               rgba_size(header->width, header->height));
  if (!room) return room.error();
  auto decoded = image::decode_image(bytes, limits);
  if (!decoded) return decoded.error();
  return add_image(app, call, std::move(decoded.value()));
}

Result<json> new_image(App& app, const Invocation& call) {
  const auto max_side = image::page_image_limits.max_side;
  auto width = count_arg(call, "width", max_side);
  if (!width) return width.error();
  auto height = count_arg(call, "height", max_side);
  if (!height) return height.error();
  if (auto size = image::check_image_size(*width, *height, image::page_image_limits); !size) {
    return size.error();
  }
  const auto size = rgba_size(*width, *height);
  if (auto room = app.resources().check_room(owner_of(call), size); !room) return room.error();
  // Dimensions and room are checked before the pixel text is touched, so an oversized request
  // fails without anything being decoded.
  auto rgba = bytes_arg(call, "rgba", size);
  if (!rgba) return rgba.error();
  return add_image(app, call, image::RgbaImage{std::move(rgba.value()), *width, *height});
}

Result<json> from_bytes(App& app, const Invocation& call) {
  auto bytes = bytes_arg(call, "bytes");
  if (!bytes) return bytes.error();
  auto added = add_encoded(app, call, bytes.value());
  // The argument's name is put in front of decoding errors so the page can tell which argument
  // failed.
  if (!added) return make_error("bytes: " + added.error().message);
  return added;
}

Result<std::vector<std::uint8_t>> read_image_file(const std::string& path) {
  auto failed = [&path](const std::string& why) { return make_error(path + ": " + why); };
  // Non-blocking, so a named pipe cannot hold the program up; it is refused below.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return failed(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return failed(std::strerror(errno));
  // A directory, device or pipe that was opened non-blocking is refused here, before any read.
  if (!S_ISREG(info.st_mode)) return failed("not a file");
  if (static_cast<std::uint64_t>(info.st_size) > max_image_file_bytes) {
    return failed("larger than " + std::to_string(max_image_file_bytes >> 20) + " MiB");
  }
  // Sized from fstat; a file that grows meanwhile is read only up to that size.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(std::strerror(errno));
    // A file that shrank ends the loop early, and the resize below drops the unread tail.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

Result<json> from_path(App& app, const Invocation& call) {
  auto path = path_arg(call, "path");
  if (!path) return path.error();
  // Only paths that start with '/' are taken; a relative path is refused rather than resolved
  // against the working directory.
  if (path->empty() || path->front() != '/') return make_error("path: expected an absolute path");
  auto bytes = read_image_file(*path);
  // Errors read like "path: /a.png: not a file", because read_image_file already names the path.
  if (!bytes) return make_error("path: " + bytes.error().message);
  auto added = add_encoded(app, call, bytes.value());
  if (!added) return make_error("path: " + *path + ": " + added.error().message);
  return added;
}

Result<std::shared_ptr<ImageResource>> image_of(App& app, const Invocation& call) {
  auto id = unsigned_arg(call, "rid");
  if (!id) return id.error();
  return app.resources().get<ImageResource>(owner_of(call), *id);
}

Result<json> rgba(App& app, const Invocation& call) {
  auto found = image_of(app, call);
  if (!found) return found.error();
  // The stored pixels are copied into the reply, and the resource keeps its own.
  return bytes_value((*found)->image().rgba);
}

Result<json> size(App& app, const Invocation& call) {
  auto found = image_of(app, call);
  if (!found) return found.error();
  const auto& image = (*found)->image();
  return json{{"width", image.width}, {"height", image.height}};
}

Result<json> close(App& app, const Invocation& call) {
  auto id = unsigned_arg(call, "rid");
  if (!id) return id.error();
  if (auto closed = app.resources().close(owner_of(call), *id); !closed) return closed.error();
  return json(nullptr);
}

}  // namespace

// Wraps a function that returns a Result so the reply is settled exactly once, synchronously, with
// its value or its error.
CommandHandler replying(Result<json> (*command)(App&, const Invocation&)) {
  return [command](App& app, const Invocation& call, const CommandReply& reply) {
    reply(command(app, call));
  };
}

CommandGroup image_command_group() {
  CommandGroup group;
  group.name = "image";
  group.handlers["new"] = replying(new_image);
  group.handlers["from_bytes"] = replying(from_bytes);
  group.handlers["from_path"] = replying(from_path);
  group.handlers["rgba"] = replying(rgba);
  group.handlers["size"] = replying(size);
  return group;
}

CommandGroup resources_command_group() {
  CommandGroup group;
  group.name = "resources";
  // Registered under resources, so it is reached through that group's name rather than image's.
  group.handlers["close"] = replying(close);
  return group;
}

}  // namespace tolmi::shell
