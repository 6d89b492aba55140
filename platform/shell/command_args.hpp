#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/commands.hpp"
#include "shell/window.hpp"

namespace tolmi::shell {

// Readers of a page command's named arguments. Each error starts with the argument's name:
// "<name>: missing" or "<name>: expected ...".

Result<std::string> text_arg(const Invocation& call, std::string_view name);
// A text that names a file-system path: no NUL character.
Result<std::string> path_arg(const Invocation& call, std::string_view name);
Result<std::vector<std::string>> path_list_arg(const Invocation& call, std::string_view name);
Result<std::uint64_t> unsigned_arg(const Invocation& call, std::string_view name);
// A whole number from 1 to max.
Result<std::uint32_t> count_arg(const Invocation& call, std::string_view name, std::uint32_t max);
// Bytes as the bridge carries them. When expected is given, a text of any other length is
// refused before anything is decoded.
Result<std::vector<std::uint8_t>> bytes_arg(const Invocation& call, std::string_view name,
                                            std::optional<std::uint64_t> expected = std::nullopt);
Result<bool> bool_arg(const Invocation& call, std::string_view name);
// A coordinate found in a command's arguments (value may be null: missing): a number from
// -limit to limit, cut to a whole one. `name` is how errors name it ("x", "at.x").
Result<std::int32_t> coordinate_value(const nlohmann::json* value, const std::string& name,
                                      double limit);
// The window a command acts on: the caller's own, or the one a "label" argument names.
Result<std::shared_ptr<ShellWindow>> window_arg(App& app, const Invocation& call);
[[nodiscard]] bool has_arg(const Invocation& call, std::string_view name);

}  // namespace tolmi::shell
